// Dispatch alert benchmark, in Debian's Chromium against a local backend of its own (a cluster
// and gateway under .local/bench-dispatch-alert, free ports): a shipper's owner, a carrier's
// dispatcher and driver, and one booked road load of the shipper's per round, made through the
// exchange's own calls (publish, thread, offer, acceptance).
//
// - A dispatch → the driver's pop-up: the dispatcher's dispatch of a booking to the driver
//   (lq_dispatch_create, a raw request from the benchmark) until the driver's application page,
//   open on its jobs, draws its "New job assigned" pop-up. Floor, from the same dispatches: the
//   driver signed in on a page of the benchmark's own that joins the notifications through a bare
//   client, waits as the alert driver must (at least 200 ms after the realtime message and 1 s
//   after its previous feed call), calls lq_alert_feed once and draws a bare pop-up
//   (dispatch-alert.page.tsx). Goal: ≤ 1.5×. Both pages hear every dispatch; the times are the
//   pages' wall clocks (one machine). Rounds are more than a second apart, so neither side's
//   second wait ever holds a round back.
//
// Figures are medians after an uncounted warm-up.
//
//   node bench/frontend/dispatch-alert.mjs [rounds]
//
// LORNAVI_GATEWAY_BIN chooses the gateway (default: build/local, then build/debug).
import console from 'node:console';
import { randomUUID } from 'node:crypto';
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
  rpc as callAs,
  signIn as sessionOf,
  signedInContext,
  watchStatusPopups,
} from './bench-backend.mjs';

const rounds = Number(process.argv[2] ?? 15);
const WARM_UP = 3;
const WAIT_MS = 30_000;
/** The time between the end of one round and the next dispatch: more than the feed's 1 s gap. */
const ROUND_GAP_MS = 1500;
const PASSWORD = 'bench password of the dispatch alert';
const POPUP_TEXT = 'New job assigned';

const gateway = gatewayBinary();
if (!gateway) {
  console.error(
    'dispatch-alert: no gateway built (cmake --build --preset local --target lornavi-backend)',
  );
  process.exit(1);
}
const { origin, psql, fresh, stop: stopBackend } = await benchBackend('bench-dispatch-alert', gateway);

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);
const later = (hours) => new Date(Date.now() + hours * 3_600_000).toISOString();

