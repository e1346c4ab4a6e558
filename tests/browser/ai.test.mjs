// Browser end-to-end: the listing assistant and the load matcher in Chromium against the local
// gateway and its function service (the server's own reading and matching). A text becomes a
// suggestion whose "Fill listing draft" opens the filled cargo form once; a reply lost after the
// server answered is checked again under the same request and charged once; a road capacity's
// matcher lists another organisation's load and opens it; with the processors switched off (a
// function service of the test's own) the assistant says so and stays disabled. The wallet and
// the request ledger are read in SQL. Everything is driven through the English texts.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { after, before, describe, test } from 'node:test';

import {
  addMember,
  fullLoadDetails,
  lit,
  makeOrg,
  makeUser,
  sql,
  startFunctionService,
} from '../backend/helpers.mjs';
import {
  companyCommand,
  deviceOf,
  openPage as openTab,
  rpc,
  useBrowser,
  workspaceCommand,
} from './fixture.mjs';

/** What the user reads and clicks, as the English text tables word it. */
const T = {
  text: 'Describe freight or paste a message',
  analyze: 'Suggest fields · 1 credit',
  result: 'Suggestion to review',
  fill: 'Fill listing draft',
  retry: 'Check previous request',
  pending:
    'The previous request has no confirmed outcome yet. Check that same request again; it will not charge twice.',
  unconfigured: 'AI service is not connected yet. No credits were spent.',
  titleOff: 'Listing assistant',
  consentTextOff: 'Reading text is not connected yet; no credits are spent.',
  matcher: 'Suggested loads for available capacity',
  capacity: 'Your published available capacity',
  run: 'Find and rank loads · 1 credit',
  open: 'Open listing and check details',
  back: 'Back to listings',
  sameRoute: 'Same origin and destination locations',
};

const w = useBrowser();

/** A tab of the pages at `hash`; its page errors are collected in `errors`. */
const openPage = (context, hash) => openTab(context, hash, { timeout: 20_000 });

// A message the server's own reader understands in full.
const MESSAGE = 'Pallets: 6 from Novi Sad to Munich, 450 kg each, 2.7 t in all';

/**
 * An organisation with a funded wallet, an owner and a dispatcher, both with an AI seat, and its
 * company in the workspace (which the local exchange needs).
 */
async function organisation(name, kind = 'carrier') {
  const org = makeOrg(name, kind);
  sql(`update public.lq_ai_wallets set balance = 50, monthly_limit = 50, spent = 0,
         month = date_trunc('month', now() at time zone 'UTC')::date
       where org_id = ${lit(org)}`);
  const people = { org };
  for (const role of ['owner', 'dispatcher']) {
    people[role] = makeUser(`ai-${role}`);
    addMember(org, people[role].id, role);
    sql(`insert into public.lq_ai_seats (org_id, user_id, enabled)
         values (${lit(org)}, ${lit(people[role].id)}, true)`);
  }
  await workspaceCommand(people.owner, org, companyCommand(name));
  return people;
}

const balance = (org) =>
  Number(sql(`select balance from public.lq_ai_wallets where org_id = ${lit(org)}`)[0][0]);
const ledger = (org) =>
  sql(`select operation, status, charged from app.ai_requests where org_id = ${lit(org)}`).map(
    ([operation, status, charged]) => ({ operation, status, charged: Number(charged) }),
  );

/** The result's definition list as {label: value}. */
async function shownResult(page) {
  const box = page.locator('.ai-result');
  await box.getByRole('heading', { name: T.result }).waitFor();
  const labels = await box.locator('dt').allInnerTexts();
  const values = await box.locator('dd').allInnerTexts();
  return Object.fromEntries(labels.map((label, i) => [label, values[i]]));
}

async function sendText(page, text) {
  await page.getByLabel(T.text).fill(text);
  await page.getByRole('button', { name: T.analyze }).click();
}

