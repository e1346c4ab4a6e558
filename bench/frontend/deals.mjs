// Deals benchmark, in Debian's Chromium against a local backend of its own (a cluster and gateway
// under .local/bench-deals, free ports): a shipper's two owners, a carrier's owner, and two
// threads between them on the shipper's loads, one of 5,000 messages and one of three.
//
// - A 5,000-message thread to its first page: in the application's conversations tab, the choice
//   of that thread (from the three-message one) until its newest 100 messages are in the
//   document and the frame after that has been drawn. Floor, in the same page and rounds: one
//   raw read of the same 100 rows and a bare React list drawing them (deals.page.tsx), to the
//   same end. Goal: ≤ 2×.
// - A message sent → the other side's toast: the carrier's message sent (lq_send_message, a raw
//   request from the benchmark) until the shipper's application page draws its "New private
//   message" toast. Floor, from the same sends: the shipper's second owner on a page of the
//   benchmark's own that joins the alert channel through a bare client, calls lq_alert_feed once
//   per insert and draws a bare toast. Every alert feed read waits at least 200 ms after the
//   insert that asked for it and starts at least 1,000 ms after the previous read; the floor
//   keeps both waits, and the sends are spaced so that the second never adds to the first on
//   either side. Goal: ≤ 1.5×. Both sides hear every send, so the two figures come from the same
//   inserts; the times are the pages' wall clocks (one machine).
//
// Figures are medians after an uncounted warm-up; the first figure's two sides take turns.
//
//   node bench/frontend/deals.mjs [rounds]
//
// LORNAVI_GATEWAY_BIN chooses the gateway (default: build/local, then build/debug).
import console from 'node:console';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import process from 'node:process';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';
import {
  alertChannelJoined,
  benchBackend,
  buildBenchSite,
  firstOfEach,
  gatewayBinary,
  lit,
  makeUser,
  median,
  openFloorPage,
  pause,
  rpc,
  signIn,
  signedInContext,
  watchStatusPopups,
} from './bench-backend.mjs';

const rounds = Number(process.argv[2] ?? 15);
const WAIT_MS = 30_000;
const MESSAGES = 5000;
const PASSWORD = 'bench password of the deals area';
// Time between a send's toasts and the next send: past the alert feed's least interval between
// two reads (1,000 ms), so that a read follows each insert after its gathering wait alone.
const SEND_SPACING_MS = 1200;

const gateway = gatewayBinary();
if (!gateway) {
  console.error('deals: no gateway built (cmake --build --preset local --target lornavi-backend)');
  process.exit(1);
}
const { origin, psql, fresh, stop: stopBackend } = await benchBackend('bench-deals', gateway);

function report(what, pageMs, floorWhat, floorMs, goal) {
  const ratio = pageMs / floorMs;
  console.log(
    `${what}: ${pageMs.toFixed(1)} ms against ${floorWhat} ${floorMs.toFixed(1)} ms: ` +
      `ratio ${ratio.toFixed(2)}× (floor ≤ ${goal}×) ${ratio <= goal ? 'ok' : 'OVER'}`,
  );
  return ratio <= goal;
}

