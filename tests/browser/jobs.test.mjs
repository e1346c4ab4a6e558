// Browser end-to-end: a road job from the offer to the reviews, in Chromium against the local
// gateway. The carrier offers on a shipper's load and the shipper accepts; the carrier's
// dispatcher assigns the booking to a driver with the dispatch form; the driver confirms the
// pickup and shares an emulated position that both sides read, until the page is hidden; the
// receiver signs with the mouse, the save's answer is lost and the retry records one
// acknowledgement; the driver delivers, the printable receipt shows the receiver's text as text,
// and each side's review stays hidden from the other until both have rated. Signing out forgets
// an acknowledgement still waiting for its answer. Everything is driven through the English texts.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { lit, sql } from '../backend/helpers.mjs';
import {
  acceptNewestOffer,
  count,
  later,
  organisation,
  publishLoad,
  rpc,
  sendOffer,
  terms,
  threadRoute,
} from './deal-fixture.mjs';
import { deviceOf, openPage as openTab, signIn, useBrowser } from './fixture.mjs';

const T = {
  sendOffer: 'Send offer',
  assign: 'Assign job',
  booking: 'Accepted booking',
  driver: 'Driver',
  vehicle: 'Vehicle name',
  plate: 'Registration',
  recorded: 'Confirmation saved.',
  next: 'Next stop',
  pickedUp: 'Picked up',
  delivered: 'Delivered',
  confirmPickup: 'Confirm pickup',
  confirmDelivery: 'Confirm delivery',
  confirm: 'Confirm',
  allDone: 'All stops completed. This job is delivered.',
  location: 'Location and arrival',
  share: 'Share my location for this job',
  sharing: 'Sharing enabled',
  noLocation: 'No actively shared location.',
  sharingStopped: 'Sharing stopped; database confirmed.',
  evidence: 'Receiver acknowledgement / delivery evidence',
  receiver: 'Receiver full name',
  notes: 'Notes / damage / shortage',
  signature: 'Receiver signature',
  consent:
    'I acknowledge receipt of the stated cargo and consent to my name and signature being stored with this job.',
  save: 'Save receiver acknowledgement',
  retry: 'Retry saving the same acknowledgement',
  unconfirmed:
    'Saving is unconfirmed. Retry the same acknowledgement. If the job or version changed, refresh and check its status.',
  saved: 'Acknowledgement saved in the database.',
  download: 'Download printable acknowledgement',
  comment: 'Comment (optional)',
  saveReview: 'Save review',
  reviewSaved: 'Review saved.',
  hiddenReview: "The other party's review has not been revealed yet.",
  theirReview: "Other party's review",
  settings: 'Account settings',
  signOut: 'Sign out',
  signIn: 'Sign in',
};

/** The emulated position of the driver's device (Belgrade, Branko's bridge). */
const POSITION = { latitude: 44.8125, longitude: 20.4612, accuracy: 25 };
const POINT_TEXT = '44.81250, 20.46120';

useBrowser();

const openPage = (context, hash) => openTab(context, hash, { timeout: 20_000 });

/** The jobs tab of `org` with `job` open, as an alert's link opens it. */
const jobRoute = (org, job) => `#/account/operations?org=${org}&resource=${job}`;

/** The delivery acknowledgements the device of `page` still holds, by storage key. */
const pendingEvidence = (page) =>
  page.evaluate(() =>
    Object.keys(localStorage).filter((key) => key.startsWith('lornav-pod-pending:')),
  );

/** Two strokes drawn with the mouse across the signature pad of `page`. */
async function sign(page) {
  const pad = page.locator('form.evidence-form').getByRole('img', { name: T.signature });
  const box = await pad.boundingBox();
  assert.ok(box, 'the pad is on screen');
  for (const [from, to] of [
    [
      [0.1, 0.6],
      [0.45, 0.3],
    ],
    [
      [0.5, 0.7],
      [0.9, 0.4],
    ],
  ]) {
    await page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 12 });
    await page.mouse.up();
  }
}

/** Fills the receiver's acknowledgement on `page`: name, notes, the drawn signature, consent. */
async function fillReceipt(page, { name, notes }) {
  const form = page.locator('form.evidence-form');
  await form.getByLabel(T.receiver).fill(name);
  await form.getByLabel(T.notes).fill(notes);
  await sign(page);
  await form.getByRole('checkbox', { name: T.consent }).check();
}

