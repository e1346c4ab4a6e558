/**
 * The alert driver behind GlobalAlerts. It follows the signed-in session and the window's
 * online, focus and visibility events, and hands both to one of two strategies: in a browser it
 * joins a realtime channel, polls the alert feed with back-off and reports the first new alert;
 * on the desktop it only hands the session to the shell, wakes the shell's feed and takes back
 * the tokens the shell refreshes.
 */
import type { Session } from '@supabase/supabase-js';
import {
  browserPollDelay,
  freshBrowserFeed,
  readFeedRows,
  stepBrowserFeed,
  type AlertFeedRow,
  type BrowserFeedEvent,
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

/**
 * Asks the backend to answer the channel's join only once its subscriptions are in place. The
 * client library builds the join's `config` itself when the channel subscribes and has no option
 * for this key, so its join payload update is decorated: a payload that carries the `config`
 * gets the option beside the subscriptions; any other payload (the fresh token that
 * `realtime.setAuth` hands every channel on each token change) passes unchanged, so a later
 * rejoin still sends the subscriptions.
 */
export function waitForSubscriptions(channel: Channel): void {
  const update = channel.updateJoinPayload.bind(channel);
  channel.updateJoinPayload = (payload) => {
    const config: unknown = payload.config;
    if (config === null || typeof config !== 'object') {
      update(payload);
      return;
    }
    update({ ...payload, config: { ...config, postgres_changes_options: { wait: true } } });
  };
}

/** What the driver's session tracking and the window's events ask of a strategy. */
interface Strategy {
  /**
   * A session was handed over; `changed` when the user is another one (or none now). `current`
   * turns false once a newer hand-off came or the driver stopped.
   */
  handOver(next: Session | null, changed: boolean, current: () => boolean): void;
  /** The window came online or took the focus. */
  online(): void;
  offline(): void;
  visibilityChanged(): void;
  stop(): void;
}

/** What both strategies read of the driver. */
interface DriverView {
  deps: AlertDriverDeps;
  mounted(): boolean;
  session(): Session | null;
}

/**
 * Browser: one realtime channel per user, and polls of the feed when the channel reports an
 * insert, when it comes up, on the timer (5 s while the channel is down, 60 s while it is up,
 * longer after failures) and when the page comes back online or into view.
 */
function browserStrategy(view: DriverView): Strategy {
  const { client } = view.deps;
  const random = view.deps.random ?? Math.random;
  let feed = freshBrowserFeed();
  let timer: ReturnType<typeof setTimeout> | null = null;
  let channel: Channel | null = null;

  const step = (event: BrowserFeedEvent): AlertFeedRow | null => {
    const next = stepBrowserFeed(feed, event);
    feed = next.feed;
    return next.show;
  };
  const canPoll = () =>
    view.mounted() && view.session() !== null && navigator.onLine && isVisible();

  async function poll(): Promise<void> {
    if (feed.polling || !canPoll()) return;
    step({ type: 'poll' });
    const { user, generation } = feed;
    let rows: AlertFeedRow[];
    try {
      rows = readFeedRows(await callRpc('lq_alert_feed', {}, client));
    } catch {
      step({ type: 'failed' });
      return;
    }
    const show = step({ type: 'answer', generation, rows, shown: view.mounted() && isVisible() });
    if (!show) return;
    view.deps.showToast(show);
    callRpc('lq_live_preferences', {}, client)
      .then((preferences) => {
        const sound =
          preferences !== null &&
          typeof preferences === 'object' &&
          (preferences as { soundEnabled?: unknown }).soundEnabled === true;
        if (sound && view.mounted() && feed.user === user && isVisible()) {
          void view.deps.playChime();
        }
      })
      .catch(() => undefined);
  }

  const runner = createThrottledRunner(poll);

  function cancelTimer(): void {
    if (timer !== null) clearTimeout(timer);
    timer = null;
  }

  function reschedule(): void {
    cancelTimer();
    if (!canPoll()) return;
    timer = setTimeout(
      () => {
        timer = null;
        runner.request();
        reschedule();
      },
      browserPollDelay(feed, random()),
    );
  }

  function dropChannel(): void {
    step({ type: 'channel', subscribed: false });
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
    if (user === null) return;
    try {
      const joined = client.channel(`lornav-alerts:${user}`);
      waitForSubscriptions(joined);
      const current = () => view.mounted() && channel === joined && feed.user === user;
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
        step({ type: 'channel', subscribed: status === 'SUBSCRIBED' });
        reschedule();
        if (feed.subscribed) runner.request();
      }, JOIN_TIMEOUT_MS);
    } catch {
      step({ type: 'channel', subscribed: false });
    }
  }

  return {
    handOver(next, changed, current) {
      if (changed) {
        const user = next?.user.id ?? null;
        step({ type: 'user', user });
        joinChannel(user);
        reschedule();
      }
      if (current()) runner.request();
    },
    online() {
      reschedule();
      runner.request();
    },
    offline: cancelTimer,
    visibilityChanged() {
      reschedule();
      if (isVisible()) runner.request();
    },
    stop() {
      runner.stop();
      cancelTimer();
      dropChannel();
    },
  };
}

