import { createClient, type Session } from '@supabase/supabase-js';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { startAlertDriver, waitForSubscriptions, type AlertDriverDeps } from './alert-driver';
import type { AlertFeedRow } from './alert-feed';
import type { BackendClient } from '../backend/client';
import * as bridgeModule from '../desktop/bridge';
import { fakeBridge, type FakeBridge } from '../desktop/test-bridge';

const KEY = `sb_publishable_${'k'.repeat(31)}`;

function session(user: string, access = `access-${user}`): Session {
  return {
    user: { id: user, email: `${user}@example.com` },
    access_token: access,
    refresh_token: `refresh-${user}`,
    expires_at: 1_900_000_000,
  } as unknown as Session;
}

const row = (id: string, minute: number, kind = 'bid'): AlertFeedRow => ({
  id,
  created_at: `2026-01-01T10:${String(minute).padStart(2, '0')}:00Z`,
  kind,
  org_id: 'o1',
  resource_id: `r-${id}`,
});

/** A backend client that records what the driver asks of it. */
function fakeClient(initial: Session | null) {
  let onChange: ((event: string, next: Session | null) => void) | null = null;
  const feed: Array<() => unknown> = [];
  const joins: Array<{
    name: string;
    bindings: unknown[];
    joinPayload: unknown;
    status: (status: string) => void;
    timeout: number | undefined;
    insert: () => void;
  }> = [];
  const client = {
    auth: {
      onAuthStateChange: vi.fn((callback: typeof onChange) => {
        onChange = callback;
        return { data: { subscription: { unsubscribe: vi.fn() } } };
      }),
      getSession: vi.fn(async () => ({ data: { session: initial }, error: null })),
      setSession: vi.fn(async () => ({ data: {}, error: null })),
      signOut: vi.fn(async () => ({ error: null })),
    },
    rpc: vi.fn(async (name: string) => {
      if (name === 'lq_alert_feed') {
        const next = feed.shift();
        if (!next) return { data: [], error: null };
        try {
          return { data: await next(), error: null };
        } catch (error) {
          return { data: null, error };
        }
      }
      if (name === 'lq_live_preferences') {
        return { data: { refreshSeconds: 60, soundEnabled: true }, error: null };
      }
      return { data: null, error: null };
    }),
    channel: vi.fn((name: string) => {
      const join = {
        name,
        bindings: [] as unknown[],
        joinPayload: null as unknown,
        status: (_status: string): void => undefined,
        timeout: undefined as number | undefined,
        insert: (): void => undefined,
      };
      joins.push(join);
      const channel = {
        updateJoinPayload: (payload: unknown) => void (join.joinPayload = payload),
        on: vi.fn((_type: string, filter: unknown, handler: () => void) => {
          join.bindings.push(filter);
          join.insert = handler;
          return channel;
        }),
        subscribe: vi.fn((callback: (status: string) => void, timeout?: number) => {
          join.status = callback;
          join.timeout = timeout;
          // What the library sends as the join payload.
          channel.updateJoinPayload({ config: { postgres_changes: join.bindings } });
          return channel;
        }),
      };
      return channel;
    }),
    removeChannel: vi.fn(async () => 'ok'),
  };
  return {
    client: client as unknown as BackendClient,
    raw: client,
    feed,
    joins,
    change: (next: Session | null) => onChange?.('SIGNED_IN', next),
    feedCalls: () => client.rpc.mock.calls.filter(([name]) => name === 'lq_alert_feed').length,
  };
}

function start(
  backend: ReturnType<typeof fakeClient>,
  desktop: boolean,
  extra: Partial<AlertDriverDeps> = {},
) {
  const toasts: Array<AlertFeedRow | null> = [];
  const chime = vi.fn(async () => true);
  const stop = startAlertDriver({
    client: backend.client,
    desktop,
    language: 'en',
    publishableKey: KEY,
    showToast: (r) => toasts.push(r),
    clearToast: () => toasts.push(null),
    playChime: chime,
    loadBridge: async () => bridgeModule,
    random: () => 0,
    ...extra,
  });
  return { stop, toasts, chime };
}