/** Confirms the next stop of the driver's `page` with `button` and its dialog. */
async function confirmNextStop(page, button, dialogTitle) {
  await page.getByRole('region', { name: T.next }).getByRole('button', { name: button }).click();
  const dialog = page.getByRole('dialog', { name: dialogTitle });
  await dialog.getByRole('button', { name: T.confirm }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByText(T.recorded).waitFor();
}

/** Makes the document of `page` report itself hidden (or visible again) and tells its listeners. */
function setHidden(page, hidden) {
  return page.evaluate((value) => {
    if (value) {
      Object.defineProperty(globalThis.document, 'visibilityState', {
        configurable: true,
        get: () => 'hidden',
      });
      Object.defineProperty(globalThis.document, 'hidden', { configurable: true, get: () => true });
    } else {
      delete globalThis.document.visibilityState;
      delete globalThis.document.hidden;
    }
    globalThis.document.dispatchEvent(new Event('visibilitychange'));
  }, hidden);
}

/** The point of `job` as `user` reads it from the backend. */
const locationOf = (user, job) => rpc(user, 'lq_job_location', { p_job: job });

/** Rates the open delivered job of `page` with `stars` and `comment`. */
async function rate(page, stars, comment) {
  const panel = page.locator('section.job-reviews');
  await panel.getByRole('radio', { name: String(stars) }).check();
  await panel.getByLabel(T.comment).fill(comment);
  await panel.getByRole('button', { name: T.saveReview }).click();
  await page.getByText(T.reviewSaved).waitFor();
}

describe('a road job', () => {
  test('offer, acceptance, dispatch, pickup, shared location, signed receipt, delivery and blind reviews', async () => {
    const shipper = organisation('Sava Shipper', { kind: 'customer', prefix: 'jobs' });
    const carrier = organisation('Morava Transport', {
      reviewed: true,
      roles: ['owner', 'dispatcher', 'driver'],
      prefix: 'jobs',
    });
    const load = await publishLoad(shipper);
    const thread = await rpc(carrier.dispatcher, 'lq_open_thread', {
      p_listing: load.id,
      p_org: carrier.org,
    });

    // The carrier's dispatcher offers; the shipper's owner accepts.
    const dispatcherDevice = await deviceOf(carrier.dispatcher, { timezoneId: 'Europe/Belgrade' });
    const offerPage = await openPage(dispatcherDevice, threadRoute(carrier.org, thread));
    await sendOffer(offerPage, { price: '1150', scope: 'Door to door', button: T.sendOffer });
    const shipperOwnerDevice = await deviceOf(shipper.owner);
    const shipperOwnerPage = await openPage(shipperOwnerDevice, threadRoute(shipper.org, thread));
    await acceptNewestOffer(shipperOwnerPage, 'Door to door');
    const [[agreement]] = sql(
      `select id from public.lq_agreements where thread_id = ${lit(thread)}`,
    );

    // The dispatcher assigns the booking to the driver; the form starts from the booking's
    // private addresses.
    const operationsPage = await openPage(
      dispatcherDevice,
      `#/account/operations?org=${carrier.org}`,
    );
    await operationsPage.locator('summary', { hasText: T.assign }).click();
    await operationsPage.getByLabel(T.booking).selectOption(agreement);
    const form = operationsPage.locator('form.dispatch-form');
    await form.getByRole('combobox', { name: T.driver }).selectOption(carrier.driver.id);
    await form.getByLabel(T.vehicle).fill('Actros 1845');
    await form.getByLabel(T.plate).fill('BG-123-XY');
    await form.getByRole('button', { name: T.assign }).click();
    await operationsPage.getByText(T.recorded).waitFor();
    const jobs = sql(
      `select id, driver_id, status, version, time_zone, vehicle->>'plate' from public.lq_jobs
        where agreement_id = ${lit(agreement)}`,
    );
    assert.equal(jobs.length, 1);
    const [job, driverId, status, , zone, plate] = jobs[0];
    assert.deepEqual(
      [driverId, status, zone, plate],
      [carrier.driver.id, 'assigned', 'Europe/Belgrade', 'BG-123-XY'],
    );
    assert.deepEqual(
      sql(
        `select kind, address from public.lq_job_stops where job_id = ${lit(job)} order by ordinal`,
      ),
      [
        ['pickup', '01067 Dock 7, Freiberger Straße 33 DE'],
        ['delivery', '11000 Yard 9, Kneza Miloša 10 RS'],
      ],
    );

    // The driver, on a device that grants the pages its position, confirms the pickup.
    const driverDevice = await deviceOf(carrier.driver, {
      permissions: ['geolocation'],
      geolocation: { latitude: 0, longitude: 0 },
    });
    const driverPage = await openPage(driverDevice, jobRoute(carrier.org, job));
    await confirmNextStop(driverPage, T.pickedUp, T.confirmPickup);
    assert.equal(
      count(`select count(*) from public.lq_job_stops
                         where job_id = ${lit(job)} and kind = 'pickup' and completed_at is not null`),
      1,
    );

    // Sharing sends the emulated point; the driver and both sides' dispatchers read it.
    await driverDevice.setGeolocation(POSITION);
    const location = driverPage.getByRole('region', { name: T.location });
    await location.getByRole('button', { name: T.share }).click();
    await location.getByText(T.sharing).waitFor();
    await location.locator('.job-location-point').getByText(POINT_TEXT, { exact: false }).waitFor();
    const dispatcherPage = await openPage(dispatcherDevice, jobRoute(carrier.org, job));
    const shipperDevice = await deviceOf(shipper.dispatcher);
    const shipperPage = await openPage(shipperDevice, jobRoute(shipper.org, job));
    for (const page of [dispatcherPage, shipperPage]) {
      await page
        .getByRole('region', { name: T.location })
        .locator('.job-location-point')
        .getByText(POINT_TEXT, { exact: false })
        .waitFor();
    }
    const seen = await locationOf(shipper.dispatcher, job);
    assert.deepEqual(
      [seen.sharing, seen.latitude, seen.longitude, seen.accuracy],
      [true, POSITION.latitude, POSITION.longitude, POSITION.accuracy],
    );

    // Hiding the driver's page stops sharing, confirmed by the backend; no point is left.
    await setHidden(driverPage, true);
    await location.getByText(T.sharingStopped).waitFor();
    const after = await locationOf(shipper.dispatcher, job);
    assert.deepEqual([after.sharing, after.latitude, after.longitude], [false, null, null]);
    assert.equal(
      count(`select count(*) from app.job_locations
                         where job_id = ${lit(job)} and recorded_at is not null`),
      0,
    );
    await shipperPage.reload();
    await shipperPage.getByRole('region', { name: T.location }).getByText(T.noLocation).waitFor();
    await setHidden(driverPage, false);
    assert.equal(
      await location.getByRole('button', { name: T.share }).isEnabled(),
      true,
      'sharing can start again',
    );

    // The receiver signs with the mouse. The save reaches the backend, which stores it; its
    // answer never comes back, and the form keeps the request for a retry.
    const receiver = `Ana "Kovač" <img src=x onerror="document.title='owned'"> & Co's`;
    const notes = '<script>document.title = "owned"</script> 1 pallet wrap torn';
    await fillReceipt(driverPage, { name: receiver, notes });
    const answered = [];
    await driverPage.route('**/rest/v1/rpc/lq_save_delivery_evidence', async (route) => {
      answered.push((await route.fetch()).status());
      await route.abort('connectionreset');
    });
    const evidence = driverPage.getByRole('region', { name: T.evidence });
    await evidence.getByRole('button', { name: T.save }).click();
    await evidence.getByRole('alert').filter({ hasText: T.unconfirmed }).waitFor();
    const retry = evidence.getByRole('button', { name: T.retry });
    await retry.waitFor();
    assert.deepEqual(answered, [204], 'the gateway stored it once');
    assert.equal((await pendingEvidence(driverPage)).length, 1);
    assert.equal(await evidence.getByLabel(T.receiver).inputValue(), receiver, 'kept, locked');
    await driverPage.unroute('**/rest/v1/rpc/lq_save_delivery_evidence');

    // The retry sends the same request: still one acknowledgement, and the device forgets it.
    await retry.click();
    await evidence.getByText(T.saved).waitFor();
    const rows = sql(
      `select version, author_id, payload->>'receiverName', payload->>'notes',
              jsonb_array_length(payload->'strokes')
         from public.lq_job_delivery_evidence where job_id = ${lit(job)}`,
    );
    assert.deepEqual(rows, [['1', carrier.driver.id, receiver, notes, '2']]);
    assert.deepEqual(await pendingEvidence(driverPage), []);

    // The driver delivers: the job is delivered and its receipt prints the receiver's text as
    // text, never as markup.
    await confirmNextStop(driverPage, T.delivered, T.confirmDelivery);
    await driverPage.getByText(T.allDone).waitFor();
    assert.deepEqual(sql(`select status from public.lq_jobs where id = ${lit(job)}`), [
      ['delivered'],
    ]);
    const [file] = await Promise.all([
      driverPage.waitForEvent('download'),
      evidence.getByRole('button', { name: T.download }).click(),
    ]);
    const html = readFileSync(await file.path(), 'utf8');
    assert.ok(!html.includes('<img'), html);
    assert.ok(!html.includes('<script'), html);
    assert.ok(html.includes('&lt;img src=x'), html);
    const receipt = await driverDevice.newPage();
    await receipt.setContent(html);
    const shown = await receipt.evaluate(() => ({
      title: globalThis.document.title,
      elements: globalThis.document.querySelectorAll('img, script, [onerror]').length,
      strokes: globalThis.document.querySelectorAll('svg path').length,
      text: globalThis.document.body.innerText,
    }));
    assert.equal(shown.elements, 0);
    assert.equal(shown.strokes, 2);
    assert.notEqual(shown.title, 'owned');
    assert.ok(shown.text.includes(receiver), shown.text);
    assert.ok(shown.text.includes(notes), shown.text);
    await receipt.close();

    // The carrier reviews first: the shipper's side sees no content of it.
    await dispatcherPage.reload();
    await rate(dispatcherPage, 4, 'Loaded on time');
    await dispatcherPage.getByText(T.hiddenReview).waitFor();
    const { client } = await signIn(shipper.dispatcher);
    const shipperReads = async () => {
      const { data, error } = await client
        .from('lq_reviews')
        .select('author_org, stars, comment')
        .eq('agreement_id', agreement);
      assert.equal(error, null);
      return data;
    };
    assert.deepEqual(await shipperReads(), []);
    await shipperPage.reload();
    const theirPanel = shipperPage.locator('section.job-reviews');
    await theirPanel.getByText(T.hiddenReview).waitFor();
    assert.equal(await shipperPage.getByText('Loaded on time').count(), 0);

    // The shipper reviews: both reviews show on both sides.
    await rate(shipperPage, 5, 'Clean handover');
    await theirPanel.getByText(`${T.theirReview}: 4/5 Loaded on time`).waitFor();
    await dispatcherPage.reload();
    await dispatcherPage
      .locator('section.job-reviews')
      .getByText(`${T.theirReview}: 5/5 Clean handover`)
      .waitFor();
    assert.equal((await shipperReads()).length, 2);

    const pages = [
      offerPage,
      operationsPage,
      dispatcherPage,
      shipperOwnerPage,
      driverPage,
      shipperPage,
    ];
    assert.deepEqual(
      pages.flatMap((page) => page.errors),
      [],
    );
    for (const device of [dispatcherDevice, shipperOwnerDevice, driverDevice, shipperDevice])
      await device.close();
  });
});

/** An accepted road booking between two new organisations, assigned to the carrier's driver. */
async function assignedJob() {
  const shipper = organisation('Tisa Shipper', { kind: 'customer', prefix: 'jobs' });
  const carrier = organisation('Drina Transport', {
    reviewed: true,
    roles: ['owner', 'dispatcher', 'driver'],
    prefix: 'jobs',
  });
  const load = await publishLoad(shipper);
  const thread = await rpc(carrier.owner, 'lq_open_thread', {
    p_listing: load.id,
    p_org: carrier.org,
  });
  const bid = await rpc(carrier.owner, 'lq_submit_bid', {
    p_thread: thread,
    p_previous: null,
    p_amount: 98000,
    p_currency: 'EUR',
    p_terms: terms(),
    p_valid_until: later(48),
  });
  const agreement = await rpc(shipper.owner, 'lq_accept_bid', { p_bid: bid });
  const stop = (kind, address) => ({
    kind,
    site: '',
    address,
    contactName: '',
    contactPhone: '',
    reference: '',
    notes: '',
  });
  const job = await rpc(carrier.dispatcher, 'lq_dispatch_create', {
    p_id: randomUUID(),
    p_agreement: agreement,
    p_driver: carrier.driver.id,
    p_payload: {
      vehicle: { label: 'Sprinter', plate: 'NS-77' },
      cargo: 'Three pallets',
      notes: '',
      startAt: later(24),
      endAt: later(72),
      timeZone: 'Europe/Belgrade',
      stops: [stop('pickup', 'Dock 7, 01067 Dresden'), stop('delivery', 'Yard 9, 11000 Beograd')],
    },
  });
  return { carrier, job };
}

describe('signing out', () => {
  test('forgets the acknowledgement still waiting for its answer, which was never saved', async () => {
    const { carrier, job } = await assignedJob();
    const device = await deviceOf(carrier.driver);
    const page = await openPage(device, jobRoute(carrier.org, job));
    await confirmNextStop(page, T.pickedUp, T.confirmPickup);

    // The save never reaches the backend: the request waits on the device.
    await fillReceipt(page, { name: 'Ivana Primalac', notes: '' });
    await page.route('**/rest/v1/rpc/lq_save_delivery_evidence', (route) =>
      route.abort('internetdisconnected'),
    );
    const evidence = page.getByRole('region', { name: T.evidence });
    await evidence.getByRole('button', { name: T.save }).click();
    await evidence.getByRole('button', { name: T.retry }).waitFor();
    const [key] = await pendingEvidence(page);
    assert.equal(key, `lornav-pod-pending:${carrier.driver.id}:${job}`);

    await page.getByRole('button', { name: T.settings }).click();
    await page.getByRole('button', { name: T.signOut }).click();
    await page.getByRole('button', { name: T.signIn }).first().waitFor();
    assert.deepEqual(await pendingEvidence(page), []);
    assert.equal(
      count(`select count(*) from public.lq_job_delivery_evidence where job_id = ${lit(job)}`),
      0,
    );
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});
