/**
 * Desktop paths of sign-in and external links. Google sign-in on the desktop runs in the system
 * browser and returns to the program through the deep link `lornavi-transport://auth?code=…`;
 * telephone, mail, map and maker-site links open outside the web view.
 */
import { backendClient, type BackendClient } from '../backend/client';
import { PAGE_CONFIG } from '../config';
import { isNativeDesktop } from './platform';

export { isNativeDesktop } from './platform';
export { createThrottledRunner } from './throttle';
export type { ThrottledRunner } from './throttle';

export const desktopCallback = 'lornavi-transport://auth';
export const NATIVE_AUTH_EVENT = 'lornav-native-auth';
export const NATIVE_AUTH_UNAVAILABLE = 'native_auth_unavailable';

export interface NativeAuthDetail {
  error: boolean;
}

const SIGN_IN_CODE = /^[a-zA-Z0-9_-]{16,200}$/;

/** The sign-in code of a deep-link return address, or null for anything else. */
export function parseSignInCallback(address: string): string | null {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return null;
  }
  if (url.protocol !== 'lornavi-transport:' || url.host !== 'auth') return null;
  if (url.pathname !== '' && url.pathname !== '/') return null;
  if (url.username || url.password || url.port || address.includes('#')) return null;
  if (url.searchParams.has('error')) return null;
  const code = url.searchParams.get('code');
  return code !== null && SIGN_IN_CODE.test(code) ? code : null;
}

function reportNativeAuth(error: boolean): void {
  window.dispatchEvent(new CustomEvent<NativeAuthDetail>(NATIVE_AUTH_EVENT, { detail: { error } }));
}

function externalHosts(): string[] {
  const hosts = ['www.google.com', 'maps.apple.com'];
  try {
    hosts.push(new URL(PAGE_CONFIG.makerSite).host);
  } catch {
    // No maker site configured.
  }
  return hosts;
}

/** Whether a link leaves the web view for the system's handler. */
export function opensExternally(href: string, hosts: readonly string[] = externalHosts()): boolean {
  let url: URL;
  try {
    url = new URL(href);
  } catch {
    return false;
  }
  if (url.protocol === 'tel:' || url.protocol === 'mailto:' || url.protocol === 'geo:') return true;
  return url.protocol === 'https:' && hosts.includes(url.host);
}

let navigationInstalled = false;

/**
 * Sends telephone, mail, map (`geo:` among them) and maker-site links to the system (desktop
 * only, once), so that none of them replaces the app's page. The result removes the listener
 * again.
 */
export function installNativeNavigation(): () => void {
  if (navigationInstalled || !isNativeDesktop()) return () => undefined;
  navigationInstalled = true;
  const hosts = externalHosts();
  const onClick = (event: MouseEvent) => {
    const target = event.target;
    if (!(target instanceof Element)) return;
    const link = target.closest('[href]');
    if (!(link instanceof HTMLAnchorElement) || link.hasAttribute('download')) return;
    if (!opensExternally(link.href, hosts)) return;
    event.preventDefault();
    import('./bridge')
      .then((bridge) => bridge.openExternalUrl(link.href))
      .catch(() => reportNativeAuth(true));
  };
  document.addEventListener('click', onClick);
  return () => {
    document.removeEventListener('click', onClick);
    navigationInstalled = false;
  };
}

async function installSignInListener(client: BackendClient): Promise<void> {
  const bridge = await import('./bridge');
  const used = new Set<string>();
  let queue: Promise<void> = Promise.resolve();

  async function handle(addresses: unknown): Promise<void> {
    if (!Array.isArray(addresses)) return;
    for (const address of addresses) {
      if (typeof address !== 'string') continue;
      const code = parseSignInCallback(address);
      if (code === null || used.has(code)) continue;
      used.add(code);
      let failed = true;
      try {
        const { error } = await client.auth.exchangeCodeForSession(code);
        failed = Boolean(error);
      } catch {
        failed = true;
      }
      window.location.hash = '/account';
      reportNativeAuth(failed);
    }
  }

  // Lists are handled one after the other, in the order they arrive.
  const enqueue = (addresses: unknown) => {
    queue = queue.then(() => handle(addresses));
    return queue;
  };
  await bridge.listenEvent<unknown>(bridge.DEEP_LINK_EVENT, (addresses) => void enqueue(addresses));
  const started = await bridge.currentDeepLinks();
  if (started && started.length > 0) await enqueue(started);
}

let signInListener: Promise<void> | null = null;

/**
 * Installs the deep-link sign-in listener once per page (desktop with a backend only); every
 * call returns the same promise. A failed installation may be tried again.
 */
export function listenForNativeAuth(): Promise<void> {
  const client = backendClient;
  if (!isNativeDesktop() || !client) return Promise.resolve();
  if (!signInListener) {
    const attempt: Promise<void> = installSignInListener(client).catch(() => {
      if (signInListener === attempt) signInListener = null;
      throw new Error(NATIVE_AUTH_UNAVAILABLE);
    });
    signInListener = attempt;
  }
  return signInListener;
}

/** Opens the backend's authorisation address in the system browser, listener first. */
export async function openNativeSignIn(url: string): Promise<void> {
  await listenForNativeAuth();
  const bridge = await import('./bridge');
  await bridge.openExternalUrl(url);
}
