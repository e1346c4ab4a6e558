/**
 * Sign-in helpers of the account area: the password limits of each form mode, the Google
 * availability probe and sign-in start, and the sign-out sequence.
 */
import type { BackendClient } from '../shell/backend';

export type AuthMode = 'login' | 'signup' | 'reset' | 'recovery';

export const PASSWORD_MAX = 128;
export const NEW_PASSWORD_MIN = 12;
export const PROBE_TIMEOUT_MS = 5000;

/** Length limits of the password field in a mode (`reset` has no password field). */
export function passwordLimits(mode: AuthMode): { min: number; max: number } {
  return { min: mode === 'login' ? 1 : NEW_PASSWORD_MIN, max: PASSWORD_MAX };
}

/** Whether the typed passwords are within the mode's limits (the confirmation included). */
export function passwordsWithinLimits(mode: AuthMode, password: string, confirm: string): boolean {
  if (mode === 'reset') return true;
  const { min, max } = passwordLimits(mode);
  if (password.length < min || password.length > max) return false;
  if (mode === 'signup' || mode === 'recovery') {
    return confirm.length >= NEW_PASSWORD_MIN && confirm.length <= PASSWORD_MAX;
  }
  return true;
}

export interface GoogleProbeDeps {
  client: BackendClient | null;
  /** Backend project origin as configured (a trailing slash is tolerated). */
  backendOrigin: string;
  publishableKey: string;
  fetch: typeof fetch;
}

function projectOrigin(address: string): string {
  return address.replace(/\/$/, '');
}

/**
 * Asks the backend's auth settings whether Google sign-in is switched on. Goes straight to the
 * network, not through the request limiter, with a 5 s limit; only a boolean `true` counts.
 */
export async function googleSignInAvailable(deps: GoogleProbeDeps): Promise<boolean> {
  if (!deps.client) return false;
  const response = await deps.fetch(`${projectOrigin(deps.backendOrigin)}/auth/v1/settings`, {
    headers: { apikey: deps.publishableKey },
    signal: AbortSignal.timeout(PROBE_TIMEOUT_MS),
  });
  if (!response.ok) throw new Error('google_settings_unavailable');
  const body: unknown = await response.json();
  if (body === null || typeof body !== 'object') return false;
  const external = (body as { external?: unknown }).external;
  if (external === null || typeof external !== 'object') return false;
  return (external as { google?: unknown }).google === true;
}

/** Whether `url` is the project's own authorisation address and nothing else. */
export function isProjectAuthorizeUrl(url: string, backendOrigin: string): boolean {
  try {
    const target = new URL(url);
    const project = new URL(projectOrigin(backendOrigin));
    return target.origin === project.origin && target.pathname === '/auth/v1/authorize';
  } catch {
    return false;
  }
}

export interface GoogleStartDeps extends GoogleProbeDeps {
  desktop: boolean;
  /** Where the provider sends the browser back to. */
  redirectTo: string;
  openNativeSignIn: (url: string) => Promise<void>;
  navigate: (url: string) => void;
}

/**
 * Starts Google sign-in: the system browser on the desktop (the deep link brings the session
 * back), the page itself in a browser. Any address but the project's authorisation endpoint is
 * refused rather than opened.
 */
export async function signInWithGoogle(deps: GoogleStartDeps): Promise<void> {
  const client = deps.client;
  if (!client || !(await googleSignInAvailable(deps))) throw new Error('google_unavailable');
  const { data, error } = await client.auth.signInWithOAuth({
    provider: 'google',
    options: {
      redirectTo: deps.redirectTo,
      skipBrowserRedirect: true,
      queryParams: { prompt: 'select_account' },
    },
  });
  if (error) throw error;
  const url = data?.url;
  if (!url || !isProjectAuthorizeUrl(url, deps.backendOrigin)) {
    throw new Error('google_unavailable');
  }
  if (deps.desktop) await deps.openNativeSignIn(url);
  else deps.navigate(url);
}

export interface SignOutSteps {
  userId: string;
  /** The push revocation of this browser, or null while that module is not part of the build. */
  loadPushRevoker: () => Promise<(() => Promise<unknown>) | null>;
  /** The delivery-evidence clean-up, or null while that module is not part of the build. */
  loadEvidenceClearer: () => Promise<((userId: string) => unknown) | null>;
  signOut: () => Promise<{ error: unknown }>;
}

/**
 * Signs out in a fixed order: this browser's push subscription, the user's unsent delivery
 * evidence, then the session. The first two are best effort; only the backend's sign-out can
 * fail the action.
 */
export async function signOutAccount(steps: SignOutSteps): Promise<void> {
  try {
    const revoke = await steps.loadPushRevoker();
    if (revoke) await revoke();
  } catch {
    // A subscription that cannot be revoked must not keep the user signed in.
  }
  if (steps.userId) {
    try {
      const clear = await steps.loadEvidenceClearer();
      if (clear) await clear(steps.userId);
    } catch {
      // Left-over evidence is keyed by user and harmless to the next one.
    }
  }
  const { error } = await steps.signOut();
  if (error) throw error;
}