describe('alert driver in a browser', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(Date.parse('2026-01-01T12:00:00Z'));
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
  });

  it('joins the user channel, primes on the first poll and toasts the next new alert with a chime', async () => {
    const backend = fakeClient(session('u1'));
    backend.feed.push(() => [row('a', 1), row('b', 0)]);
    const driver = start(backend, false);
    await vi.advanceTimersByTimeAsync(0);

    const join = backend.joins[0]!;
    expect(join.name).toBe('lornav-alerts:u1');
    expect(join.timeout).toBe(25_000);
    expect(join.bindings).toEqual([
      { event: 'INSERT', schema: 'public', table: 'lq_notifications', filter: 'user_id=eq.u1' },
      { event: 'INSERT', schema: 'public', table: 'lq_activity_alerts', filter: 'user_id=eq.u1' },
    ]);
    expect(join.joinPayload).toMatchObject({
      config: { postgres_changes_options: { wait: true } },
    });

    join.status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(300);
    expect(backend.feedCalls()).toBe(1);
    expect(driver.toasts.filter(Boolean)).toEqual([]);

    backend.feed.push(() => [row('c', 5), row('a', 1)]);
    join.insert();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.feedCalls()).toBe(2);
    expect(driver.toasts.at(-1)).toEqual(row('c', 5));
    expect(driver.chime).toHaveBeenCalledTimes(1);

    backend.feed.push(() => [row('c', 5), row('old', 0)]);
    join.insert();
    await vi.advanceTimersByTimeAsync(1000);
    expect(backend.feedCalls()).toBe(3);
    expect(driver.toasts.filter(Boolean)).toHaveLength(1);
    driver.stop();
    expect(backend.raw.removeChannel).toHaveBeenCalled();
  });

  it('polls every 5 s while the channel is down and not at all while hidden', async () => {
    const backend = fakeClient(session('u1'));
    const driver = start(backend, false);
    await vi.advanceTimersByTimeAsync(0);
    backend.joins[0]!.status('CHANNEL_ERROR');
    await vi.advanceTimersByTimeAsync(5_300);
    const polled = backend.feedCalls();
    expect(polled).toBeGreaterThanOrEqual(1);

    const visibility = vi.spyOn(document, 'visibilityState', 'get').mockReturnValue('hidden');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(60_000);
    expect(backend.feedCalls()).toBe(polled);

    visibility.mockReturnValue('visible');
    document.dispatchEvent(new Event('visibilitychange'));
    await vi.advanceTimersByTimeAsync(1_000);
    expect(backend.feedCalls()).toBe(polled + 1);
    driver.stop();
  });

  it('counts a failed or malformed answer as a failure and shows nothing from it', async () => {
    const backend = fakeClient(session('u1'));
    backend.feed.push(
      () => {
        throw { code: 'PGRST000', message: 'down' };
      },
      () => ({ rows: [row('x', 9)] }),
      () => [row('a', 1)],
      () => [
        {
          id: 'h',
          created_at: '2026-01-01T10:30:00Z',
          kind: '<img src=x>',
          org_id: 'o"1',
          resource_id: 'r',
        },
      ],
    );
    const driver = start(backend, false);
    await vi.advanceTimersByTimeAsync(0);
    backend.joins[0]!.status('SUBSCRIBED');
    for (let i = 0; i < 4; i += 1) {
      backend.joins[0]!.insert();
      await vi.advanceTimersByTimeAsync(1_000);
    }
    expect(backend.feedCalls()).toBe(4);
    expect(driver.toasts.filter(Boolean).map((r) => r!.id)).toEqual(['h']);
    driver.stop();
  });

  it('drops the answer of a poll that was running when the user changed', async () => {
    const backend = fakeClient(session('u1'));
    backend.feed.push(() => [row('a', 1)]);
    const driver = start(backend, false);
    await vi.advanceTimersByTimeAsync(0);
    backend.joins[0]!.status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(300);

    let answer!: (rows: AlertFeedRow[]) => void;
    backend.feed.push(() => new Promise<AlertFeedRow[]>((resolve) => (answer = resolve)));
    backend.joins[0]!.insert();
    await vi.advanceTimersByTimeAsync(1_000);
    backend.change(session('u2'));
    await vi.advanceTimersByTimeAsync(0);
    answer([row('b', 20)]);
    await vi.advanceTimersByTimeAsync(0);

    // The first answer for u2 only primes its feed.
    backend.feed.push(() => [row('c', 40)]);
    backend.joins[1]!.status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(1_500);
    expect(backend.feedCalls()).toBe(3);
    expect(driver.toasts.filter(Boolean)).toEqual([]);
    driver.stop();
  });

  it('starts over for another user: toast cleared, new channel, primed again', async () => {
    const backend = fakeClient(session('u1'));
    backend.feed.push(() => [row('a', 1)]);
    const driver = start(backend, false);
    await vi.advanceTimersByTimeAsync(0);
    backend.joins[0]!.status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(300);

    driver.toasts.length = 0;
    backend.change(session('u2'));
    await vi.advanceTimersByTimeAsync(0);
    expect(driver.toasts).toEqual([null]);
    expect(backend.raw.removeChannel).toHaveBeenCalledTimes(1);
    expect(backend.joins[1]!.name).toBe('lornav-alerts:u2');

    backend.feed.push(() => [row('z', 30)]);
    backend.joins[1]!.status('SUBSCRIBED');
    await vi.advanceTimersByTimeAsync(1_000);
    expect(driver.toasts.filter(Boolean)).toEqual([]);

    // A late event of the old channel asks for nothing.
    const calls = backend.feedCalls();
    backend.joins[0]!.insert();
    await vi.advanceTimersByTimeAsync(2_000);
    expect(backend.feedCalls()).toBe(calls);

    backend.change(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(driver.toasts.at(-1)).toBeNull();
    driver.stop();
  });
});

