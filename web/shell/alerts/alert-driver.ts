/**
 * The alert driver behind GlobalAlerts. In a browser it joins a realtime channel, polls the
 * alert feed with back-off and reports the first new alert; on the desktop it only hands the
 * session to the shell, wakes the shell's feed and takes back the tokens the shell refreshes.
 */
import type { Session } from '@supabase/supabase-js';
import {
  FEED_BASE_MS,
  FEED_MAX_FAILURES,
  FEED_SUBSCRIBED_BASE_MS,
  alertBackoffDelay,
  applyFeed,
  freshFeedMemory,
  readFeedRows,
  type AlertFeedRow,
  type FeedMemory,
} from './alert-feed';
import { callRpc, type BackendClient } from '../backend/client';
import type * as BridgeModule from '../desktop/bridge';
import type { UiLanguage } from '../../i18n/language';
import { createThrottledRunner } from '../desktop/throttle';

type Bridge = typeof BridgeModule;
type Channel = ReturnType<BackendClient['channel']>;

export interface AlertDriverDeps {
  client: BackendClient;
  desktop: boolean;
  language: UiLanguage;
  publishableKey: string;
  showToast(row: AlertFeedRow): void;
  clearToast(): void;
  playChime(): Promise<boolean>;
  loadBridge?: () => Promise<Bridge>;
  random?: () => number;
}

/** The session as the shell's alert service takes it, keys in its field order. */
export function alertSession(session: Session, publishableKey: string, language: UiLanguage) {
  return {
    user_id: session.user.id,
    access_token: session.access_token,
    refresh_token: session.refresh_token,
    expires_at: session.expires_at ?? 0,
    publishable_key: publishableKey,
    language,
  };
}

const ALERT_TABLES = ['lq_notifications', 'lq_activity_alerts'] as const;
/** The join answer may take up to 25 s when the backend is asked to wait for the subscriptions. */
const JOIN_TIMEOUT_MS = 25_000;

function isVisible(): boolean {
  return document.visibilityState === 'visible';
}

function tokenPair(payload: unknown): { access_token: string; refresh_token: string } | null {
  if (payload === null || typeof payload !== 'object') return null;
  const { access_token, refresh_token } = payload as Record<string, unknown>;
  if (typeof access_token !== 'string' || typeof refresh_token !== 'string') return null;
  if (access_token === '' || refresh_token === '') return null;
  return { access_token, refresh_token };
}