const out = mkdtempSync(join(tmpdir(), 'deals-bench-'));
let failed = false;
let server;
let browser;
try {
  const key = fresh();

  const stamp = Date.now();
  const emails = {
    shipper: `shipper-${stamp}@bench.test`,
    second: `second-${stamp}@bench.test`,
    carrier: `carrier-${stamp}@bench.test`,
  };
  const ids = Object.fromEntries(Object.entries(emails).map(([who, email]) => [who, makeUser(psql, email, PASSWORD)]));
  const [shipperOrg, carrierOrg] = psql(`
    insert into public.lq_organizations (name, country, kind)
    values ('Bench Shipper', 'DE', 'customer'), ('Bench Carrier', 'RS', 'carrier') returning id`).split('\n');
  psql(`insert into public.lq_members (org_id, user_id, role) values
          (${lit(shipperOrg)}, ${lit(ids.shipper)}, 'owner'), (${lit(shipperOrg)}, ${lit(ids.second)}, 'owner'),
          (${lit(carrierOrg)}, ${lit(ids.carrier)}, 'owner')`);
  // Two loads of the shipper, a thread of the carrier on each; the first holds 5,000 messages.
  const [bigThread, smallThread] = psql(`
    with loads as (
      insert into app.listings (org_id, advertiser, advertiser_country, advertiser_account_type, kind, title,
                                origin_city, destination_city, public_details)
      select o.id, o.name, o.country, o.account_type, 'cargo', 'Bench load ' || g, 'Beograd', 'Wien',
             app.public_details(jsonb_build_object(
               'mode', 'road', 'service', 'groupage', 'categories', jsonb_build_array('pallets'),
               'vehicleType', 'van', 'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 900,
               'pallets', 3, 'volumeM3', null, 'space', null, 'roadRequirements', null, 'askingPrice', null,
               'fromDate', to_char(current_date + 1, 'YYYY-MM-DD'),
               'untilDate', to_char(current_date + 4, 'YYYY-MM-DD'), 'description', 'Pallets',
               'originCountry', 'RS', 'originPostalCode', '11000', 'destinationCountry', 'AT',
               'destinationPostalCode', '1010'), 'cargo')
        from public.lq_organizations o, generate_series(1, 2) g where o.id = ${lit(shipperOrg)}
      returning id, org_id, title)
    insert into app.threads (listing_id, owner_org, bidder_org, kind)
    select id, org_id, ${lit(carrierOrg)}, 'offer' from loads order by title
    returning id`).split('\n');
  psql(`insert into public.lq_messages (thread_id, sender_id, body, created_at)
        select ${lit(bigThread)}, ${lit(ids.carrier)}, 'Message ' || g || ' about the load, with a few words more to read.',
               app.utc_text(now() - interval '1 second' * (${MESSAGES} - g))
          from generate_series(1, ${MESSAGES}) g;
        insert into public.lq_messages (thread_id, sender_id, body, created_at)
        select ${lit(smallThread)}, ${lit(ids.carrier)}, 'Short thread message ' || g,
               app.utc_text(now() - interval '1 second' * (3 - g))
          from generate_series(1, 3) g;
        analyze`);
  const newestBody = `Message ${MESSAGES} about the load`;
  const sessions = {
    shipper: await signIn(origin, key, emails.shipper, PASSWORD),
    second: await signIn(origin, key, emails.second, PASSWORD),
    carrier: await signIn(origin, key, emails.carrier, PASSWORD),
  };

  // The pages as they are built, knowing this gateway, and the floors' module beside them.
  await buildBenchSite(out, origin, key, 'bench/frontend/deals.page.tsx');

  let site;
  ({ server, site } = await serveSite(out));
  browser = await launchChromium();
  const device = (session) => signedInContext(browser, session);

  // The shipper's conversations tab on the short thread.
  const shipperContext = await device(sessions.shipper);
  const page = await shipperContext.newPage();
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  const alertJoined = alertChannelJoined(page, ids.shipper);
  await page.goto(`${site}/#/account/messages?org=${shipperOrg}&resource=${smallThread}`);
  await page.getByText('Short thread message 3').waitFor({ timeout: WAIT_MS });
  await page.addScriptTag({ url: '/bench/page.js', type: 'module' });
  await page.waitForFunction(() => globalThis.dealsBench !== undefined);

  // Ends when `done()` holds in the document and the frame after that has been drawn.
  const drawnAfter = (start, doneSource) =>
    page.evaluate(
      ([startSource, condition, limit]) =>
        new Promise((resolveDrawn, rejectDrawn) => {
          const { document, MutationObserver, MessageChannel, requestAnimationFrame } = globalThis;
          const done = new Function('document', `return (${condition})(document)`);
          const started = performance.now();
          const timer = setTimeout(() => rejectDrawn(new Error('not drawn in time')), limit);
          const watch = new MutationObserver(() => {
            if (!done(document)) return;
            watch.disconnect();
            requestAnimationFrame(() => {
              const { port1, port2 } = new MessageChannel();
              port1.onmessage = () => {
                clearTimeout(timer);
                resolveDrawn(performance.now() - started);
              };
              port2.postMessage(null);
            });
          });
          watch.observe(document.body, { childList: true, subtree: true, characterData: true });
          new Function(startSource)();
        }),
      [start, doneSource, WAIT_MS],
    );

  const chooseThread = (thread) => `
    const select = document.querySelector('.deals-panel select');
    Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(select, ${JSON.stringify(thread)});
    select.dispatchEvent(new Event('change', { bubbles: true }));`;
  const appShown = `(d) => d.querySelectorAll('ol.deal-messages li').length === 100 &&
      d.querySelector('ol.deal-messages li:last-child')?.textContent.includes(${JSON.stringify(newestBody)})`;
  const bareShown = `(d) => d.querySelectorAll('#deals-bare-list li').length === 100 &&
      d.querySelector('#deals-bare-list li:last-child')?.textContent.includes(${JSON.stringify(newestBody)})`;
  const token = sessions.shipper.access_token;

  const appTurn = async () => {
    const ms = await drawnAfter(chooseThread(bigThread), appShown);
    await drawnAfter(chooseThread(smallThread), `(d) => d.body.textContent.includes('Short thread message 3')`);
    await page.waitForTimeout(200);
    return ms;
  };
  const floorTurn = async () => {
    const ms = await drawnAfter(
      `void globalThis.dealsBench.firstPage(${JSON.stringify(origin)}, ${JSON.stringify(key)}, ${JSON.stringify(token)}, ${JSON.stringify(bigThread)})`,
      bareShown,
    );
    await page.evaluate(() => globalThis.dealsBench.clearList());
    await page.waitForTimeout(200);
    return ms;
  };
  for (let i = 0; i < 3; i += 1) {
    await appTurn();
    await floorTurn();
  }
  const appTimes = [];
  const floorTimes = [];
  for (let round = 0; round < rounds; round += 1) {
    if (round % 2) {
      floorTimes.push(await floorTurn());
      appTimes.push(await appTurn());
    } else {
      appTimes.push(await appTurn());
      floorTimes.push(await floorTurn());
    }
  }
  failed ||= !report(
    `a ${MESSAGES.toLocaleString('en')}-message thread chosen to its first page drawn`,
    median(appTimes),
    'one raw read of the 100 rows and a bare React list',
    median(floorTimes),
    2,
  );

  // Send → toast. The shipper's page shows each toast; the floor listens on its own page.
  await alertJoined;
  const floorContext = await device(sessions.second);
  const floorPage = await openFloorPage(floorContext, site, 'dealsBench');
  await floorPage.evaluate(([o, k]) => globalThis.dealsBench.listenBare(o, k), [origin, key]);
  // Every toast the application draws, on the page's wall clock.
  const appToasts = await watchStatusPopups(page, 'New private message');

  const sendTurn = async (n) => {
    const sentAt = performance.timeOrigin + performance.now();
    await rpc(origin, key, sessions.carrier, 'lq_send_message', {
      p_thread: smallThread,
      p_org: carrierOrg,
      p_body: `Bench send ${n}`,
    });
    const [app, bare] = await firstOfEach(
      [appToasts.take, () => floorPage.evaluate(() => globalThis.dealsBench.takeToasts())],
      WAIT_MS,
    );
    if (app.length === 0 || bare.length === 0) throw new Error('a toast did not come');
    await appToasts.dismiss();
    await pause(SEND_SPACING_MS);
    return { app: app[0] - sentAt, bare: bare[0] - sentAt };
  };
  for (let i = 0; i < 3; i += 1) await sendTurn(`warm-up ${i}`);
  const sends = [];
  for (let round = 0; round < rounds; round += 1) sends.push(await sendTurn(round));
  const appToast = median(sends.map((s) => s.app));
  const bareToast = median(sends.map((s) => s.bare));
  failed ||= !report(
    'a message sent to the other side’s toast drawn',
    appToast,
    'raw realtime delivery, one lq_alert_feed and a bare toast',
    bareToast,
    1.5,
  );
} catch (error) {
  console.error(`deals: ${error.stack ?? error}`);
  failed = true;
} finally {
  await browser?.close();
  server?.close();
  stopBackend();
  rmSync(out, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
