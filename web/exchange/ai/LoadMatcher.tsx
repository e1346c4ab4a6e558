/**
 * The load matcher on the published exchange: for one of the organisation's published road
 * capacities the backend picks and ranks at most 12 cargo listings of other organisations. A
 * collapsed section that reads nothing until it is opened; closing it or a change of
 * organisation or user aborts its reads and drops late answers. Requests go through the pending
 * store like the assistant's, so a lost reply is checked again under the same request id.
 */
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useAccountEnvironment } from '../../account/environment';
import { AI_PENDING_TEXTS, LOAD_MATCH_TEXTS, type LoadMatchTextKey } from '../../i18n/ai-texts';
import type { UiLanguage } from '../../i18n/language';
import type { BackendClient } from '../../shell/backend';
import { usePublishedEnvironment } from '../published/environment';
import { MAX_MATCHES, readMatchResult, type MatchReason } from './match-result';
import { invokeAi, MATCH_FUNCTION, type AiProcessing } from './backend';
import {
  AiPendingError,
  beginAiPending,
  clearAiPending,
  isAiPendingCode,
  isUuid,
  readAiPending,
  type AiPendingScope,
} from './pending';
import { useAiProcessing } from './useAiProcessing';
import './ai.css';

export interface LoadMatcherProps {
  orgId: string;
  userId: string;
  language: UiLanguage;
  /** Opens the listing detail. */
  onOpen: (listingId: string) => void;
}

const MAX_CAPACITIES = 50;
const CAPACITY_COLUMNS =
  'id,org_id,kind,origin_city,destination_city,status,standing,title,public_details';

/** Codes after which the request is over and a new one may be started. */
const FINAL_CODES = new Set([
  'capacity_unavailable',
  'capacity_incomplete',
  'ai_refunded',
  'ai_unconfigured',
  'ai_budget_exhausted',
  'ai_not_enabled',
  'ai_rate_limit',
  'invalid_input',
  'request_conflict',
]);

interface Capacity {
  id: string;
  title: string;
  origin_city: string;
  destination_city: string;
}

interface ShownMatch {
  id: string;
  reasons: MatchReason[];
  /** Null when the listing is no longer there. */
  listing: { title: string; origin_city: string; destination_city: string } | null;
}

interface Shown {
  scanned: number;
  eligible: number;
  matches: ShownMatch[];
}

class MatchFailure extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

async function readCapacities(
  client: BackendClient,
  orgId: string,
  signal: AbortSignal,
): Promise<Capacity[]> {
  const { data, error } = await client
    .from('lq_exchange_listings')
    .select(CAPACITY_COLUMNS)
    .eq('org_id', orgId)
    .eq('kind', 'capacity')
    .eq('status', 'open')
    .eq('standing', false)
    .eq('public_details->>mode', 'road')
    .order('created_at', { ascending: false })
    .order('id', { ascending: false })
    .limit(MAX_CAPACITIES)
    .abortSignal(signal);
  if (error) throw error;
  const rows = Array.isArray(data) ? (data as unknown[]) : [];
  return rows.filter(isRecord).flatMap((row) =>
    isUuid(row.id)
      ? [
          {
            id: row.id,
            title: text(row.title),
            origin_city: text(row.origin_city),
            destination_city: text(row.destination_city),
          },
        ]
      : [],
  );
}

async function readSeat(
  client: BackendClient,
  orgId: string,
  userId: string,
  signal: AbortSignal,
): Promise<boolean> {
  const { data, error } = await client
    .from('lq_ai_seats')
    .select('enabled')
    .eq('org_id', orgId)
    .eq('user_id', userId)
    .abortSignal(signal)
    .maybeSingle();
  if (error) throw error;
  return isRecord(data) && data.enabled === true;
}

async function readListings(
  client: BackendClient,
  ids: string[],
): Promise<Map<string, ShownMatch['listing']>> {
  const found = new Map<string, ShownMatch['listing']>();
  if (ids.length === 0) return found;
  const { data, error } = await client
    .from('lq_exchange_listings')
    .select('id,title,origin_city,destination_city')
    .in('id', ids);
  if (error) throw error;
  for (const row of Array.isArray(data) ? (data as unknown[]) : []) {
    if (isRecord(row) && typeof row.id === 'string') {
      found.set(row.id, {
        title: text(row.title),
        origin_city: text(row.origin_city),
        destination_city: text(row.destination_city),
      });
    }
  }
  return found;
}

export function matcherTitle(processing: AiProcessing, language: UiLanguage): string {
  const t = LOAD_MATCH_TEXTS[language];
  return processing.match === 'model' ? t.titleModel : t.titleLocal;
}

