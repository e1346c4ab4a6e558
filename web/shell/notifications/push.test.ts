import { webcrypto } from 'node:crypto';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  PUSH_INVALID_KEY,
  PUSH_NOT_ALLOWED,
  PUSH_NOT_SUPPORTED,
  PUSH_TIMED_OUT,
  SUBSCRIBE_LIMIT_MS,
  createPushClient,
  decodeServerKey,
  type PushEnvironment,
} from './push';

const ORIGIN = 'https://lornavi.test';
// A base64url key with both of the alphabet's own characters (`-` and `_`).
const SERVER_KEY = 'BPz-_w';

interface FakeSubscription {
  endpoint: string;
  toJSON(): unknown;
  unsubscribe: ReturnType<typeof vi.fn>;
}

/** A browser with a service-worker container whose push manager records what it is asked. */
function fakeBrowser(
  options: {
    existing?: boolean;
    subscribe?: () => Promise<void>;
    lookup?: () => Promise<void>;
    env?: Partial<PushEnvironment>;
  } = {},
) {
  const log: string[] = [];
  let made = 0;
  const makeSubscription = (): FakeSubscription => {
    made += 1;
    const endpoint = `https://push.example/device-${made}`;
    return {
      endpoint,
      toJSON: () => ({ endpoint, expirationTime: null, keys: { p256dh: 'p', auth: 'a' } }),
      unsubscribe: vi.fn(async () => {
        log.push(`browser unsubscribe ${endpoint}`);
        return true;
      }),
    };
  };
  let subscription: FakeSubscription | null = options.existing ? makeSubscription() : null;
  const pushManager = {
    getSubscription: vi.fn(async () => subscription),
    subscribe: vi.fn(async (_options: PushSubscriptionOptionsInit) => {
      await options.subscribe?.();
      subscription = makeSubscription();
      log.push(`browser subscribe ${subscription.endpoint}`);
      return subscription;
    }),
  };
  const registration = { scope: `${ORIGIN}/`, pushManager };
  const container = {
    register: vi.fn(async (url: string, init: RegistrationOptions) => {
      log.push(`register ${url} ${init.scope}`);
      return registration;
    }),
    ready: Promise.resolve(registration),
    getRegistration: vi.fn(async () => {
      await options.lookup?.();
      return registration;
    }),
  };
  const rpc = vi.fn(async (name: string, params: Record<string, unknown>) => {
    log.push(`${name} ${JSON.stringify(params)}`);
    return null;
  });
  const env: PushEnvironment = {
    desktop: () => false,
    secureContext: () => true,
    serviceWorker: () => container as unknown as ServiceWorkerContainer,
    hasPushManager: () => true,
    requestPermission: vi.fn(async () => 'granted' as NotificationPermission),
    origin: () => ORIGIN,
    callRpc: rpc,
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    ...options.env,
  };
  return {
    log,
    rpc,
    pushManager,
    container,
    env,
    client: createPushClient(env),
    current: () => subscription,
  };
}

afterEach(() => vi.useRealTimers());

describe('web push support', () => {
  it.each<[string, Partial<PushEnvironment>, boolean]>([
    ['a secure browser page with workers, push and notifications', {}, true],
    ['the desktop shell', { desktop: () => true }, false],
    ['a page that is not a secure context', { secureContext: () => false }, false],
    ['a browser without service workers', { serviceWorker: () => undefined }, false],
    ['a browser without the push manager', { hasPushManager: () => false }, false],
    ['a browser without notifications', { requestPermission: undefined }, false],
  ])('%s: %s', async (_case, env, supported) => {
    const browser = fakeBrowser({ env });
    expect(browser.client.webPushSupported()).toBe(supported);
    if (!supported) {
      await expect(browser.client.subscribeBrowserPush('en', SERVER_KEY)).rejects.toThrow(
        PUSH_NOT_SUPPORTED,
      );
      expect(browser.log).toEqual([]);
      expect(await browser.client.browserPushActive()).toBe(false);
    }
  });

  it('names the worker at the root of the page origin', () => {
    expect(fakeBrowser().client.serviceWorkerUrl()).toBe(`${ORIGIN}/lornav-sw.js`);
  });
});

describe('decodeServerKey', () => {
  it('reads a real P-256 public key written in base64url', async () => {
    const pair = await webcrypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, [
      'deriveBits',
    ]);
    const raw = new Uint8Array(await webcrypto.subtle.exportKey('raw', pair.publicKey));
    const key = Buffer.from(raw).toString('base64url');
    expect(Array.from(decodeServerKey(key))).toEqual(Array.from(raw));
    expect(raw).toHaveLength(65);
  });

  it('maps the url-safe alphabet back to the standard one', () => {
    // 0x3c 0xff 0xbf: standard base64 "PP+/" is "PP-_" in base64url.
    expect(Array.from(decodeServerKey('PP-_'))).toEqual([0x3c, 0xff, 0xbf]);
    expect(Array.from(decodeServerKey('PP-_AQ'))).toEqual([0x3c, 0xff, 0xbf, 0x01]);
  });

  it.each(['', '   ', 'not a key!', 'a.b', 'A'])('refuses %j', (key) => {
    expect(() => decodeServerKey(key)).toThrow(PUSH_INVALID_KEY);
  });
});

