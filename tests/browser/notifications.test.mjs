// Browser end-to-end of the notifications tab's parts on the notifications harness page: the
// inbox pages through stored notifications and marks them read; web push subscribes this
// browser with the backend, the real service worker shows a delivered push, and switching push
// off removes the device's endpoint. The browser's push service is out of reach offline, so an
// init script stands in for the subscription the push manager would hand out; the push message
// reaches the worker through the DevTools protocol. The pages themselves show no desktop
// settings strip in a browser.
import assert from 'node:assert/strict';
import { webcrypto } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { addMember, lit, makeOrg, makeUser, sql } from '../backend/helpers.mjs';
import { newDevice, storedSession, useBrowser } from './fixture.mjs';

const w = useBrowser();

before(() => {
  w.org = makeOrg('Inbox Org');
  w.user = makeUser('inbox');
  addMember(w.org, w.user.id, 'owner');
});

/** A browser context signed in as the test user, on the harness page. */
async function harness() {
  return newDevice(await storedSession(w.user), { language: null });
}

const base64url = (bytes) => Buffer.from(bytes).toString('base64url');

describe('notifications inbox', () => {
  test('pages through 30 notifications and marks one read', async () => {
    const values = Array.from(
      { length: 30 },
      (_, i) =>
        `(${lit(w.user.id)}, ${lit(w.org)}, 'created', ${lit(`Job ${i}`)}, now() - interval '${i} minutes')`,
    );
    sql(`insert into public.lq_notifications (user_id, org_id, kind, title, created_at)
         values ${values.join(',')}`);

    const context = await harness();
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(`${w.site}/notifications-harness/index.html?org=${w.org}&user=${w.user.id}`);

    const rows = page.locator('.inbox-row');
    await page.getByText('Job 24', { exact: true }).waitFor({ timeout: 20_000 });
    assert.equal(await rows.count(), 25);
    assert.equal(await page.getByText('Job 0', { exact: true }).count(), 1);

    await page.getByRole('button', { name: 'Next' }).click();
    await page.getByText('Job 29', { exact: true }).waitFor();
    assert.equal(await rows.count(), 5);
    assert.equal(await page.getByRole('button', { name: 'Next' }).isDisabled(), true);

    await page.getByRole('button', { name: 'Previous' }).click();
    const first = rows.filter({ hasText: 'Job 0' });
    await first.waitFor();
    await first.getByRole('button', { name: 'Mark read' }).click();
    await first.getByRole('button', { name: 'Mark read' }).waitFor({ state: 'detached' });
    const [[readAt]] = sql(`select count(*) from public.lq_notifications
                            where user_id = ${lit(w.user.id)} and read_at is not null`);
    assert.equal(readAt, '1');

    await page.getByLabel('Unread only').check();
    await page.getByText('Job 25', { exact: true }).waitFor();
    assert.equal(await page.getByText('Job 0', { exact: true }).count(), 0);
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('web push', () => {
  test('subscribes this browser, shows a delivered push through the real worker, and unsubscribes', async () => {
    // The backend's application server key; the sender's own when the function service
    // published one. Loopback endpoints are accepted only with the test setting.
    let [[serverKey] = ['']] = sql(`select public_key from app.push_config`);
    if (!serverKey) {
      const pair = await webcrypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, [
        'deriveBits',
      ]);
      serverKey = base64url(
        new Uint8Array(await webcrypto.subtle.exportKey('raw', pair.publicKey)),
      );
    }
    sql(`insert into app.push_config (singleton, public_key, allow_loopback)
         values (true, ${lit(serverKey)}, true)
         on conflict (singleton) do update set public_key = excluded.public_key, allow_loopback = true`);

    const device = await webcrypto.subtle.generateKey({ name: 'ECDH', namedCurve: 'P-256' }, true, [
      'deriveBits',
    ]);
    const keys = {
      p256dh: base64url(new Uint8Array(await webcrypto.subtle.exportKey('raw', device.publicKey))),
      auth: base64url(webcrypto.getRandomValues(new Uint8Array(16))),
    };
    const endpoint = `http://127.0.0.1:9/push/${webcrypto.randomUUID()}`;

    const context = await harness();
    await context.grantPermissions(['notifications'], { origin: w.site });
    await context.addInitScript(
      ({ endpoint, keys }) => {
        // The subscription the browser's push service would hand out, at the test's address.
        const stub = { current: null, keys: [] };
        globalThis.__pushStub = stub;
        const make = () => ({
          endpoint,
          expirationTime: null,
          toJSON: () => ({ endpoint, expirationTime: null, keys }),
          unsubscribe: async () => {
            stub.current = null;
            return true;
          },
        });
        globalThis.PushManager.prototype.getSubscription = async () => stub.current;
        globalThis.PushManager.prototype.subscribe = async (options) => {
          stub.keys.push(options.applicationServerKey.byteLength);
          stub.current = make();
          return stub.current;
        };
      },
      { endpoint, keys },
    );
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    await page.goto(`${w.site}/notifications-harness/index.html?org=${w.org}&user=${w.user.id}`);
    await page.getByText('Notifications while the app is closed').click();

    const enable = page.getByRole('button', { name: 'Enable push on this device' });
    await enable.waitFor({ timeout: 20_000 });
    await page.waitForFunction(
      () => !globalThis.document.querySelector('.web-push button')?.hasAttribute('disabled'),
    );
    await enable.click();
    await page.getByText('Device setting saved.').waitFor({ timeout: 25_000 });
    await page.getByText('This device is subscribed to push.').waitFor();
    assert.deepEqual(await page.evaluate(() => globalThis.__pushStub.keys), [65]);
    const stored = sql(`select s.language, s.p256dh, s.auth from app.push_subscriptions s
                        where s.endpoint = ${lit(endpoint)} and s.user_id = ${lit(w.user.id)}`);
    assert.deepEqual(stored, [['en', keys.p256dh, keys.auth]]);

    // A push message as the sender encrypts it, decrypted: the worker shows it.
    const cdp = await context.newCDPSession(page);
    const registrations = [];
    cdp.on('ServiceWorker.workerRegistrationUpdated', ({ registrations: list }) =>
      registrations.push(...list),
    );
    await cdp.send('ServiceWorker.enable');
    for (let i = 0; i < 50 && registrations.length === 0; i += 1) await page.waitForTimeout(100);
    const registration = registrations.find((r) => r.scopeURL === `${w.site}/`);
    assert.ok(registration, 'the worker is registered at the site root');
    await cdp.send('ServiceWorker.deliverPushMessage', {
      origin: w.site,
      registrationId: registration.registrationId,
      data: JSON.stringify({ body: 'New private offer', silent: true }),
    });
    let shown = [];
    for (let i = 0; i < 50 && shown.length === 0; i += 1) {
      shown = await page.evaluate(async () => {
        const ready = await globalThis.navigator.serviceWorker.ready;
        return (await ready.getNotifications()).map((n) => ({
          title: n.title,
          body: n.body,
          tag: n.tag,
          silent: n.silent,
          data: n.data,
        }));
      });
      if (shown.length === 0) await page.waitForTimeout(100);
    }
    assert.deepEqual(shown, [
      {
        title: 'Lornavi',
        body: 'New private offer',
        tag: 'lornav-account-update',
        silent: true,
        data: { url: `${w.site}/#/account/notifications` },
      },
    ]);

    await page.getByRole('button', { name: 'Disable push on this device' }).click();
    await page.getByText('Push is off on this device.').waitFor();
    assert.deepEqual(
      sql(`select 1 from app.push_subscriptions where endpoint = ${lit(endpoint)}`),
      [],
    );
    assert.deepEqual(errors, []);
    await context.close();
  });
});

describe('desktop settings strip', () => {
  test('is not part of the pages in a browser', async () => {
    const context = await w.browser.newContext();
    const page = await context.newPage();
    await page.goto(`${w.site}/?lang=en`);
    await page.getByRole('heading', { name: 'Cargo, fleet and trips in one place' }).waitFor();
    await page.waitForTimeout(300);
    assert.equal(await page.locator('.desktop-settings, .desktop-update-ready').count(), 0);
    await context.close();
  });
});
