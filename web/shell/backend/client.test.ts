import { describe, expect, it, vi } from 'vitest';
import {
  acceptBackendConfig,
  authRedirectUrl,
  backendClient,
  callRpc,
  createBackendClient,
  isPermanentBackendError,
  TOKEN_RENEWAL_MARGIN_MS,
} from './client';

const KEY = `sb_publishable_${'a1_B'.repeat(7)}xyz`;

describe('acceptBackendConfig', () => {
  it.each([
    ['https://abc-123.supabase.co', KEY, false, 'https://abc-123.supabase.co'],
    ['HTTPS://ABC.SUPABASE.CO/', KEY, false, 'HTTPS://ABC.SUPABASE.CO'],
    ['https://abc.supabase.co//', KEY, false, null],
    ['https://abc.supabase.co/rest', KEY, false, null],
    ['https://a.b.supabase.co', KEY, false, null],
    ['http://abc.supabase.co', KEY, false, null],
    ['https://abc.supabase.com', KEY, false, null],
    ['https://abc.supabase.co', KEY.slice(0, -1), false, null],
    ['https://abc.supabase.co', `${KEY}x`, false, null],
    ['https://abc.supabase.co', KEY.replace('sb_publishable_', 'sb_secret_xxxxx'), false, null],
    ['http://127.0.0.1:54321', KEY, false, null],
    ['http://127.0.0.1:54321', KEY, true, 'http://127.0.0.1:54321'],
    ['http://localhost:54321/', KEY, true, 'http://localhost:54321'],
    ['http://10.0.0.5:54321', KEY, true, null],
    ['http://127.0.0.1:54321/rest/v1', KEY, true, null],
    ['http://127.0.0.1', KEY, true, null],
    ['', '', true, null],
  ])('%j with local profile %s', (origin, key, localProfile, expected) => {
    const accepted = acceptBackendConfig({
      backendOrigin: origin,
      publishableKey: key,
      localProfile,
    });
    expect(accepted?.origin ?? null).toBe(expected);
  });

  it('leaves the page without a backend when nothing is configured', async () => {
    expect(backendClient).toBeNull();
    await expect(callRpc('lq_alert_feed')).rejects.toThrow('cloud_not_connected');
  });
});

