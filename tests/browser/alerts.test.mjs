// Browser end-to-end: the built pages in Chromium against the local gateway. A session made by
// signing in with e-mail and password is restored from the page's storage; an activity alert
// inserted for the user appears as a toast with its text and link, and opening it marks it
// read and moves the page to the alert's route.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { addMember, lit, makeOrg, makeUser, sql, url } from '../backend/helpers.mjs';
import { newDevice, storedSession, useBrowser } from './fixture.mjs';

const w = useBrowser();

before(() => {
  w.org = makeOrg('Browser Org');
  w.user = makeUser('browser');
  addMember(w.org, w.user.id, 'owner');
});

describe('web alerts', () => {
  test('a restored session receives a new activity alert as a toast that opens its route', async () => {
    const session = await storedSession(w.user);
    const context = await newDevice(session, { language: null });
    const page = await context.newPage();
    const errors = [];
    page.on('pageerror', (error) => errors.push(String(error)));
    const sent = [];
    const received = [];
    page.on('websocket', (socket) => {
      socket.on('framesent', (frame) => sent.push(String(frame.payload)));
      socket.on('framereceived', (frame) => received.push(String(frame.payload)));
    });

    const firstPoll = page.waitForResponse(
      (r) => r.url().endsWith('/rest/v1/rpc/lq_alert_feed') && r.status() === 200,
      { timeout: 20_000 },
    );
    await page.goto(`${w.site}/?lang=en#/showcase`);
    await page.getByRole('heading', { name: 'Freight exchange demonstration' }).waitFor();
    await firstPoll;
    // The alert channel of this user is joined, asking the backend to wait for its subscriptions;
    // with the channel up, the feed is polled only once a minute, so the toast below comes
    // through the realtime insert.
    const topic = `realtime:lornav-alerts:${w.user.id}`;
    const joined = () =>
      received.some((f) => f.includes(topic) && f.includes('phx_reply') && f.includes('"ok"'));
    for (let i = 0; i < 100 && !joined(); i += 1) await page.waitForTimeout(100);
    assert.ok(joined(), 'the alert channel was not joined');
    const join = sent.find((f) => f.includes(topic) && f.includes('phx_join'));
    assert.match(join, /"postgres_changes_options":\{"wait":true\}/);
    assert.match(join, /user_id=eq\./);

    const thread = '7d0c3b1a-0000-4000-8000-00000000beef';
    const [[alertId]] =
      sql(`insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
                             values (${lit(w.user.id)}, ${lit(w.org)}, 'bid', ${lit(thread)}) returning id`);

    const toast = page.getByRole('status').filter({ hasText: 'New private offer' });
    await toast.waitFor({ timeout: 15_000 });
    const link = toast.getByRole('link', { name: 'Open' });
    assert.equal(
      await link.getAttribute('href'),
      `#/account/messages?org=${w.org}&resource=${thread}`,
    );

    const read = page.waitForResponse((r) => r.url().endsWith('/rest/v1/rpc/lq_alert_read'));
    await link.click();
    assert.equal((await read).status() < 300, true);
    await page.waitForFunction(() => globalThis.location.hash.startsWith('#/account/messages'));
    assert.equal(await toast.count(), 0);
    const [[readAt]] = sql(
      `select read_at is not null from public.lq_activity_alerts where id = ${lit(alertId)}`,
    );
    assert.equal(readAt, 't');

    // The session stays in the page's storage and is restored on the next load.
    await page.reload();
    const stored = await page.evaluate(() =>
      JSON.parse(localStorage.getItem('lornav-cloud-auth') ?? 'null'),
    );
    assert.equal(stored?.user?.id, w.user.id);
    assert.deepEqual(errors, []);
    await context.close();
  });

  test('a first visit without a session gets the landing page and asks the backend nothing', async () => {
    const context = await w.browser.newContext();
    const page = await context.newPage();
    const requests = [];
    page.on('request', (r) => {
      if (r.url().startsWith(url)) requests.push(r.url());
    });
    await page.goto(`${w.site}/?lang=en`);
    await page.getByRole('heading', { name: 'Cargo, fleet and trips in one place' }).waitFor();
    await page
      .getByRole('region', { name: 'Pilot programme: all available features free' })
      .waitFor();
    await page.waitForTimeout(500);
    assert.deepEqual(requests, []);
    await context.close();
  });
});
