/*
 * Lornavi's notification-only service worker. It shows each push message as a system
 * notification and opens the inbox when one is clicked. It caches nothing and handles no
 * requests, so pages and backend data never come from it.
 *
 * Lock screens show these notifications: the body is the alert kind's text that the backend
 * sends, never people, places, prices or ids.
 */
'use strict';

const NOTIFICATION_TITLE = 'Lornavi';
const FALLBACK_BODY = 'Novo obaveštenje · New notification · Neue Benachrichtigung';
const NOTIFICATION_TAG = 'lornav-account-update';
const INBOX_ROUTE = '#/account/notifications';
const BODY_LIMIT = 140;
const OPEN_INBOX_MESSAGE = 'lornav-open-inbox';

/** The message's JSON object; no data, unreadable data or another JSON value count as {}. */
function readPayload(data) {
  if (!data) return {};
  try {
    const value = data.json();
    return value !== null && typeof value === 'object' && !Array.isArray(value) ? value : {};
  } catch {
    return {};
  }
}

function inboxUrl() {
  return self.registration.scope + INBOX_ROUTE;
}

function showPush(payload) {
  const body =
    typeof payload.body === 'string'
      ? Array.from(payload.body).slice(0, BODY_LIMIT).join('')
      : FALLBACK_BODY;
  return self.registration.showNotification(NOTIFICATION_TITLE, {
    body,
    tag: NOTIFICATION_TAG,
    renotify: true,
    silent: payload.silent === true,
    icon: new URL('push-icon-256.png', self.registration.scope).href,
    data: { url: inboxUrl() },
  });
}

/**
 * Moves a tab of the site to the inbox and focuses it, or opens one. A tab this worker does not
 * control refuses `navigate` (one opened before the worker was active, or reloaded without it):
 * that tab is focused and asked by message to show the inbox itself.
 */
async function openInbox() {
  const target = inboxUrl();
  const scope = self.registration.scope;
  const windows = await self.clients.matchAll({ type: 'window', includeUncontrolled: true });
  const tab = windows.find((client) => client.url.startsWith(scope));
  if (tab) {
    try {
      const moved = await tab.navigate(target);
      await (moved ?? tab).focus();
      return;
    } catch {
      // Not controlled by this worker: ask the page instead.
    }
    try {
      const focused = await tab.focus();
      (focused ?? tab).postMessage({ type: OPEN_INBOX_MESSAGE, url: target });
      return;
    } catch {
      // The tab is gone or may not be focused: a new window shows the inbox.
    }
  }
  await self.clients.openWindow(target);
}

self.addEventListener('install', () => {
  // Nothing to prepare: take over from an older version at once.
  self.skipWaiting();
});

self.addEventListener('activate', (event) => {
  // Open tabs become controlled, so a notification click can move them to the inbox.
  event.waitUntil(self.clients.claim());
});

self.addEventListener('push', (event) => {
  event.waitUntil(showPush(readPayload(event.data)));
});

self.addEventListener('notificationclick', (event) => {
  event.notification.close();
  event.waitUntil(openInbox());
});
