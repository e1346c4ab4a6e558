/**
 * Web push of the browser: the notification-only service worker, the device's push
 * subscription and its record in the backend. On the desktop the shell delivers alerts itself
 * and web push is never offered; revoking still runs there (sign-out calls it everywhere) and
 * finds nothing.
 */
import { callRpc } from '../backend/client';
import { isNativeDesktop } from '../desktop/platform';
import type { UiLanguage } from '../../i18n/language';

export const PUSH_NOT_SUPPORTED = 'push_not_supported';
export const PUSH_NOT_ALLOWED = 'push_not_allowed';
export const PUSH_TIMED_OUT = 'push_timed_out';
export const PUSH_INVALID_KEY = 'push_invalid_key';

/** The browser's subscribe can stay pending for good (no push service reachable). */
export const SUBSCRIBE_LIMIT_MS = 20_000;

const WORKER_PATH = '/lornav-sw.js';

/** What the push client needs of the page; the page's own objects by default. */
export interface PushEnvironment {
  desktop(): boolean;
  secureContext(): boolean;
  /** The service-worker container, or undefined where the platform has none. */
  serviceWorker(): ServiceWorkerContainer | undefined;
  hasPushManager(): boolean;
  /** The notification permission request, or undefined without notifications. */
  requestPermission: (() => Promise<NotificationPermission>) | undefined;
  origin(): string;
  callRpc(name: string, params: Record<string, unknown>): Promise<unknown>;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
}

export function pageEnvironment(): PushEnvironment {
  return {
    desktop: isNativeDesktop,
    secureContext: () => typeof window !== 'undefined' && window.isSecureContext,
    serviceWorker: () =>
      typeof navigator !== 'undefined' && 'serviceWorker' in navigator
        ? navigator.serviceWorker
        : undefined,
    hasPushManager: () => typeof window !== 'undefined' && 'PushManager' in window,
    requestPermission:
      typeof Notification === 'undefined' ? undefined : () => Notification.requestPermission(),
    origin: () => window.location.origin,
    callRpc: (name, params) => callRpc(name, params),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

/**
 * The backend's application server key, base64url without padding, as the bytes the push
 * manager takes.
 */
export function decodeServerKey(key: string): Uint8Array<ArrayBuffer> {
  const standard = key.trim().replace(/-/g, '+').replace(/_/g, '/');
  if (!/^[A-Za-z0-9+/]+$/.test(standard)) throw new Error(PUSH_INVALID_KEY);
  const padded = standard.padEnd(Math.ceil(standard.length / 4) * 4, '=');
  let binary: string;
  try {
    binary = atob(padded);
  } catch {
    throw new Error(PUSH_INVALID_KEY);
  }
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i += 1) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

export interface PushClient {
  webPushSupported(): boolean;
  serviceWorkerUrl(): string;
  subscribeBrowserPush(language: UiLanguage, publicKey: string): Promise<void>;
  revokeBrowserPush(): Promise<void>;
  browserPushActive(): Promise<boolean>;
}

export function createPushClient(env: PushEnvironment): PushClient {
  function supported(): boolean {
    return (
      !env.desktop() &&
      env.secureContext() &&
      env.serviceWorker() !== undefined &&
      env.hasPushManager() &&
      env.requestPermission !== undefined
    );
  }

  function workerUrl(): string {
    return new URL(WORKER_PATH, env.origin()).href;
  }

  async function currentSubscription(
    container: ServiceWorkerContainer,
  ): Promise<PushSubscription | null> {
    const registration = await container.getRegistration(workerUrl());
    if (!registration?.pushManager) return null;
    return registration.pushManager.getSubscription();
  }

  /**
   * Registers the worker and finds or makes the subscription, failing after the limit. A
   * subscription that the browser hands over after the limit is undone, so none is left behind
   * that the backend never heard of.
   */
  function browserSubscription(
    container: ServiceWorkerContainer,
    key: Uint8Array<ArrayBuffer>,
  ): Promise<PushSubscription> {
    let late = false;
    const attempt = (async () => {
      await container.register(workerUrl(), { scope: '/' });
      const registration = await container.ready;
      const existing = await registration.pushManager.getSubscription();
      if (existing) return existing;
      return registration.pushManager.subscribe({
        userVisibleOnly: true,
        applicationServerKey: key,
      });
    })();
    return new Promise<PushSubscription>((resolve, reject) => {
      const timer = env.setTimeout(() => {
        late = true;
        reject(new Error(PUSH_TIMED_OUT));
      }, SUBSCRIBE_LIMIT_MS);
      attempt.then(
        (subscription) => {
          env.clearTimeout(timer);
          if (!late) resolve(subscription);
          else subscription.unsubscribe().catch(() => undefined);
        },
        (error: unknown) => {
          env.clearTimeout(timer);
          reject(error);
        },
      );
    });
  }

  return {
    webPushSupported: supported,
    serviceWorkerUrl: workerUrl,

    async subscribeBrowserPush(language, publicKey) {
      const container = env.serviceWorker();
      if (!supported() || !container || !env.requestPermission) {
        throw new Error(PUSH_NOT_SUPPORTED);
      }
      const key = decodeServerKey(publicKey);
      const permission = await env.requestPermission();
      if (permission !== 'granted') throw new Error(PUSH_NOT_ALLOWED);
      const subscription = await browserSubscription(container, key);
      try {
        await env.callRpc('lq_push_subscribe', {
          p_subscription: subscription.toJSON(),
          p_language: language,
        });
      } catch (error) {
        // The backend did not take the device: no browser subscription may outlive that.
        await subscription.unsubscribe().catch(() => undefined);
        throw error;
      }
    },

    async revokeBrowserPush() {
      const container = env.serviceWorker();
      if (!container) return;
      let subscription: PushSubscription | null;
      try {
        subscription = await currentSubscription(container);
      } catch (error) {
        // The desktop's web view has the container but no worker of its own to look up.
        if (env.desktop()) return;
        throw error;
      }
      if (!subscription) return;
      let backendError: unknown = null;
      try {
        await env.callRpc('lq_push_unsubscribe', { p_endpoint: subscription.endpoint });
      } catch (error) {
        backendError = error ?? new Error('push_unsubscribe_failed');
      }
      try {
        await subscription.unsubscribe();
      } catch (error) {
        if (backendError === null) throw error;
      }
      if (backendError !== null) throw backendError;
    },

    async browserPushActive() {
      const container = env.serviceWorker();
      if (!supported() || !container) return false;
      return (await currentSubscription(container)) !== null;
    },
  };
}

const pagePush = createPushClient(pageEnvironment());

export const webPushSupported = (): boolean => pagePush.webPushSupported();
export const serviceWorkerUrl = (): string => pagePush.serviceWorkerUrl();
export const subscribeBrowserPush = (language: UiLanguage, publicKey: string): Promise<void> =>
  pagePush.subscribeBrowserPush(language, publicKey);
export const revokeBrowserPush = (): Promise<void> => pagePush.revokeBrowserPush();
export const browserPushActive = (): Promise<boolean> => pagePush.browserPushActive();