/** Starts the driver; the result stops it (nothing is sent to the shell on stop). */
export function startAlertDriver(deps: AlertDriverDeps): () => void {
  const { client, desktop } = deps;
  const loadBridge = deps.loadBridge ?? (() => import('../desktop/bridge'));
  const random = deps.random ?? Math.random;
  const cleanups: Array<() => void> = [];

  let mounted = true;
  let session: Session | null = null;
  let userId: string | null = null;
  let handoffs = 0;

  // Browser feed state.
  let memory: FeedMemory = freshFeedMemory();
  let generation = 0;
  let failures = 0;
  let subscribed = false;
  let polling = false;
  let timer: ReturnType<typeof setTimeout> | null = null;
  let channel: Channel | null = null;

  const canPoll = () => mounted && session !== null && navigator.onLine && isVisible();

  async function poll(): Promise<void> {
    if (desktop || polling || !canPoll()) return;
    polling = true;
    const user = userId;
    const turn = generation;
    try {
      const rows = readFeedRows(await callRpc('lq_alert_feed', {}, client));
      failures = 0;
      if (!mounted || userId !== user || generation !== turn || !isVisible()) return;
      const outcome = applyFeed(memory, rows);
      memory = outcome.memory;
      if (outcome.show) {
        deps.showToast(outcome.show);
        callRpc('lq_live_preferences', {}, client)
          .then((preferences) => {
            const sound =
              preferences !== null &&
              typeof preferences === 'object' &&
              (preferences as { soundEnabled?: unknown }).soundEnabled === true;
            if (sound && mounted && userId === user && isVisible()) void deps.playChime();
          })
          .catch(() => undefined);
      }
    } catch {
      failures = Math.min(FEED_MAX_FAILURES, failures + 1);
    } finally {
      polling = false;
    }
  }

  async function wakeShellFeed(): Promise<void> {
    if (!mounted || session === null || !navigator.onLine) return;
    try {
      const bridge = await loadBridge();
      if (!mounted || session === null) return;
      await bridge.invokeCommand('wake_alert_feed');
    } catch {
      // The shell polls on its own schedule as well.
    }
  }

  const runner = createThrottledRunner(desktop ? wakeShellFeed : poll);

  function cancelTimer(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function reschedule(): void {
    cancelTimer();
    if (desktop || !canPoll()) return;
    const base = subscribed ? FEED_SUBSCRIBED_BASE_MS : FEED_BASE_MS;
    timer = setTimeout(
      () => {
        timer = null;
        runner.request();
        reschedule();
      },
      alertBackoffDelay(base, failures, random()),
    );
  }

  function dropChannel(): void {
    subscribed = false;
    const previous = channel;
    channel = null;
    if (!previous) return;
    try {
      client.removeChannel(previous).catch(() => undefined);
    } catch {
      // The channel is gone either way.
    }
  }

  function joinChannel(user: string | null): void {
    dropChannel();
    if (user !== null) {
      try {
        const joined = client.channel(`lornav-alerts:${user}`);
        // Ask the backend to answer the join only once the subscriptions are in place.
        const updateJoinPayload = joined.updateJoinPayload.bind(joined);
        joined.updateJoinPayload = (payload) => {
          const config = (payload.config ?? {}) as Record<string, unknown>;
          updateJoinPayload({
            ...payload,
            config: { ...config, postgres_changes_options: { wait: true } },
          });
        };
        const current = () => mounted && channel === joined && userId === user;
        for (const table of ALERT_TABLES) {
          joined.on(
            'postgres_changes',
            { event: 'INSERT', schema: 'public', table, filter: `user_id=eq.${user}` },
            () => {
              if (current()) runner.request();
            },
          );
        }
        channel = joined;
        joined.subscribe((status) => {
          if (!current()) return;
          subscribed = status === 'SUBSCRIBED';
          reschedule();
          if (subscribed) runner.request();
        }, JOIN_TIMEOUT_MS);
      } catch {
        subscribed = false;
      }
    }
    reschedule();
  }

  function handOver(next: Session | null): void {
    if (!mounted) return;
    handoffs += 1;
    const turn = handoffs;
    const nextUser = next?.user.id ?? null;
    const changed = nextUser !== userId;
    session = next;
    userId = nextUser;
    if (changed) {
      deps.clearToast();
      memory = freshFeedMemory();
      generation += 1;
      failures = 0;
      if (!desktop) joinChannel(nextUser);
    } else if (next === null) {
      deps.clearToast();
    }
    const current = () => mounted && handoffs === turn;
    if (!desktop) {
      if (current()) runner.request();
      return;
    }
    void (async () => {
      try {
        const bridge = await loadBridge();
        if (!current()) return;
        await bridge.invokeCommand('set_alert_session', {
          session: next ? alertSession(next, deps.publishableKey, deps.language) : null,
        });
      } catch {
        return;
      }
      if (current()) runner.request();
    })();
  }

  // Session tracking: the first read counts only when no state change came before it.
  let stateChanges = 0;
  try {
    const { data } = client.auth.onAuthStateChange((_event, next) => {
      stateChanges += 1;
      // Outside the auth client's own callback, which must not call back into it.
      queueMicrotask(() => handOver(next));
    });
    cleanups.push(() => data.subscription.unsubscribe());
  } catch {
    // Without state changes the first read is all there is.
  }
  client.auth
    .getSession()
    .then(({ data }) => {
      if (mounted && stateChanges === 0) handOver(data.session);
    })
    .catch(() => undefined);

  // Events that make a poll (browser) or a wake of the shell's feed (desktop) worthwhile.
  const onOnline = () => {
    reschedule();
    runner.request();
  };
  const onOffline = () => cancelTimer();
  const onVisibility = () => {
    reschedule();
    if (isVisible()) runner.request();
  };
  window.addEventListener('online', onOnline);
  window.addEventListener('focus', onOnline);
  window.addEventListener('offline', onOffline);
  document.addEventListener('visibilitychange', onVisibility);
  cleanups.push(() => {
    window.removeEventListener('online', onOnline);
    window.removeEventListener('focus', onOnline);
    window.removeEventListener('offline', onOffline);
    document.removeEventListener('visibilitychange', onVisibility);
  });

  if (desktop) {
    const ends: Array<() => void> = [];
    const endAll = () => {
      for (const end of ends.splice(0)) end();
    };
    cleanups.push(endAll);
    void (async () => {
      try {
        const bridge = await loadBridge();
        if (!mounted) return;
        ends.push(
          await bridge.listenEvent('lornav-token-refresh', (payload) => {
            const tokens = tokenPair(payload);
            if (tokens) client.auth.setSession(tokens).catch(() => undefined);
          }),
        );
        if (!mounted) return endAll();
        ends.push(
          await bridge.listenEvent('lornav-session-expired', () => {
            client.auth.signOut({ scope: 'local' }).catch(() => undefined);
          }),
        );
        if (!mounted) endAll();
      } catch {
        endAll();
      }
    })();
  }

  return () => {
    mounted = false;
    handoffs += 1;
    runner.stop();
    cancelTimer();
    dropChannel();
    for (const cleanup of cleanups.splice(0)) cleanup();
  };
}
