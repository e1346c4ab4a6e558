/**
 * The inbox of the account area's notifications tab: the organisation's open commercial alerts
 * from the alert feed, and the stored job notifications page by page. While the tab is visible
 * both lists reload once a minute.
 */
import { Bell } from 'lucide-react';
import { useCallback, useEffect, useRef, useState } from 'react';
import { alertLink, alertTexts, alertTitle } from '../alerts/alert-copy';
import type { AlertFeedRow } from '../alerts/alert-feed';
import { callRpc } from '../backend/client';
import { inboxTexts, NOTIFICATION_KINDS, type NotificationKind } from '../../i18n/inbox-texts';
import { numberLocale, type UiLanguage } from '../../i18n/language';
import './notifications.css';

/** The backend serves stored notifications in pages of this size. */
export const INBOX_PAGE_SIZE = 25;
export const INBOX_REFRESH_MS = 60_000;

/** Alert kinds that belong to the organisation's commercial work, shown above the job list. */
const COMMERCIAL_KINDS: ReadonlySet<string> = new Set([
  'bid',
  'message',
  'job_message',
  'listing',
  'service',
]);

export interface NotificationRow {
  id: string;
  kind: string;
  title: string;
  created_at: string;
  read_at: string | null;
}

interface PageAnswer {
  key: string;
  rows: NotificationRow[];
  failed: boolean;
}

export interface NotificationsProps {
  org: string;
  userId: string;
  language: UiLanguage;
  onJobs: () => void;
}

function isNotificationKind(kind: string): kind is NotificationKind {
  return (NOTIFICATION_KINDS as readonly string[]).includes(kind);
}

function formatCreated(instant: string, language: UiLanguage): string {
  const time = Date.parse(instant);
  return Number.isNaN(time) ? instant : new Date(time).toLocaleString(numberLocale(language));
}

