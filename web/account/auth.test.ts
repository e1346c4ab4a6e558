import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  googleSignInAvailable,
  isProjectAuthorizeUrl,
  passwordsWithinLimits,
  signInWithGoogle,
  signOutAccount,
  type AuthMode,
  type GoogleStartDeps,
} from './auth';
import { FakeBackend } from './test-backend';

const ORIGIN = 'http://127.0.0.1:54321';

describe('password limits by mode', () => {
  it.each([
    ['login', 1, true],
    ['login', 128, true],
    ['login', 129, false],
    ['login', 0, false],
    ['signup', 11, false],
    ['signup', 12, true],
    ['signup', 129, false],
    ['recovery', 11, false],
    ['recovery', 128, true],
  ] as Array<[AuthMode, number, boolean]>)('%s with %i characters: %s', (mode, length, ok) => {
    const password = 'p'.repeat(length);
    expect(passwordsWithinLimits(mode, password, password)).toBe(ok);
  });

  it('holds the confirmation to the same limits', () => {
    expect(passwordsWithinLimits('signup', 'p'.repeat(12), 'p'.repeat(11))).toBe(false);
  });
});

function probeDeps(fetch: typeof globalThis.fetch) {
  return {
    client: new FakeBackend().client(),
    backendOrigin: `${ORIGIN}/`,
    publishableKey: 'sb_publishable_key',
    fetch,
  };
}

describe('Google availability probe', () => {
  afterEach(() => vi.useRealTimers());

  it.each([
    [{ external: { google: true } }, true],
    [{ external: { google: 'true' } }, false],
    [{ external: { google: 1 } }, false],
    [{ external: null }, false],
    [[{ external: { google: true } }], false],
    [null, false],
  ])('answers %j with %s', async (body, expected) => {
    const fetch = vi.fn(async () => Response.json(body));
    await expect(googleSignInAvailable(probeDeps(fetch))).resolves.toBe(expected);
  });

  it('asks the settings with the key, past the trailing slash of the address', async () => {
    const fetch = vi.fn(async () => Response.json({ external: { google: true } }));
    await googleSignInAvailable(probeDeps(fetch));
    const [url, init] = fetch.mock.calls[0] as unknown as [string, RequestInit];
    expect(url).toBe(`${ORIGIN}/auth/v1/settings`);
    expect(init.headers).toEqual({ apikey: 'sb_publishable_key' });
  });

  it('fails with google_settings_unavailable on a refusal', async () => {
    const fetch = vi.fn(async () => new Response('{}', { status: 503 }));
    await expect(googleSignInAvailable(probeDeps(fetch))).rejects.toThrow(
      'google_settings_unavailable',
    );
  });

  it('gives up after 5 seconds', async () => {
    vi.useFakeTimers();
    const fetch = vi.fn(
      (_url: unknown, init?: RequestInit) =>
        new Promise<Response>((_resolve, reject) => {
          init?.signal?.addEventListener('abort', () => reject(init.signal?.reason));
        }),
    );
    const probe = googleSignInAvailable(probeDeps(fetch as typeof globalThis.fetch));
    const outcome = probe.then(
      () => 'answered',
      () => 'failed',
    );
    await vi.advanceTimersByTimeAsync(4999);
    expect(fetch.mock.calls[0]![1]!.signal!.aborted).toBe(false);
    await vi.advanceTimersByTimeAsync(1);
    await expect(outcome).resolves.toBe('failed');
  });

  it('is off without a backend client', async () => {
    const fetch = vi.fn();
    await expect(googleSignInAvailable({ ...probeDeps(fetch), client: null })).resolves.toBe(false);
    expect(fetch).not.toHaveBeenCalled();
  });
});

describe('Google sign-in start', () => {
  it.each([
    [`${ORIGIN}/auth/v1/authorize?provider=google`, true],
    [`${ORIGIN}/auth/v1/authorize/`, false],
    [`${ORIGIN}/auth/v1/authorizer`, false],
    ['http://127.0.0.1:54322/auth/v1/authorize', false],
    ['https://127.0.0.1:54321/auth/v1/authorize', false],
    ['http://evil.example/auth/v1/authorize', false],
    ['not an address', false],
  ])('%s is the project authorisation address: %s', (url, expected) => {
    expect(isProjectAuthorizeUrl(url, `${ORIGIN}/`)).toBe(expected);
  });

  function startDeps(url: string | null, desktop: boolean) {
    const backend = new FakeBackend();
    backend.auth.signInWithOAuth = async () => ({ data: { url }, error: null });
    const deps: GoogleStartDeps = {
      ...probeDeps(async () => Response.json({ external: { google: true } })),
      client: backend.client(),
      desktop,
      redirectTo: 'lornavi-transport://auth',
      openNativeSignIn: vi.fn(async () => undefined),
      navigate: vi.fn(),
    };
    return { backend, deps };
  }

  it('opens the system browser on the desktop and asks for the account choice', async () => {
    const url = `${ORIGIN}/auth/v1/authorize?provider=google`;
    const { backend, deps } = startDeps(url, true);
    await signInWithGoogle(deps);
    expect(deps.openNativeSignIn).toHaveBeenCalledWith(url);
    expect(deps.navigate).not.toHaveBeenCalled();
    expect(backend.argsOf('signInWithOAuth')).toEqual([
      {
        provider: 'google',
        options: {
          redirectTo: 'lornavi-transport://auth',
          skipBrowserRedirect: true,
          queryParams: { prompt: 'select_account' },
        },
      },
    ]);
  });

  it.each([null, 'https://accounts.example/auth/v1/authorize'])(
    'never opens the answer %s',
    async (url) => {
      const { deps } = startDeps(url, false);
      await expect(signInWithGoogle(deps)).rejects.toThrow('google_unavailable');
      expect(deps.navigate).not.toHaveBeenCalled();
    },
  );

  it('does not ask for an address while Google is switched off', async () => {
    const { backend, deps } = startDeps(`${ORIGIN}/auth/v1/authorize`, false);
    deps.fetch = async () => Response.json({ external: { google: false } });
    await expect(signInWithGoogle(deps)).rejects.toThrow('google_unavailable');
    expect(backend.names('auth')).toEqual([]);
  });
});

describe('sign-out sequence', () => {
  it('skips steps whose modules are not built without waiting on them', async () => {
    const signOut = vi.fn(async () => ({ error: null }));
    await signOutAccount({
      userId: 'u1',
      loadPushRevoker: async () => null,
      loadEvidenceClearer: async () => null,
      signOut,
    });
    expect(signOut).toHaveBeenCalledTimes(1);
  });

  it('clears no evidence without a user and still signs out', async () => {
    const clear = vi.fn();
    const signOut = vi.fn(async () => ({ error: null }));
    await signOutAccount({
      userId: '',
      loadPushRevoker: () => Promise.reject(new Error('chunk failed')),
      loadEvidenceClearer: async () => clear,
      signOut,
    });
    expect(clear).not.toHaveBeenCalled();
    expect(signOut).toHaveBeenCalledTimes(1);
  });
});