describe('alert driver on the desktop', () => {
  let desktop: FakeBridge;
  beforeEach(() => {
    vi.useFakeTimers();
    desktop = fakeBridge();
    desktop.install();
  });
  afterEach(() => {
    desktop.remove();
    vi.useRealTimers();
  });

  const commands = () => desktop.calls.filter((c) => !c.cmd.startsWith('plugin:'));

  it('hands the session to the shell, then wakes its feed; never polls or joins a channel', async () => {
    const backend = fakeClient(session('u1'));
    const driver = start(backend, true);
    await vi.advanceTimersByTimeAsync(0);
    expect(commands()).toEqual([
      {
        cmd: 'set_alert_session',
        args: {
          session: {
            user_id: 'u1',
            access_token: 'access-u1',
            refresh_token: 'refresh-u1',
            expires_at: 1_900_000_000,
            publishable_key: KEY,
            language: 'en',
          },
        },
      },
    ]);
    expect(Object.keys((commands()[0]!.args as { session: object }).session)).toEqual([
      'user_id',
      'access_token',
      'refresh_token',
      'expires_at',
      'publishable_key',
      'language',
    ]);
    await vi.advanceTimersByTimeAsync(200);
    expect(commands().map((c) => c.cmd)).toEqual(['set_alert_session', 'wake_alert_feed']);

    await vi.advanceTimersByTimeAsync(5_000);
    for (let i = 0; i < 3; i += 1) window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(250);
    expect(commands().map((c) => c.cmd)).toEqual([
      'set_alert_session',
      'wake_alert_feed',
      'wake_alert_feed',
    ]);
    expect(backend.raw.channel).not.toHaveBeenCalled();
    expect(backend.raw.rpc).not.toHaveBeenCalled();
    driver.stop();
  });

  it('sends only the newest of two quick hand-offs, and null after sign-out', async () => {
    const backend = fakeClient(null);
    const driver = start(backend, true);
    backend.change(session('u1'));
    backend.change(session('u2'));
    await vi.advanceTimersByTimeAsync(0);
    const sessions = () =>
      commands()
        .filter((c) => c.cmd === 'set_alert_session')
        .map((c) => (c.args as { session: { user_id: string } | null }).session?.user_id ?? null);
    expect(sessions()).toEqual(['u2']);
    backend.change(null);
    await vi.advanceTimersByTimeAsync(0);
    expect(sessions()).toEqual(['u2', null]);
    driver.stop();
  });

  it('takes refreshed tokens and an expired session from the shell', async () => {
    const backend = fakeClient(session('u1'));
    const driver = start(backend, true);
    await vi.advanceTimersByTimeAsync(0);
    desktop.emit('lornav-token-refresh', { access_token: 'new-a', refresh_token: 'new-r' });
    desktop.emit('lornav-token-refresh', { access_token: 42 });
    desktop.emit('lornav-token-refresh', null);
    expect(backend.raw.auth.setSession.mock.calls).toEqual([
      [{ access_token: 'new-a', refresh_token: 'new-r' }],
    ]);
    desktop.emit('lornav-session-expired', null);
    expect(backend.raw.auth.signOut).toHaveBeenCalledWith({ scope: 'local' });

    driver.stop();
    expect(desktop.listeners('lornav-token-refresh')).toBe(0);
    expect(desktop.listeners('lornav-session-expired')).toBe(0);
    const sent = desktop.calls.length;
    window.dispatchEvent(new Event('focus'));
    await vi.advanceTimersByTimeAsync(5_000);
    expect(desktop.calls.length).toBe(sent);
  });

  it('ends subscriptions that complete after the driver stopped', async () => {
    const backend = fakeClient(session('u1'));
    const driver = start(backend, true);
    driver.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(desktop.listeners('lornav-token-refresh')).toBe(0);
    expect(desktop.listeners('lornav-session-expired')).toBe(0);
    expect(commands()).toEqual([]);
  });
});