/**
 * Desktop: the shell listens and polls itself. Each hand-off sends the session to the shell
 * (only the newest of quick hand-offs), then wakes its feed; the shell's refreshed tokens and
 * its word that the session expired come back as native events.
 */
function desktopStrategy(view: DriverView): Strategy {
  const { deps } = view;
  const { client } = deps;
  const loadBridge = deps.loadBridge ?? (() => import('../desktop/bridge'));

  async function wakeShellFeed(): Promise<void> {
    if (!view.mounted() || view.session() === null || !navigator.onLine) return;
    try {
      const bridge = await loadBridge();
      if (!view.mounted() || view.session() === null) return;
      await bridge.invokeCommand('wake_alert_feed');
    } catch {
      // The shell polls on its own schedule as well.
    }
  }

  const runner = createThrottledRunner(wakeShellFeed);

  const ends: Array<() => void> = [];
  const endListeners = () => {
    for (const end of ends.splice(0)) end();
  };
  void (async () => {
    try {
      const bridge = await loadBridge();
      if (!view.mounted()) return;
      ends.push(
        await bridge.listenEvent('lornav-token-refresh', (payload) => {
          const tokens = tokenPair(payload);
          if (tokens) client.auth.setSession(tokens).catch(() => undefined);
        }),
      );
      if (!view.mounted()) return endListeners();
      ends.push(
        await bridge.listenEvent('lornav-session-expired', () => {
          client.auth.signOut({ scope: 'local' }).catch(() => undefined);
        }),
      );
      if (!view.mounted()) endListeners();
    } catch {
      endListeners();
    }
  })();

  return {
    handOver(next, _changed, current) {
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
    },
    online: () => runner.request(),
    offline: () => undefined,
    visibilityChanged() {
      if (isVisible()) runner.request();
    },
    stop() {
      runner.stop();
      endListeners();
    },
  };
}

/** Starts the driver; the result stops it (nothing is sent to the shell on stop). */
export function startAlertDriver(deps: AlertDriverDeps): () => void {
  const { client } = deps;
  let mounted = true;
  let session: Session | null = null;
  let handoffs = 0;
  const view: DriverView = { deps, mounted: () => mounted, session: () => session };
  const strategy = deps.desktop ? desktopStrategy(view) : browserStrategy(view);
  const cleanups: Array<() => void> = [];

  function handOver(next: Session | null): void {
    if (!mounted) return;
    handoffs += 1;
    const turn = handoffs;
    const changed = (next?.user.id ?? null) !== (session?.user.id ?? null);
    session = next;
    if (changed || next === null) deps.clearToast();
    strategy.handOver(next, changed, () => mounted && handoffs === turn);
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

  const onOnline = () => strategy.online();
  const onOffline = () => strategy.offline();
  const onVisibility = () => strategy.visibilityChanged();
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

  return () => {
    mounted = false;
    handoffs += 1;
    strategy.stop();
    for (const cleanup of cleanups.splice(0)) cleanup();
  };
}