export function matcherConsent(processing: AiProcessing, language: UiLanguage): string {
  const t = LOAD_MATCH_TEXTS[language];
  switch (processing.match) {
    case 'model':
      return t.consentModel;
    case 'local':
      return t.consentLocal;
    case 'off':
      return t.consentOff;
    default:
      return t.consentUnknown;
  }
}

interface Loaded {
  capacities: Capacity[];
  seat: boolean;
}

/** The collapsed section; its body lives while it is open, one per organisation and user. */
export default function LoadMatcher(props: LoadMatcherProps) {
  const { client } = useAccountEnvironment();
  const processing = useAiProcessing(client);
  const [open, setOpen] = useState(false);
  // The chosen capacity outlives closing the section.
  const [capacityId, setCapacityId] = useState('');
  return (
    <details
      className="load-matcher"
      open={open}
      onToggle={(event) => setOpen(event.currentTarget.open)}
    >
      <summary>{matcherTitle(processing, props.language)}</summary>
      {open && (
        <MatcherBody
          key={`${props.orgId}:${props.userId}`}
          {...props}
          processing={processing}
          capacityId={capacityId}
          onCapacity={setCapacityId}
        />
      )}
    </details>
  );
}

interface MatcherBodyProps extends LoadMatcherProps {
  processing: AiProcessing;
  capacityId: string;
  onCapacity: (update: (current: string) => string) => void;
}