const out = mkdtempSync(join(tmpdir(), 'dispatch-alert-bench-'));
let failed = false;
let server;
let browser;
try {
  const key = fresh();

  const stamp = Date.now();
  const emails = {
    shipper: `shipper-${stamp}@bench.test`,
    dispatcher: `dispatcher-${stamp}@bench.test`,
    driver: `driver-${stamp}@bench.test`,
  };
  const ids = Object.fromEntries(
    Object.entries(emails).map(([who, email]) => [who, makeUser(psql, email, PASSWORD)]),
  );
  const [shipperOrg, carrierOrg] = psql(`
    insert into public.lq_organizations (name, country, kind)
    values ('Bench Shipper', 'DE', 'customer'), ('Bench Carrier', 'RS', 'carrier') returning id`).split('\n');
  // The carrier's approved company review lets it offer on another organisation's load.
  psql(`insert into public.lq_members (org_id, user_id, role, can_accept) values
          (${lit(shipperOrg)}, ${lit(ids.shipper)}, 'owner', true),
          (${lit(carrierOrg)}, ${lit(ids.dispatcher)}, 'dispatcher', false),
          (${lit(carrierOrg)}, ${lit(ids.driver)}, 'driver', false);
        insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status)
        values (${lit(carrierOrg)}, ${lit(ids.dispatcher)}, 'company', 'Registry',
                ${lit(`seeded/${randomUUID()}.pdf`)}, 'approved')`);
  const sessions = {
    shipper: await sessionOf(origin, key, emails.shipper, PASSWORD),
    dispatcher: await sessionOf(origin, key, emails.dispatcher, PASSWORD),
    driver: await sessionOf(origin, key, emails.driver, PASSWORD),
    floor: await sessionOf(origin, key, emails.driver, PASSWORD),
  };

  // One booked road load per dispatch: published, offered on and accepted as the pages do it.
  const bookings = [];
  for (let n = 0; n < WARM_UP + rounds; n += 1) {
    const listing = await callAs(origin, key, sessions.shipper, 'lq_publish_draft', {
      p_id: randomUUID(),
      p_org: shipperOrg,
      p_kind: 'cargo',
      p_title: `Bench load ${n + 1}`,
      p_origin: 'Dresden',
      p_destination: 'Beograd',
      p_public: {
        mode: 'road',
        service: 'groupage',
        categories: ['pallets'],
        vehicleType: 'van',
        customs: 'non_customs',
        customsParty: 'carrier',
        kg: 900,
        pallets: 3,
        volumeM3: null,
        space: null,
        roadRequirements: null,
        askingPrice: { amountMinor: 120000, currency: 'EUR', paymentDays: 30 },
        fromDate: day(2),
        untilDate: day(5),
        description: 'Three pallets',
        originCountry: 'DE',
        originPostalCode: '01067',
        destinationCountry: 'RS',
        destinationPostalCode: '11000',
      },
      p_private: {
        origin: { place: 'Dock 7, Freiberger Straße 33', country: 'DE', postalCode: '01067' },
        destination: { place: 'Yard 9, Kneza Miloša 10', country: 'RS', postalCode: '11000' },
        contactName: 'Paula Pošiljalac',
        contactPhone: '+49 351 1234',
        contactEmail: 'paula@example.test',
        notes: '',
      },
    });
    const thread = await callAs(origin, key, sessions.dispatcher, 'lq_open_thread', {
      p_listing: listing,
      p_org: carrierOrg,
    });
    const bid = await callAs(origin, key, sessions.dispatcher, 'lq_submit_bid', {
      p_thread: thread,
      p_previous: null,
      p_amount: 98000,
      p_currency: 'EUR',
      p_terms: {
        tax: 'excluded',
        paymentMethod: 'bank',
        paymentTrigger: 'delivery',
        paymentDays: 30,
        payer: 'Shipper',
        payee: 'Carrier',
        cashDetails: '',
        scope: 'Terminal to terminal',
        excluded: '',
        notes: '',
      },
      p_valid_until: later(48),
    });
    bookings.push(await callAs(origin, key, sessions.shipper, 'lq_accept_bid', { p_bid: bid }));
  }
  psql('analyze');

  // The pages as they are built, knowing this gateway, and the floor's module beside them.
  await buildBenchSite(out, origin, key, 'bench/frontend/dispatch-alert.page.tsx');

  let site;
  ({ server, site } = await serveSite(out));
  browser = await launchChromium();
  const device = (session) => signedInContext(browser, session);

  // The driver's application page on its jobs, once its alert channel has joined.
  const driverContext = await device(sessions.driver);
  const page = await driverContext.newPage();
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  const alertJoined = alertChannelJoined(page, ids.driver);
  await page.goto(`${site}/#/account/operations?org=${carrierOrg}`);
  await page.getByText('No assigned jobs yet.').waitFor({ timeout: WAIT_MS });
  await alertJoined;
  // Every pop-up the application draws, on the page's wall clock.
  const appPopups = await watchStatusPopups(page, POPUP_TEXT);

  const floorContext = await device(sessions.floor);
  const floorPage = await openFloorPage(floorContext, site, 'dispatchAlertBench');
  await floorPage.evaluate(
    ([o, k]) => globalThis.dispatchAlertBench.listenBare(o, k),
    [origin, key],
  );

  const stop = (kind, address) => ({
    kind,
    site: '',
    address,
    contactName: '',
    contactPhone: '',
    reference: '',
    notes: '',
  });
  const dispatchTurn = async (agreement) => {
    const args = {
      p_id: randomUUID(),
      p_agreement: agreement,
      p_driver: ids.driver,
      p_payload: {
        vehicle: { label: 'Sprinter', plate: 'NS-77' },
        cargo: 'Three pallets',
        notes: '',
        startAt: later(24),
        endAt: later(72),
        timeZone: 'Europe/Belgrade',
        stops: [stop('pickup', 'Dock 7, 01067 Dresden'), stop('delivery', 'Yard 9, 11000 Beograd')],
      },
    };
    const sentAt = performance.timeOrigin + performance.now();
    await callAs(origin, key, sessions.dispatcher, 'lq_dispatch_create', args);
    const [app, bare] = await firstOfEach(
      [appPopups.take, () => floorPage.evaluate(() => globalThis.dispatchAlertBench.takeDrawn())],
      WAIT_MS,
    );
    if (app.length === 0 || bare.length === 0) throw new Error('a pop-up did not come');
    // Dismissed, so that the next dispatch draws a pop-up of its own.
    await appPopups.dismiss();
    await pause(ROUND_GAP_MS);
    return { app: app[0] - sentAt, bare: bare[0] - sentAt };
  };

  for (const agreement of bookings.slice(0, WARM_UP)) await dispatchTurn(agreement);
  const turns = [];
  for (const agreement of bookings.slice(WARM_UP)) turns.push(await dispatchTurn(agreement));
  const appMs = median(turns.map((t) => t.app));
  const floorMs = median(turns.map((t) => t.bare));
  const ratio = appMs / floorMs;
  console.log(
    `a dispatch to the driver's pop-up drawn: ${appMs.toFixed(1)} ms against raw realtime delivery, ` +
      `the alert driver's waits, one lq_alert_feed and a bare pop-up ${floorMs.toFixed(1)} ms: ` +
      `ratio ${ratio.toFixed(2)}× (floor ≤ 1.5×) ${ratio <= 1.5 ? 'ok' : 'OVER'}`,
  );
  failed ||= ratio > 1.5;
  if (failed) console.log(`  rounds (app, floor): ${JSON.stringify(turns.map((t) => [Math.round(t.app), Math.round(t.bare)]))}`);
} catch (error) {
  console.error(`dispatch-alert: ${error.stack ?? error}`);
  failed = true;
} finally {
  await browser?.close();
  server?.close();
  stopBackend();
  rmSync(out, { recursive: true, force: true });
}
process.exitCode = failed ? 1 : 0;
