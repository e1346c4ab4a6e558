/**
 * The one backend client of the page, the database-function helper, the return address of
 * e-mail and sign-in links and the rule that separates permanent from transient backend errors.
 * This module is loaded only after the desktop activity tracker has wrapped `fetch`.
 */
import { SupabaseClient, type SupabaseClientOptions } from '@supabase/supabase-js';
import { AUTH_STORAGE_KEY, PAGE_CONFIG, type PageConfig } from '../config';
import { createLimitedFetch } from './limiter';
import { isNativeDesktop } from '../desktop/platform';

export const CLOUD_NOT_CONNECTED = 'cloud_not_connected';

const HOSTED_ORIGIN = /^https:\/\/[a-z0-9-]+\.supabase\.co\/?$/i;
const PUBLISHABLE_KEY = /^sb_publishable_[A-Za-z0-9_]{31}$/;
const LOOPBACK_ORIGIN = /^http:\/\/(127\.0\.0\.1|localhost|\[::1\]):\d{1,5}\/?$/;

export interface BackendTarget {
  /** Origin without a trailing slash. */
  origin: string;
  key: string;
}

/**
 * The origin and key the client may use, or null when the configuration does not describe a
 * backend: a hosted project origin, or in the local profile the configured loopback origin.
 */
export function acceptBackendConfig(
  config: Pick<PageConfig, 'backendOrigin' | 'publishableKey' | 'localProfile'>,
): BackendTarget | null {
  const { backendOrigin: origin, publishableKey: key } = config;
  if (!PUBLISHABLE_KEY.test(key)) return null;
  const hosted = HOSTED_ORIGIN.test(origin);
  const local = config.localProfile && LOOPBACK_ORIGIN.test(origin);
  if (!hosted && !local) return null;
  return { origin: origin.replace(/\/$/, ''), key };
}

/**
 * How long before its expiry an access token is no longer sent as it is: the auth client renews
 * a session inside this margin when it is read, so such requests take its path.
 */
export const TOKEN_RENEWAL_MARGIN_MS = 90_000;

interface HeldToken {
  token: string;
  /** Milliseconds since the epoch after which the session is read again. */
  until: number;
}

/**
 * The page's backend client; the database client's own retries are off (the fetch retries).
 *
 * Every request needs the session's access token. The auth client reads the whole session from
 * storage and parses it for each one, which a page's burst of parallel reads pays once per
 * read; this client keeps the token that the auth events announce and sends it while it is far
 * from expiry. Near expiry, or without a session, it asks the auth client, which renews.
 */
class PageBackendClient extends SupabaseClient {
  private held_: HeldToken | null = null;

  constructor(url: string, key: string, options: SupabaseClientOptions<'public'>) {
    super(url, key, options);
    this.rest.retry = false;
    // Database requests get their headers at once while a token is held, so a read is handed
    // to the browser in the same step that starts it; otherwise the library's own path reads
    // (and renews) the session first.
    const readingSession = this.rest.fetch ?? fetch;
    const send = options.global?.fetch ?? fetch;
    this.rest.fetch = (input, init) => {
      const held = this.held_;
      if (!held || Date.now() >= held.until) return readingSession(input, init);
      const headers = new Headers(init?.headers);
      if (!headers.has('apikey')) headers.set('apikey', key);
      if (!headers.has('Authorization')) headers.set('Authorization', `Bearer ${held.token}`);
      return send(input, { ...init, headers });
    };
    this.auth.onAuthStateChange((_event, session) => {
      this.held_ =
        session?.access_token && session.expires_at
          ? {
              token: session.access_token,
              until: session.expires_at * 1000 - TOKEN_RENEWAL_MARGIN_MS,
            }
          : null;
    });
  }

  /** Replaces the library's token read (called for every request). */
  protected async accessTokenForRequest(): Promise<string | null> {
    const held = this.held_;
    if (held && Date.now() < held.until) return held.token;
    const { data } = await this.auth.getSession();
    return data.session?.access_token ?? this.supabaseKey;
  }
}

// The library binds its token read while the base constructor runs, before this class's
// constructor body; the replacement is found through the prototype, and reads `held_` only
// when a request is made.
Object.defineProperty(PageBackendClient.prototype, '_getAccessToken', {
  value(this: PageBackendClient) {
    return this.accessTokenForRequest();
  },
});

export type BackendClient = SupabaseClient;

export function createBackendClient(
  target: BackendTarget,
  options: { desktop: boolean; fetch: typeof fetch },
): BackendClient {
  return new PageBackendClient(target.origin, target.key, {
    global: { fetch: options.fetch },
    auth: {
      flowType: 'pkce',
      persistSession: true,
      storageKey: AUTH_STORAGE_KEY,
      detectSessionInUrl: true,
      // On the desktop the shell refreshes the tokens and hands them back.
      autoRefreshToken: !options.desktop,
    },
  });
}

function pageClient(): BackendClient | null {
  const target = acceptBackendConfig(PAGE_CONFIG);
  if (!target) return null;
  return createBackendClient(target, { desktop: isNativeDesktop(), fetch: createLimitedFetch() });
}

export const backendClient: BackendClient | null = pageClient();

/** The publishable key the pages hold ("" without a backend). */
export const publishableKey: string = backendClient ? PAGE_CONFIG.publishableKey : '';

/** Calls a database function with named arguments; throws the backend's error unchanged. */
export async function callRpc<T = unknown>(
  name: string,
  params: Record<string, unknown> = {},
  client: BackendClient | null = backendClient,
): Promise<T> {
  if (!client) throw new Error(CLOUD_NOT_CONNECTED);
  const { data, error } = await client.rpc(name, params);
  if (error) throw error;
  return data as T;
}

/** Return address of e-mail and sign-in links: origin and path with only `auth`. */
export function authRedirectUrl(
  kind: 'callback' | 'recovery' = 'callback',
  location: Pick<Location, 'origin' | 'pathname'> = window.location,
): string {
  return `${location.origin}${location.pathname}?auth=${kind}`;
}

const PERMANENT_CODE = /^(P0001|22...|23...|42501)$/;

/**
 * Raised by a backend function, a data exception, an integrity violation or a refused
 * privilege: sending the same request again cannot succeed.
 */
export function isPermanentBackendError(error: unknown): boolean {
  if (error === null || typeof error !== 'object') return false;
  return PERMANENT_CODE.test(String((error as { code?: unknown }).code));
}