describe('subscribeBrowserPush', () => {
  it('registers the worker, subscribes for visible notifications and records the device', async () => {
    const browser = fakeBrowser();
    await browser.client.subscribeBrowserPush('de', SERVER_KEY);
    const endpoint = 'https://push.example/device-1';
    expect(browser.log).toEqual([
      `register ${ORIGIN}/lornav-sw.js /`,
      `browser subscribe ${endpoint}`,
      `lq_push_subscribe ${JSON.stringify({
        p_subscription: { endpoint, expirationTime: null, keys: { p256dh: 'p', auth: 'a' } },
        p_language: 'de',
      })}`,
    ]);
    const [options] = browser.pushManager.subscribe.mock.calls[0]!;
    expect(options.userVisibleOnly).toBe(true);
    expect(Array.from(options.applicationServerKey as Uint8Array)).toEqual(
      Array.from(Buffer.from(SERVER_KEY, 'base64url')),
    );
  });

  it('reuses the subscription the browser already has', async () => {
    const browser = fakeBrowser({ existing: true });
    await browser.client.subscribeBrowserPush('sr', SERVER_KEY);
    expect(browser.pushManager.subscribe).not.toHaveBeenCalled();
    expect(browser.rpc).toHaveBeenCalledWith(
      'lq_push_subscribe',
      expect.objectContaining({ p_language: 'sr' }),
    );
    expect(browser.current()?.unsubscribe).not.toHaveBeenCalled();
  });

  it.each<NotificationPermission>(['denied', 'default'])(
    'stops before registering when permission is %s',
    async (permission) => {
      const browser = fakeBrowser({ env: { requestPermission: async () => permission } });
      await expect(browser.client.subscribeBrowserPush('en', SERVER_KEY)).rejects.toThrow(
        PUSH_NOT_ALLOWED,
      );
      expect(browser.log).toEqual([]);
    },
  );

  it('undoes the browser subscription when the backend refuses it, and passes the refusal on', async () => {
    const browser = fakeBrowser();
    const refusal = { code: '22023', message: 'push_endpoint_invalid' };
    browser.rpc.mockImplementation(async (name: string) => {
      browser.log.push(name);
      throw refusal;
    });
    await expect(browser.client.subscribeBrowserPush('en', SERVER_KEY)).rejects.toBe(refusal);
    expect(browser.log.slice(-2)).toEqual([
      'lq_push_subscribe',
      'browser unsubscribe https://push.example/device-1',
    ]);
  });

  it('still reports the backend refusal when undoing in the browser fails too', async () => {
    const browser = fakeBrowser({ existing: true });
    browser.current()!.unsubscribe.mockRejectedValue(new Error('browser said no'));
    browser.rpc.mockRejectedValue(new Error('backend said no'));
    await expect(browser.client.subscribeBrowserPush('en', SERVER_KEY)).rejects.toThrow(
      'backend said no',
    );
  });

  it('fails after the time limit when the browser never answers, and undoes a late answer', async () => {
    vi.useFakeTimers();
    let answer: () => void = () => undefined;
    const browser = fakeBrowser({
      subscribe: () => new Promise<void>((resolve) => (answer = resolve)),
    });
    const outcome = browser.client.subscribeBrowserPush('en', SERVER_KEY);
    const settled = vi.fn();
    outcome.then(settled, settled);
    await vi.advanceTimersByTimeAsync(SUBSCRIBE_LIMIT_MS - 1);
    expect(settled).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).rejects.toThrow(PUSH_TIMED_OUT);

    answer();
    await vi.waitFor(() => expect(browser.current()?.unsubscribe).toHaveBeenCalled());
    expect(browser.rpc).not.toHaveBeenCalled();
  });
});

describe('revokeBrowserPush', () => {
  it('tells the backend first, then unsubscribes in the browser', async () => {
    const browser = fakeBrowser({ existing: true });
    await browser.client.revokeBrowserPush();
    expect(browser.log).toEqual([
      `lq_push_unsubscribe ${JSON.stringify({ p_endpoint: 'https://push.example/device-1' })}`,
      'browser unsubscribe https://push.example/device-1',
    ]);
    expect(browser.container.getRegistration).toHaveBeenCalledWith(`${ORIGIN}/lornav-sw.js`);
  });

  it('unsubscribes in the browser even when the backend fails, then passes the failure on', async () => {
    const browser = fakeBrowser({ existing: true });
    browser.rpc.mockRejectedValue(new Error('offline'));
    await expect(browser.client.revokeBrowserPush()).rejects.toThrow('offline');
    expect(browser.current()!.unsubscribe).toHaveBeenCalled();
  });

  it.each<[string, Parameters<typeof fakeBrowser>[0]]>([
    ['no subscription', {}],
    ['no service workers at all', { existing: true, env: { serviceWorker: () => undefined } }],
    [
      'the desktop, whose worker lookup throws',
      {
        existing: true,
        env: { desktop: () => true },
        lookup: () => Promise.reject(new DOMException('no workers here', 'SecurityError')),
      },
    ],
  ])('has nothing to revoke with %s', async (_case, options) => {
    const browser = fakeBrowser(options);
    await expect(browser.client.revokeBrowserPush()).resolves.toBeUndefined();
    expect(browser.log).toEqual([]);
  });

  it('passes a failed worker lookup on in a browser', async () => {
    const browser = fakeBrowser({
      existing: true,
      lookup: () => Promise.reject(new Error('lookup failed')),
    });
    await expect(browser.client.revokeBrowserPush()).rejects.toThrow('lookup failed');
  });
});

describe('browserPushActive', () => {
  it('follows the subscription of the registered worker', async () => {
    const browser = fakeBrowser();
    expect(await browser.client.browserPushActive()).toBe(false);
    await browser.client.subscribeBrowserPush('en', SERVER_KEY);
    expect(await browser.client.browserPushActive()).toBe(true);
    await browser.client.revokeBrowserPush();
    browser.pushManager.getSubscription.mockResolvedValue(null);
    expect(await browser.client.browserPushActive()).toBe(false);
  });
});
