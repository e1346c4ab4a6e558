/**
 * The page's half of a push notification click: the service worker moves a tab of the site to
 * the inbox itself when it can, and otherwise focuses the tab and sends it this message.
 */

export const OPEN_INBOX_MESSAGE = 'lornav-open-inbox';

type MessageSource = Pick<EventTarget, 'addEventListener' | 'removeEventListener'>;

/** Follows the worker's request to show the inbox; only addresses of this site are followed. */
export function followWorkerMessages(
  source: MessageSource | undefined = typeof navigator !== 'undefined' &&
  'serviceWorker' in navigator
    ? navigator.serviceWorker
    : undefined,
  location: Pick<Location, 'origin' | 'assign'> = window.location,
): () => void {
  if (!source) return () => undefined;
  const onMessage = (event: Event) => {
    const data = (event as MessageEvent).data as { type?: unknown; url?: unknown } | null;
    if (!data || data.type !== OPEN_INBOX_MESSAGE || typeof data.url !== 'string') return;
    let target: URL;
    try {
      target = new URL(data.url);
    } catch {
      return;
    }
    if (target.origin === location.origin) location.assign(target.href);
  };
  source.addEventListener('message', onMessage);
  return () => source.removeEventListener('message', onMessage);
}