describe('listing assistant', () => {
  test('a text becomes a suggestion whose draft opens the filled cargo form once', async () => {
    const people = await organisation('Assist Freight');
    const start = balance(people.org);
    const device = await deviceOf(people.dispatcher);
    const page = await openPage(device, '#/account/ai');
    await sendText(page, MESSAGE);
    const result = await shownResult(page);
    assert.equal(result['Origin'], 'Novi Sad');
    assert.equal(result['Destination'], 'Munich');
    assert.equal(result['Cargo type'], 'Pallets');
    assert.equal(result['Weight (kg)'], '2700');
    assert.equal(result['Pallet count'], '6');
    assert.equal(balance(people.org), start - 1);
    assert.deepEqual(ledger(people.org), [
      { operation: 'extract_text', status: 'done', charged: 1 },
    ]);

    await page.getByRole('button', { name: T.fill }).click();
    await page.waitForFunction(() => globalThis.location.hash === '#/market');
    const dialog = page.getByRole('dialog');
    await dialog.waitFor();
    assert.equal(await dialog.locator('[name="origin_place"]').inputValue(), 'Novi Sad');
    assert.equal(await dialog.locator('[name="destination_place"]').inputValue(), 'Munich');
    // The cargo step's fields are filled too (every step stays mounted).
    assert.equal(await dialog.locator('[name="kg"]').inputValue(), '2700');
    assert.equal(await dialog.locator('[name="pallets"]').inputValue(), '6');

    // The suggestion is taken once: the exchange after a reload opens no form by itself.
    await page.reload();
    await page.getByRole('button', { name: 'Add cargo' }).first().waitFor();
    assert.equal(await page.getByRole('dialog').count(), 0);
    assert.deepEqual(page.errors, []);
    await device.close();
  });

  test('a reply lost after the server answered is checked again and charged once', async () => {
    const people = await organisation('Assist Lost Reply');
    const start = balance(people.org);
    const device = await deviceOf(people.owner);
    const page = await openPage(device, '#/account/ai');
    await page.getByLabel(T.text).waitFor();

    // The request reaches the function service, which reads and charges; its answer never
    // comes back to the page.
    let reached = 0;
    await page.route('**/functions/v1/lornav-assist', async (route) => {
      const answer = await route.fetch();
      reached += 1;
      assert.equal(answer.status(), 200);
      await route.abort('connectionreset');
    });
    await sendText(page, MESSAGE);
    const retry = page.getByRole('button', { name: T.retry });
    await retry.waitFor();
    await page.getByText(T.pending).waitFor();
    assert.equal(reached, 1);
    assert.equal(balance(people.org), start - 1);
    // The text is locked to the request that is being checked.
    assert.equal(await page.getByLabel(T.text).isDisabled(), true);
    await page.unroute('**/functions/v1/lornav-assist');

    await retry.click();
    const result = await shownResult(page);
    assert.equal(result['Weight (kg)'], '2700');
    assert.equal(result['Pallet count'], '6');
    assert.equal(balance(people.org), start - 1);
    assert.deepEqual(ledger(people.org), [
      { operation: 'extract_text', status: 'done', charged: 1 },
    ]);
    assert.equal(await retry.count(), 0);
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});

// ---------------------------------------------------------------------------------------------

// Listings made here are removed at the end, so that other files' boards do not show them.
const listingOrgs = new Set();
after(() => {
  if (listingOrgs.size > 0)
    sql(`delete from app.listings where org_id in (${[...listingOrgs].map(lit).join(', ')})`);
});

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

/**
 * Public details of a road listing on a country pair of this file's own (Iceland to Malta), so
 * that no other file's listing is eligible for its capacity.
 */
const details = (over = {}) =>
  fullLoadDetails({
    fromDate: day(3),
    untilDate: day(5),
    originCountry: 'IS',
    originPostalCode: '101',
    destinationPostalCode: 'VLT 1000',
    destinationCountry: 'MT',
    ...over,
  });

/** Publishes a spot listing of `people`'s organisation as its owner; answers its id. */
async function publish(people, kind, title, publicDetails) {
  listingOrgs.add(people.org);
  return rpc(people.owner, 'lq_publish_draft', {
    p_id: randomUUID(),
    p_org: people.org,
    p_kind: kind,
    p_title: title,
    p_origin: 'Reykjavik',
    p_destination: 'Valletta',
    p_public: publicDetails,
    p_private: { contactName: 'Dora Dock' },
  });
}

describe('load matcher', () => {
  test('an open road capacity lists another organisation’s load, which opens', async () => {
    const carrier = await organisation('Matcher Carrier');
    const shipper = await organisation('Matcher Shipper', 'customer');
    const capacityTitle = `Tractor ${randomUUID().slice(0, 6)}`;
    await publish(
      carrier,
      'capacity',
      capacityTitle,
      details({
        vehicleType: 'tractor',
        kg: 20000,
        pallets: 33,
        fromDate: day(2),
        untilDate: day(8),
      }),
    );
    const loadTitle = `Tiles to Valletta ${randomUUID().slice(0, 6)}`;
    await publish(shipper, 'cargo', loadTitle, details({ kg: 9000, pallets: 12 }));
    const start = balance(carrier.org);

    const device = await deviceOf(carrier.dispatcher);
    const page = await openPage(device, '#/account/exchange');
    await page.getByText(T.matcher, { exact: true }).click();
    await page.getByLabel(T.capacity).waitFor();
    await page.getByRole('button', { name: T.run }).click();
    const match = page.locator('.ai-match', { hasText: loadTitle });
    await match.waitFor();
    assert.match(await match.innerText(), new RegExp(T.sameRoute));
    assert.equal(await page.locator('.ai-match').count(), 1);
    assert.equal(balance(carrier.org), start - 1);

    await match.getByRole('button', { name: T.open }).click();
    await page.getByRole('button', { name: T.back }).waitFor();
    await page.getByRole('heading', { name: loadTitle }).waitFor();
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});

// ---------------------------------------------------------------------------------------------

/**
 * A function service of the test's own on the run's database with every processor `off`; it
 * records its processing at start, so the pages read `off` while it runs.
 */
const startOffService = () =>
  startFunctionService({
    LORNAVI_AI_ASSIST: 'off',
    LORNAVI_AI_PHOTO: 'off',
    LORNAVI_AI_MATCH: 'off',
  });

describe('processors switched off', () => {
  let off;
  let announced;
  before(async () => {
    announced = sql('select assist, photo, match from app.ai_processing')[0];
    off = await startOffService();
  });
  after(async () => {
    await off?.stop();
    // The run's own service announced its processing when it started; it holds again.
    const [assist, photo, match] = announced;
    sql(
      `update app.ai_processing set assist = ${lit(assist)}, photo = ${lit(photo)}, match = ${lit(match)}`,
    );
  });

  test('the assistant says it is not connected, charges nothing and stays disabled', async () => {
    const people = await organisation('Assist Switched Off');
    const start = balance(people.org);
    const device = await deviceOf(people.owner);
    const page = await openPage(device, '#/account/ai');
    // The page's calls go to the service whose processors are off.
    let sent = 0;
    await page.route('**/functions/v1/lornav-assist', async (route) => {
      sent += 1;
      const answer = await route.fetch({ url: `${off.base}/lornav-assist` });
      await route.fulfill({
        status: answer.status(),
        body: await answer.body(),
        headers: {
          'content-type': 'application/json',
          'access-control-allow-origin': w.site,
        },
      });
    });
    await page.getByRole('heading', { name: T.titleOff, exact: true }).waitFor();
    await page.getByText(T.consentTextOff).waitFor();

    await sendText(page, MESSAGE);
    await page.getByRole('alert').filter({ hasText: T.unconfigured }).waitFor();
    assert.equal(sent, 1);
    assert.equal(await page.getByRole('button', { name: T.analyze }).isDisabled(), true);
    assert.equal(await page.getByLabel(T.text).isDisabled(), true);
    assert.equal(await page.getByRole('button', { name: T.retry }).count(), 0);
    assert.equal(balance(people.org), start);
    assert.deepEqual(ledger(people.org), []);
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});