function MatcherBody(props: MatcherBodyProps) {
  const { orgId, userId, language, onOpen, processing, capacityId, onCapacity } = props;
  const env = useAccountEnvironment();
  const { client } = env;
  const published = usePublishedEnvironment();
  const t = LOAD_MATCH_TEXTS[language];
  const pendingTexts = AI_PENDING_TEXTS[language];

  // What the pending store holds for this user and organisation when the section opens.
  const [initial] = useState(() => {
    const scope: AiPendingScope = { userId, orgId, operation: 'rank_loads' };
    try {
      const read = readAiPending(scope, env.now(), published.storage());
      return {
        scope: read.entry || read.issue ? scope : null,
        failed: read.issue !== null,
        wanted: read.entry?.resourceId ?? '',
      };
    } catch {
      return { scope, failed: true, wanted: '' };
    }
  });
  const [loaded, setLoaded] = useState<Loaded | null>(null);
  const [loadFailed, setLoadFailed] = useState(false);
  const [running, setRunning] = useState(false);
  const [retry, setRetry] = useState(false);
  const [message, setMessage] = useState<'' | 'error' | 'storage'>(initial.failed ? 'error' : '');
  const [pendingScope, setPendingScope] = useState<AiPendingScope | null>(initial.scope);
  const [shown, setShown] = useState<Shown | null>(null);

  // False once the section closed or changed: late answers are dropped.
  const live = useRef(true);
  const runningRef = useRef(false);
  const kept = useRef<{ scope: AiPendingScope; body: Record<string, unknown> } | null>(null);

  useEffect(() => {
    live.current = true;
    const controller = new AbortController();
    const reads = client
      ? Promise.all([
          readCapacities(client, orgId, controller.signal),
          readSeat(client, orgId, userId, controller.signal),
        ])
      : Promise.reject(new Error('cloud_not_connected'));
    reads.then(
      ([capacities, seat]) => {
        if (!live.current) return;
        const has = (id: string) => capacities.some((capacity) => capacity.id === id);
        onCapacity((chosen) =>
          has(initial.wanted) ? initial.wanted : has(chosen) ? chosen : (capacities[0]?.id ?? ''),
        );
        setLoaded({ capacities, seat });
      },
      () => {
        if (!live.current) return;
        setLoadFailed(true);
        setMessage('error');
      },
    );
    return () => {
      live.current = false;
      controller.abort();
    };
    // One load per body: a change of organisation or user mounts a new one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  async function run(event: FormEvent) {
    event.preventDefault();
    if (runningRef.current || !client || !loaded?.seat || capacityId === '') return;
    runningRef.current = true;
    const current = () => live.current;
    setRunning(true);
    setMessage('');
    setShown(null);
    const scope: AiPendingScope = { userId, orgId, operation: 'rank_loads' };
    try {
      let request = kept.current;
      if (!request) {
        const entry = await beginAiPending(
          scope,
          { capacityId, language },
          capacityId,
          published.storage(),
          env.now(),
          env.newId,
        );
        request = {
          scope,
          body: { orgId, requestId: entry.requestId, capacityId, language },
        };
        if (!current()) return;
        kept.current = request;
        setPendingScope(scope);
      }
      const reply = await invokeAi(client, MATCH_FUNCTION, request.body);
      if (!current()) return;
      if (reply.kind === 'error') throw new MatchFailure(reply.code ?? 'ai_pending');
      const result = readMatchResult(reply.result, String(request.body.capacityId));
      if (!result) throw new MatchFailure('invalid_result');
      const listings = await readListings(
        client,
        result.matches.map((match) => match.id),
      );
      if (!current()) return;
      clearAiPending(scope, published.storage());
      kept.current = null;
      setPendingScope(null);
      setRetry(false);
      setShown({
        scanned: result.scanned,
        eligible: result.eligible,
        matches: result.matches.map((match) => ({
          ...match,
          listing: listings.get(match.id) ?? null,
        })),
      });
    } catch (failure) {
      if (!current()) return;
      const code =
        failure instanceof MatchFailure || failure instanceof AiPendingError ? failure.code : '';
      if (FINAL_CODES.has(code)) {
        clearAiPending(scope, published.storage());
        kept.current = null;
        setPendingScope(null);
        setRetry(false);
      } else if (isAiPendingCode(code)) {
        setPendingScope(scope);
      } else {
        setRetry(true);
      }
      setMessage('error');
    } finally {
      if (current()) {
        runningRef.current = false;
        setRunning(false);
      }
    }
  }

  function discard() {
    if (!pendingScope || runningRef.current) return;
    let cleared = false;
    try {
      cleared = clearAiPending(pendingScope, published.storage());
    } catch {
      cleared = false;
    }
    if (!cleared) {
      setMessage('storage');
      return;
    }
    kept.current = null;
    setPendingScope(null);
    setRetry(false);
    setMessage('');
  }

  const checking: LoadMatchTextKey =
    processing.match === 'model' ? 'checkingModel' : 'checkingLocal';
  const locked = running || retry;

  return (
    <>
      <p className="hint">{t.hint}</p>
      {!loaded && !loadFailed && <p className="hint">{t[checking]}</p>}
      {loaded && !loaded.seat && (
        <p>
          {t.enabled} <a href="#/account/ai">{t.setup}</a>
        </p>
      )}
      {loaded?.seat && loaded.capacities.length === 0 && <p>{t.empty}</p>}
      {loaded?.seat && loaded.capacities.length > 0 && (
        <form onSubmit={(event) => void run(event)}>
          <label>
            {t.capacity}
            <select
              name="ai_capacity"
              value={capacityId}
              disabled={locked}
              onChange={(event) => {
                const value = event.target.value;
                onCapacity(() => value);
                setShown(null);
              }}
            >
              {loaded.capacities.map((capacity) => (
                <option key={capacity.id} value={capacity.id}>
                  {`${capacity.title} · ${capacity.origin_city} → ${capacity.destination_city}`}
                </option>
              ))}
            </select>
          </label>
          <p className="hint">{matcherConsent(processing, language)}</p>
          <button type="submit" disabled={running || !client}>
            {running ? t[checking] : retry ? t.retry : t.run}
          </button>
        </form>
      )}
      {message && (
        <p role="alert" className="ai-message">
          {message === 'storage' ? pendingTexts.storage : t.error}
        </p>
      )}
      {pendingScope && !running && (
        <>
          <p className="hint">{pendingTexts.hint}</p>
          <button type="button" className="ai-discard" onClick={discard}>
            {pendingTexts.discard}
          </button>
        </>
      )}
      {shown && <MatchList shown={shown} language={language} onOpen={onOpen} />}
    </>
  );
}

function MatchList(props: { shown: Shown; language: UiLanguage; onOpen: (id: string) => void }) {
  const { shown, language } = props;
  const t = LOAD_MATCH_TEXTS[language];
  return (
    <div className="ai-matches">
      <p>
        {t.count}: {shown.scanned} · {shown.eligible}/{MAX_MATCHES}
      </p>
      {shown.matches.length === 0 && <p>{t.none}</p>}
      {shown.matches.length > 0 && (
        <ol>
          {shown.matches.map((match) => (
            <li key={match.id} className="ai-match">
              {match.listing ? (
                <>
                  <strong>{match.listing.title}</strong>
                  <span>
                    {match.listing.origin_city} → {match.listing.destination_city}
                  </span>
                  <span>{match.reasons.map((reason) => t[reason]).join(' · ')}</span>
                  <button type="button" onClick={() => props.onOpen(match.id)}>
                    {t.open}
                  </button>
                </>
              ) : (
                <span>{t.unavailable}</span>
              )}
            </li>
          ))}
        </ol>
      )}
    </div>
  );
}