describe('the join of the alert channel, through the real client library', () => {
  /** A websocket that opens at once and keeps what the library sends. */
  class RecordingSocket {
    static last: RecordingSocket | null = null;
    readonly CONNECTING = 0;
    readonly OPEN = 1;
    readonly CLOSING = 2;
    readonly CLOSED = 3;
    readonly url: string;
    readonly protocol = '';
    readyState = 0;
    binaryType = 'arraybuffer';
    sent: string[] = [];
    onopen: ((event: unknown) => void) | null = null;
    onclose: ((event: unknown) => void) | null = null;
    onerror: ((event: unknown) => void) | null = null;
    onmessage: ((event: unknown) => void) | null = null;
    constructor(url: string | URL) {
      this.url = String(url);
      RecordingSocket.last = this;
      setTimeout(() => {
        this.readyState = 1;
        this.onopen?.({});
      }, 0);
    }
    send(data: unknown) {
      this.sent.push(String(data));
    }
    addEventListener() {}
    removeEventListener() {}
    close() {
      this.readyState = 3;
    }
    /** The connection drops from the far side. */
    drop() {
      this.readyState = 3;
      this.onclose?.({ code: 1006, reason: '' });
    }
  }

  function joins(socket: RecordingSocket): Array<Record<string, unknown>> {
    return socket.sent
      .map((frame) => JSON.parse(frame) as unknown)
      .map((message) =>
        Array.isArray(message)
          ? { event: message[3], payload: message[4] }
          : (message as { event: string; payload: unknown }),
      )
      .filter((message) => message.event === 'phx_join')
      .map((message) => message.payload as Record<string, unknown>);
  }

  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('asks to wait on every join and keeps the subscriptions when a new token is set', async () => {
    const client = createClient('http://127.0.0.1:9', KEY, {
      auth: { persistSession: false, autoRefreshToken: false },
      realtime: { transport: RecordingSocket, reconnectAfterMs: () => 10 },
    });
    const channel = client
      .channel('lornav-alerts:u1')
      .on(
        'postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'lq_notifications', filter: 'user_id=eq.u1' },
        () => undefined,
      );
    waitForSubscriptions(channel);
    channel.subscribe();
    await vi.advanceTimersByTimeAsync(50);
    const first = RecordingSocket.last!;

    await client.realtime.setAuth('token-2');
    first.drop();
    await vi.advanceTimersByTimeAsync(3_000);
    const again = RecordingSocket.last!;
    expect(again).not.toBe(first);

    const sent = [...joins(first), ...joins(again)];
    expect(sent.length).toBeGreaterThanOrEqual(2);
    for (const payload of sent) {
      expect(payload.config).toMatchObject({
        postgres_changes: [
          { event: 'INSERT', schema: 'public', table: 'lq_notifications', filter: 'user_id=eq.u1' },
        ],
        postgres_changes_options: { wait: true },
      });
    }
    expect(sent.at(-1)).toMatchObject({ access_token: 'token-2' });
    await client.removeAllChannels();
  });
});
