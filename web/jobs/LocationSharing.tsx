/**
 * The driver's current point for one job and the manual arrival estimate. Only the job's driver
 * shares, only while the page is visible and online, and at most one point every 20 seconds; a
 * cached fix older than 45 seconds is never sent. Leaving the view, hiding the page, going offline
 * or losing the right to share stops it and tells the backend, which keeps only the latest point
 * of a session and hides it by itself 90 seconds after it was recorded.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAccountEnvironment } from '../account/environment';
import { jobLocationTexts, type JobLocationTextKey } from '../i18n/job-detail-texts';
import type { UiLanguage } from '../i18n/language';
import { callRpc } from '../shell/backend';
import { localInputToInstant } from '../shell/ui';
import { isJobActive, type Job } from './job-data';

export const LOCATION_READ_MS = 15_000;
export const POINT_INTERVAL_MS = 20_000;
export const MAX_FIX_AGE_MS = 45_000;
export const POSITION_REREAD_MS = 30_000;
export const STALE_POINT_MS = 45_000;
export const GEOLOCATION_OPTIONS: PositionOptions = {
  enableHighAccuracy: false,
  maximumAge: 15_000,
  timeout: 20_000,
};

/** The answer of `lq_job_location` without an action. */
export interface JobLocation {
  sharing: boolean;
  latitude: number | null;
  longitude: number | null;
  accuracy: number | null;
  recordedAt: string | null;
  expiresAt: string | null;
  manualEta: string | null;
}

export interface LocationSharingProps {
  job: Pick<Job, 'id' | 'status' | 'driver_id'>;
  userId: string;
  language: UiLanguage;
}

type Message = JobLocationTextKey | '';
/** How a stop is announced: by the button or an automatic stop the user sees, or not at all. */
type StopMode = 'told' | 'silent';

function pageVisible(): boolean {
  return document.visibilityState !== 'hidden';
}

function online(): boolean {
  return navigator.onLine;
}

function localTime(instant: string, language: UiLanguage): string {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) return instant;
  return date.toLocaleString(language === 'sr' ? 'sr-Latn' : language);
}

function instantMs(instant: string | null): number {
  return instant ? Date.parse(instant) : Number.NaN;
}

function pointMapUrl(latitude: number, longitude: number): string {
  return `https://www.google.com/maps/search/?api=1&query=${encodeURIComponent(`${latitude},${longitude}`)}`;
}