describe('backend client', () => {
  function client(fetchImpl: typeof fetch, desktop = false) {
    return createBackendClient(
      { origin: 'http://127.0.0.1:54321', key: KEY },
      { desktop, fetch: fetchImpl },
    );
  }

  it('sends function calls through the given fetch and returns data or throws the error as is', async () => {
    const fake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (url.endsWith('/rpc/lq_ok')) {
        expect(init?.method).toBe('POST');
        expect(JSON.parse(String(init?.body))).toEqual({ p_id: 'a' });
        return Response.json([{ id: 'x' }]);
      }
      return Response.json(
        { code: '23505', message: 'duplicate key', details: null, hint: null },
        { status: 409 },
      );
    });
    const backend = client(fake);
    await expect(callRpc('lq_ok', { p_id: 'a' }, backend)).resolves.toEqual([{ id: 'x' }]);
    const error = await callRpc('lq_fails', {}, backend).catch((e: unknown) => e);
    expect(error).toMatchObject({ code: '23505', message: 'duplicate key' });
    expect(isPermanentBackendError(error)).toBe(true);
    expect(fake.mock.calls.map(([input]) => String(input))).toEqual([
      'http://127.0.0.1:54321/rest/v1/rpc/lq_ok',
      'http://127.0.0.1:54321/rest/v1/rpc/lq_fails',
    ]);
  });

  it('leaves retries of table reads to the limited fetch', async () => {
    const fake = vi.fn(async () => new Response('busy', { status: 503 }));
    const { error } = await client(fake).from('lq_anything').select('*');
    expect(error).not.toBeNull();
    expect(fake).toHaveBeenCalledTimes(1);
  });

  it('sends the announced token until near its expiry, then the renewed one, then the key', async () => {
    localStorage.clear();
    const issued = { at: Date.now(), count: 0 };
    const session = () => {
      issued.count += 1;
      return {
        access_token: `token-${issued.count}`,
        refresh_token: `refresh-${issued.count}`,
        token_type: 'bearer',
        expires_in: 3600,
        expires_at: Math.floor(issued.at / 1000) + 3600,
        user: { id: 'u1', aud: 'authenticated', email: 'ana@example.com' },
      };
    };
    const sent: string[] = [];
    const fake = vi.fn(async (input: RequestInfo | URL, init?: RequestInit) => {
      const url = String(input);
      if (url.includes('/auth/v1/token')) return Response.json(session());
      if (url.includes('/auth/v1/logout')) return new Response(null, { status: 204 });
      sent.push(new Headers(init?.headers).get('Authorization') ?? '');
      return Response.json([]);
    });
    const backend = client(fake);
    const read = () => backend.from('lq_anything').select('*');
    const now = vi.spyOn(Date, 'now');
    try {
      await backend.auth.signInWithPassword({ email: 'ana@example.com', password: 'x' });
      // A burst of reads does not read and parse the stored session once per request.
      const sessionReads = vi.spyOn(backend.auth, 'getSession');
      await Promise.all([read(), read()]);
      expect(sessionReads).not.toHaveBeenCalled();
      sessionReads.mockRestore();
      await backend.auth.refreshSession();
      await read();
      // Inside the renewal margin the token is renewed before it is sent.
      now.mockReturnValue(issued.at + 3600_000 - TOKEN_RENEWAL_MARGIN_MS + 1_000);
      await read();
      now.mockRestore();
      await backend.auth.signOut();
      await read();
    } finally {
      now.mockRestore();
    }
    expect(sent).toEqual([
      'Bearer token-1',
      'Bearer token-1',
      'Bearer token-2',
      'Bearer token-3',
      `Bearer ${KEY}`,
    ]);
  });

  it('hands a read to fetch in the call that starts it while the announced token is held', async () => {
    localStorage.clear();
    const fake = vi.fn(async (input: RequestInfo | URL, _init?: RequestInit) => {
      if (!String(input).includes('/auth/v1/token')) return Response.json([]);
      return Response.json({
        access_token: 'token-1',
        refresh_token: 'refresh-1',
        token_type: 'bearer',
        expires_in: 3600,
        expires_at: Math.floor(Date.now() / 1000) + 3600,
        user: { id: 'u1', aud: 'authenticated', email: 'ana@example.com' },
      });
    });
    const backend = client(fake);
    await backend.auth.signInWithPassword({ email: 'ana@example.com', password: 'x' });
    fake.mockClear();
    const answered = new Promise((resolve) => {
      void backend.from('lq_anything').select('*').then(resolve);
    });
    expect(fake).toHaveBeenCalledTimes(1);
    const headers = new Headers(fake.mock.calls[0]?.[1]?.headers);
    expect([headers.get('apikey'), headers.get('Authorization')]).toEqual([KEY, 'Bearer token-1']);
    await expect(answered).resolves.toMatchObject({ data: [], error: null });
  });

  it('keeps the session under lornav-cloud-auth with PKCE, refreshing only in a browser', () => {
    const fake = vi.fn(async () => Response.json({}));
    const settings = (desktop: boolean) => {
      const auth = client(fake, desktop).auth as unknown as Record<string, unknown>;
      return [auth.storageKey, auth.flowType, auth.persistSession, auth.autoRefreshToken];
    };
    expect(settings(false)).toEqual(['lornav-cloud-auth', 'pkce', true, true]);
    expect(settings(true)).toEqual(['lornav-cloud-auth', 'pkce', true, false]);
  });
});

describe('isPermanentBackendError', () => {
  it.each([
    [{ code: 'P0001' }, true],
    [{ code: '22P02' }, true],
    [{ code: '23505' }, true],
    [{ code: '42501' }, true],
    [{ code: 'PGRST116' }, false],
    [{ code: '40001' }, false],
    [{ code: '42P01' }, false],
    [{ code: '2250' }, false],
    [{ code: '225000' }, false],
    [{ code: 'p0001' }, false],
    [{ code: 23505 }, true],
    [{ message: 'Failed to fetch' }, false],
    [new Error('request_queue_full'), false],
    [new DOMException('aborted', 'AbortError'), false],
    [null, false],
    [undefined, false],
    ['23505', false],
  ])('%j → %s', (error, expected) => {
    expect(isPermanentBackendError(error)).toBe(expected);
  });
});

describe('authRedirectUrl', () => {
  it('keeps origin and path and nothing else', () => {
    const page = { origin: 'https://app.example', pathname: '/index.html' };
    expect(authRedirectUrl('recovery', page)).toBe('https://app.example/index.html?auth=recovery');
    expect(authRedirectUrl(undefined, page)).toBe('https://app.example/index.html?auth=callback');
  });
});
