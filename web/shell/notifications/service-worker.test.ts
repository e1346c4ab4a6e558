// The service worker (web/static/lornav-sw.js) run in a fake worker scope.
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { describe, expect, it, vi } from 'vitest';
import { OPEN_INBOX_MESSAGE } from './worker-messages';

const SCOPE = 'https://lornavi.test/';
const INBOX = `${SCOPE}#/account/notifications`;
const FALLBACK = 'Novo obaveštenje · New notification · Neue Benachrichtigung';
const source = readFileSync(join(dirname(__filename), '../../static/lornav-sw.js'), 'utf8');

interface FakeWindow {
  url: string;
  navigate: ReturnType<typeof vi.fn>;
  focus: ReturnType<typeof vi.fn>;
  postMessage: ReturnType<typeof vi.fn>;
}

function fakeWindow(url: string, behaviour: { navigate?: 'fails'; focus?: 'fails' } = {}) {
  const tab: FakeWindow = {
    url,
    navigate: vi.fn(async () => {
      if (behaviour.navigate === 'fails') throw new TypeError('not controlled by this worker');
      return tab;
    }),
    focus: vi.fn(async () => {
      if (behaviour.focus === 'fails') throw new DOMException('not allowed', 'InvalidAccessError');
      return tab;
    }),
    postMessage: vi.fn(),
  };
  return tab;
}

function startWorker(windows: FakeWindow[] = []) {
  const listeners = new Map<string, (event: unknown) => void>();
  const registration = { scope: SCOPE, showNotification: vi.fn(async () => undefined) };
  const clients = {
    claim: vi.fn(async () => undefined),
    matchAll: vi.fn(async () => windows),
    openWindow: vi.fn(async () => null),
  };
  const scope = {
    registration,
    clients,
    skipWaiting: vi.fn(async () => undefined),
    addEventListener: (type: string, listener: (event: unknown) => void) =>
      listeners.set(type, listener),
  };
  new Function('self', source)(scope);

  /** Dispatches an event and resolves when what it waits for has settled. */
  async function dispatch(type: string, fields: Record<string, unknown> = {}) {
    const waited: Promise<unknown>[] = [];
    listeners.get(type)!({
      ...fields,
      waitUntil: (promise: Promise<unknown>) => waited.push(promise),
    });
    expect(waited).toHaveLength(1);
    await waited[0];
  }
  return { listeners, registration, clients, scope, dispatch };
}

function pushData(text: string | null) {
  if (text === null) return null;
  return { json: () => JSON.parse(text) as unknown, text: () => text };
}

describe('service worker life', () => {
  it('handles only installation, activation, push and clicks: no fetch, no cache', () => {
    expect([...startWorker().listeners.keys()].sort()).toEqual([
      'activate',
      'install',
      'notificationclick',
      'push',
    ]);
  });

  it('takes control of the open tabs when it activates', async () => {
    const worker = startWorker();
    await worker.dispatch('activate');
    expect(worker.clients.claim).toHaveBeenCalledTimes(1);
  });
});

describe('push messages', () => {
  const long = 'Ž'.repeat(200);
  it.each<[string, string | null, string, boolean]>([
    ['a kind text', '{"body":"Nova privatna ponuda"}', 'Nova privatna ponuda', false],
    ['sound off', '{"body":"New job assigned","silent":true}', 'New job assigned', true],
    ['a silent flag that is not true', '{"body":"x","silent":"true"}', 'x', false],
    ['no data', null, FALLBACK, false],
    ['data that is no JSON', '{"body":', FALLBACK, false],
    ['a numeric body', '{"body":42}', FALLBACK, false],
    ['a JSON array', '["body"]', FALLBACK, false],
    ['JSON null', 'null', FALLBACK, false],
    ['a 200-character body', JSON.stringify({ body: long }), long.slice(0, 140), false],
  ])('%s', async (_case, data, body, silent) => {
    const worker = startWorker();
    await worker.dispatch('push', { data: pushData(data) });
    expect(worker.registration.showNotification).toHaveBeenCalledWith('Lornavi', {
      body,
      tag: 'lornav-account-update',
      renotify: true,
      silent,
      icon: `${SCOPE}push-icon-256.png`,
      data: { url: INBOX },
    });
  });

  it('cuts a long body by characters, never inside one', async () => {
    const worker = startWorker();
    const text = `${'a'.repeat(139)}😀😀`;
    await worker.dispatch('push', { data: pushData(JSON.stringify({ body: text })) });
    const [, options] = worker.registration.showNotification.mock.calls[0] as unknown as [
      string,
      { body: string },
    ];
    expect(options.body).toBe(`${'a'.repeat(139)}😀`);
  });
});

describe('notification clicks', () => {
  async function click(windows: FakeWindow[]) {
    const worker = startWorker(windows);
    const notification = { close: vi.fn() };
    await worker.dispatch('notificationclick', { notification });
    expect(notification.close).toHaveBeenCalled();
    expect(worker.clients.matchAll).toHaveBeenCalledWith({
      type: 'window',
      includeUncontrolled: true,
    });
    return worker;
  }

  it('moves the first tab of the site to the inbox and focuses it', async () => {
    const other = fakeWindow('https://elsewhere.test/');
    const first = fakeWindow(`${SCOPE}#/account/exchange`);
    const second = fakeWindow(`${SCOPE}#/workspace`);
    const worker = await click([other, first, second]);
    expect(first.navigate).toHaveBeenCalledWith(INBOX);
    expect(first.focus).toHaveBeenCalled();
    expect(second.navigate).not.toHaveBeenCalled();
    expect(other.navigate).not.toHaveBeenCalled();
    expect(worker.clients.openWindow).not.toHaveBeenCalled();
  });

  it('focuses a tab it does not control and asks it to show the inbox', async () => {
    const tab = fakeWindow(`${SCOPE}#/account/exchange`, { navigate: 'fails' });
    const worker = await click([tab]);
    expect(tab.focus).toHaveBeenCalled();
    expect(tab.postMessage).toHaveBeenCalledWith({ type: OPEN_INBOX_MESSAGE, url: INBOX });
    expect(worker.clients.openWindow).not.toHaveBeenCalled();
  });

  it.each<[string, () => FakeWindow[]]>([
    ['no tab is open', () => []],
    ['only other sites are open', () => [fakeWindow('https://elsewhere.test/lornavi')]],
    [
      'the tab can be neither moved nor focused',
      () => [fakeWindow(SCOPE, { navigate: 'fails', focus: 'fails' })],
    ],
  ])('opens a window on the inbox when %s', async (_case, windows) => {
    const worker = await click(windows());
    expect(worker.clients.openWindow).toHaveBeenCalledWith(INBOX);
  });
});