export function LocationSharing({ job, userId, language }: LocationSharingProps) {
  const { client, newId, now } = useAccountEnvironment();
  const t = jobLocationTexts[language];
  const canShare = isJobActive(job) && job.driver_id !== null && job.driver_id === userId;
  const [record, setRecord] = useState<JobLocation | null>(null);
  const [shownNow, setShownNow] = useState(() => now());
  const [sharing, setSharing] = useState(false);
  const [busy, setBusy] = useState(false);
  const [message, setMessage] = useState<Message>('');
  const [eta, setEta] = useState('');

  const alive = useRef(true);
  const session = useRef<string | null>(null);
  const generation = useRef(0);
  const lastPointAt = useRef(Number.NEGATIVE_INFINITY);
  const sending = useRef(false);
  const watch = useRef<number | null>(null);
  const reread = useRef<ReturnType<typeof setInterval> | null>(null);
  const asking = useRef(false);
  const reading = useRef(false);
  const readAgain = useRef(false);
  const busyRef = useRef(false);

  const call = useCallback(
    (args: Record<string, unknown>) =>
      callRpc<unknown>('lq_job_location', { p_job: job.id, ...args }, client),
    [client, job.id],
  );

  const read = useCallback(() => {
    // While a read runs, one more is remembered and run once after it.
    const run = () => {
      if (!alive.current || !online() || !pageVisible()) return;
      if (reading.current) {
        readAgain.current = true;
        return;
      }
      reading.current = true;
      const started = generation.current;
      call({})
        .then(
          (answer) => {
            if (alive.current && generation.current === started) {
              setRecord((answer ?? null) as JobLocation | null);
              setShownNow(now());
            }
          },
          () => undefined,
        )
        .finally(() => {
          reading.current = false;
          if (readAgain.current) {
            readAgain.current = false;
            run();
          }
        });
    };
    run();
  }, [call, now]);

  const stopSharing = useCallback(
    (mode: StopMode) => {
      generation.current += 1;
      if (watch.current !== null) navigator.geolocation?.clearWatch(watch.current);
      watch.current = null;
      if (reread.current !== null) clearInterval(reread.current);
      reread.current = null;
      asking.current = false;
      const stopped = session.current;
      session.current = null;
      if (alive.current) {
        setSharing(false);
        setRecord((previous) =>
          previous
            ? { ...previous, latitude: null, longitude: null, accuracy: null, recordedAt: null }
            : previous,
        );
      }
      if (stopped === null) return;
      call({ p_action: 'stop', p_session: stopped }).then(
        () => {
          if (!alive.current) return;
          if (mode === 'told') setMessage('stopped');
          read();
        },
        () => {
          if (alive.current && mode === 'told') setMessage('stopFail');
        },
      );
    },
    [call, read],
  );

  const fail = useCallback(() => {
    stopSharing('silent');
    if (alive.current) setMessage('fail');
  }, [stopSharing]);

  const onPosition = useCallback(
    (position: GeolocationPosition, own: number, id: string) => {
      const at = now();
      if (generation.current !== own || sending.current) return;
      if (at - lastPointAt.current < POINT_INTERVAL_MS) return;
      if (at - position.timestamp > MAX_FIX_AGE_MS) return;
      sending.current = true;
      lastPointAt.current = at;
      call({
        p_action: 'point',
        p_session: id,
        p_lat: position.coords.latitude,
        p_lon: position.coords.longitude,
        p_accuracy: position.coords.accuracy,
      }).then(
        () => {
          sending.current = false;
          if (generation.current !== own || !alive.current) return;
          setMessage('');
          read();
        },
        () => {
          sending.current = false;
          if (generation.current === own) fail();
        },
      );
    },
    [call, fail, now, read],
  );

  const start = async () => {
    if (!canShare || busyRef.current || session.current !== null || !online() || !pageVisible()) {
      return;
    }
    const geolocation = navigator.geolocation as Geolocation | undefined;
    if (!geolocation) {
      setMessage('fail');
      return;
    }
    const id = newId();
    generation.current += 1;
    const own = generation.current;
    session.current = id;
    lastPointAt.current = Number.NEGATIVE_INFINITY;
    busyRef.current = true;
    setBusy(true);
    setMessage('waiting');
    try {
      await call({ p_action: 'start', p_session: id });
      if (!alive.current || generation.current !== own) {
        void call({ p_action: 'stop', p_session: id }).catch(() => undefined);
        return;
      }
      setSharing(true);
      watch.current = geolocation.watchPosition(
        (position) => onPosition(position, own, id),
        () => {
          if (generation.current === own) fail();
        },
        GEOLOCATION_OPTIONS,
      );
      reread.current = setInterval(() => {
        if (asking.current || generation.current !== own) return;
        asking.current = true;
        geolocation.getCurrentPosition(
          (position) => {
            asking.current = false;
            onPosition(position, own, id);
          },
          () => {
            asking.current = false;
            if (generation.current === own) fail();
          },
          GEOLOCATION_OPTIONS,
        );
      }, POSITION_REREAD_MS);
    } catch {
      if (generation.current === own) fail();
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  // Reads at mount, on a timer while visible, and when the page comes back; stops on hiding and
  // going offline, silently when the view goes away.
  useEffect(() => {
    alive.current = true;
    read();
    const poll = setInterval(() => {
      if (!pageVisible()) return;
      setShownNow(now());
      read();
    }, LOCATION_READ_MS);
    const onVisibility = () => {
      if (pageVisible()) read();
      else if (session.current !== null) stopSharing('told');
    };
    const onOffline = () => {
      if (session.current !== null) stopSharing('told');
    };
    document.addEventListener('visibilitychange', onVisibility);
    window.addEventListener('focus', read);
    window.addEventListener('online', read);
    window.addEventListener('offline', onOffline);
    return () => {
      clearInterval(poll);
      document.removeEventListener('visibilitychange', onVisibility);
      window.removeEventListener('focus', read);
      window.removeEventListener('online', read);
      window.removeEventListener('offline', onOffline);
      stopSharing('silent');
      alive.current = false;
    };
  }, [read, stopSharing, now]);

  useEffect(() => {
    if (!canShare && session.current !== null) stopSharing('silent');
  }, [canShare, stopSharing]);

  const saveEta = async (value: string | null) => {
    if (busyRef.current) return;
    busyRef.current = true;
    setBusy(true);
    try {
      await call({ p_action: 'eta', p_eta: value });
      if (!alive.current) return;
      setMessage('saved');
      if (value === null) setEta('');
      read();
    } catch {
      if (alive.current) setMessage('etaFail');
    } finally {
      busyRef.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const active = isJobActive(job);
  const latitude = record?.latitude;
  const longitude = record?.longitude;
  const showPoint =
    active &&
    record?.sharing === true &&
    typeof latitude === 'number' &&
    typeof longitude === 'number' &&
    instantMs(record.expiresAt) > shownNow;
  const stale = showPoint && instantMs(record.recordedAt) < shownNow - STALE_POINT_MS;
  const etaInstant = localInputToInstant(eta);

  return (
    <section className="job-panel job-location" aria-label={t.title}>
      <h3>{t.title}</h3>
      {canShare && (
        <>
          <p className="hint">{t.consent}</p>
          <div className="job-actions">
            <button
              type="button"
              className="button primary"
              disabled={busy || sharing}
              onClick={() => void start()}
            >
              {t.start}
            </button>
            <button
              type="button"
              className="button"
              disabled={!sharing}
              onClick={() => stopSharing('told')}
            >
              {t.stop}
            </button>
          </div>
          {sharing && <p className="status">{t.sharing}</p>}
        </>
      )}
      {showPoint ? (
        <p className="job-location-point">
          {stale ? t.stale : t.fresh}: {latitude.toFixed(5)}, {longitude.toFixed(5)} · {t.accuracy}{' '}
          ±{Math.round(record.accuracy ?? 0)} m ·{' '}
          {record.recordedAt ? localTime(record.recordedAt, language) : ''}{' '}
          <a href={pointMapUrl(latitude, longitude)} target="_blank" rel="noopener noreferrer">
            {t.map}
          </a>
        </p>
      ) : (
        <p className="hint">{t.none}</p>
      )}
      {active && record?.manualEta && (
        <p>
          {t.eta}: {localTime(record.manualEta, language)}
        </p>
      )}
      {canShare && (
        <div className="job-actions">
          <label className="field">
            <span>{t.eta}</span>
            <input
              type="datetime-local"
              value={eta}
              onChange={(event) => setEta(event.target.value)}
            />
          </label>
          <button
            type="button"
            className="button"
            disabled={busy || etaInstant === ''}
            onClick={() => void saveEta(etaInstant)}
          >
            {t.save}
          </button>
          <button
            type="button"
            className="button"
            disabled={busy || !record?.manualEta}
            onClick={() => void saveEta(null)}
          >
            {t.clear}
          </button>
        </div>
      )}
      <p className="hint">{t.manual}</p>
      {message !== '' && (
        <p
          className={
            message === 'fail' || message === 'etaFail' || message === 'stopFail'
              ? 'form-error'
              : 'status'
          }
          role="status"
        >
          {t[message]}
        </p>
      )}
    </section>
  );
}