export function Notifications({ org, userId, language, onJobs }: NotificationsProps) {
  const [feed, setFeed] = useState<AlertFeedRow[]>([]);
  const [page, setPage] = useState(0);
  const [unreadOnly, setUnreadOnly] = useState(false);
  const [tick, setTick] = useState(0);
  // The answer to the page request of `key`; an answer to any other request is not shown.
  const [answer, setAnswer] = useState<PageAnswer>({ key: '', rows: [], failed: false });
  const [marking, setMarking] = useState(false);
  const [markFailedAt, setMarkFailedAt] = useState<string | null>(null);
  const mounted = useRef(false);

  // Every change of these inputs is a new page request, and the tick is one too.
  const requestKey = JSON.stringify([org, userId, page, unreadOnly, tick]);
  const landed = answer.key === requestKey;
  const rows = landed ? answer.rows : [];
  const loading = !landed || marking;
  const error = (landed && answer.failed) || markFailedAt === requestKey;

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
    };
  }, []);

  useEffect(() => {
    let current = true;
    callRpc('lq_alert_feed').then(
      (rowsNow) => {
        if (!current || !Array.isArray(rowsNow)) return;
        setFeed(
          (rowsNow as AlertFeedRow[]).filter(
            (row) => row.org_id === org && COMMERCIAL_KINDS.has(row.kind),
          ),
        );
      },
      // A failed read keeps the rows shown.
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [org, userId, tick]);

  useEffect(() => {
    // Only the newest page request may land: a slower answer to an older one is dropped.
    let current = true;
    callRpc('lq_notifications', { p_org: org, p_page: page, p_unread: unreadOnly }).then(
      (rowsNow) => {
        if (!current) return;
        // Anything but a list is no page: shown as a failed load, never as an empty one.
        setAnswer(
          Array.isArray(rowsNow)
            ? { key: requestKey, rows: rowsNow as NotificationRow[], failed: false }
            : { key: requestKey, rows: [], failed: true },
        );
      },
      () => {
        if (current) setAnswer({ key: requestKey, rows: [], failed: true });
      },
    );
    return () => {
      current = false;
    };
  }, [org, userId, page, unreadOnly, requestKey]);

  useEffect(() => {
    const refresh = () => {
      if (document.visibilityState === 'visible' && navigator.onLine) setTick((n) => n + 1);
    };
    const timer = setInterval(refresh, INBOX_REFRESH_MS);
    document.addEventListener('visibilitychange', refresh);
    return () => {
      clearInterval(timer);
      document.removeEventListener('visibilitychange', refresh);
    };
  }, []);

  const openFeedRow = useCallback((row: AlertFeedRow) => {
    // The browser follows the link at once; the row leaves once the backend took the read mark.
    callRpc('lq_alert_read', { p_id: row.id }).then(
      () => {
        if (mounted.current) setFeed((shown) => shown.filter((entry) => entry.id !== row.id));
      },
      () => undefined,
    );
  }, []);

  const markRead = useCallback(
    async (id: string) => {
      setMarking(true);
      try {
        await callRpc('lq_notification_read', { p_id: id });
        if (mounted.current) setTick((n) => n + 1);
      } catch {
        if (mounted.current) setMarkFailedAt(requestKey);
      } finally {
        if (mounted.current) setMarking(false);
      }
    },
    [requestKey],
  );

  const t = inboxTexts[language];
  const alertT = alertTexts[language];

  return (
    <section className="inbox" aria-labelledby="inbox-title">
      <header className="inbox-head">
        <h2 id="inbox-title">
          <Bell aria-hidden="true" size={18} /> {t.title}
        </h2>
        <p>{t.intro}</p>
      </header>

      {feed.length > 0 ? (
        <ul className="inbox-feed">
          {feed.map((row) => (
            <li key={row.id} className="notification-row">
              <span>{alertTitle(row.kind, alertT)}</span>
              <a
                className="button secondary"
                href={alertLink(row.kind, row.org_id, row.resource_id)}
                onClick={() => openFeedRow(row)}
              >
                {alertT.open}
              </a>
            </li>
          ))}
        </ul>
      ) : null}

      <div className="inbox-actions">
        <label>
          <input
            type="checkbox"
            checked={unreadOnly}
            onChange={(event) => {
              setUnreadOnly(event.target.checked);
              setPage(0);
            }}
          />
          {t.unread}
        </label>
        <button
          type="button"
          className="button secondary"
          disabled={loading}
          onClick={() => setTick((n) => n + 1)}
        >
          {t.refresh}
        </button>
        <button type="button" className="button primary" onClick={onJobs}>
          {t.open}
        </button>
      </div>

      {error ? <p role="alert">{t.error}</p> : null}
      {loading ? <p role="status">{t.loading}</p> : null}
      {!loading && !error && rows.length === 0 ? <p className="inbox-empty">{t.empty}</p> : null}

      {rows.length > 0 ? (
        <ul className="inbox-list">
          {rows.map((row) => (
            <li key={row.id} className={row.read_at === null ? 'inbox-row unread' : 'inbox-row'}>
              <strong>{isNotificationKind(row.kind) ? t[row.kind] : t.title}</strong>
              <span>{row.title}</span>
              <time dateTime={row.created_at}>{formatCreated(row.created_at, language)}</time>
              {row.read_at === null ? (
                <button
                  type="button"
                  className="button secondary"
                  disabled={loading}
                  onClick={() => void markRead(row.id)}
                >
                  {t.read}
                </button>
              ) : null}
            </li>
          ))}
        </ul>
      ) : null}

      <nav className="inbox-pages" aria-label={t.title}>
        <button
          type="button"
          className="button secondary"
          disabled={loading || page === 0}
          onClick={() => setPage((n) => Math.max(0, n - 1))}
        >
          {t.previous}
        </button>
        <span>{page + 1}</span>
        <button
          type="button"
          className="button secondary"
          disabled={loading || rows.length < INBOX_PAGE_SIZE}
          onClick={() => setPage((n) => n + 1)}
        >
          {t.next}
        </button>
      </nav>
    </section>
  );
}

export default Notifications;
