// Browser end-to-end: the freight exchange as its members meet it, in Chromium against the local
// gateway. A cargo draft is made with photos in the local exchange and published by one
// organisation, and another organisation's board shows it as new; a saved search and a moved
// column come back after a reload; a publication whose answer was lost is checked again instead
// of made twice; an enquiry on a standing offer opens a conversation; a viewer browses without
// actions; the photo editor prepares the image types it takes and refuses the others. Everything
// is driven through the texts and roles the user sees (English).
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, test } from 'node:test';

import { addMember, lit, makeOrg, makeUser, sql } from '../backend/helpers.mjs';
import {
  companyCommand,
  deviceOf,
  openPage as openTab,
  pictureBytes,
  rpc,
  useBrowser,
  workspaceCommand,
} from './fixture.mjs';

/** What the user reads and clicks, as the English text tables word it. */
const T = {
  addCargo: 'Add cargo',
  listingTitle: 'Listing title',
  next: 'Next',
  save: 'Save listing draft',
  addPhoto: 'Add photo',
  photoAlt: 'Cargo photo',
  photoError: 'Photo could not be processed. Choose JPG, PNG or WebP up to 8 MB.',
  publish: 'Publish a saved draft',
  draft: 'Draft from this device',
  publicFrom: 'Public origin — city / terminal',
  publicTo: 'Public destination — city / terminal',
  publishButton: 'Publish listing',
  retryPublish: 'Check previous publication',
  published: 'Listing published.',
  readOnly:
    'This role can browse the exchange. Publishing and negotiations require an owner or dispatcher.',
  ask: 'Discuss / make an offer',
  bid: 'Make a private offer',
  back: 'Back to listings',
  closeListing: 'Close listing',
  fresh: 'NEW',
  search: 'Search listings',
  savedSearches: 'Saved searches',
  searchName: 'Search name',
  saveSearch: 'Save as new',
  searchSaved: 'Search saved to the database.',
  chooseSearch: 'Choose search',
  applySearch: 'Apply search',
  moveColumn: /^Move column: /,
  newInquiry: 'Send a new freight enquiry',
  inquiryDescription: 'Cargo and requirements',
  sendInquiry: 'Send private enquiry',
};

const w = useBrowser();

/** A tab of the pages at `hash`; its page errors are collected in `errors`, its dialogs accepted. */
function openPage(context, hash) {
  return openTab(context, hash, {
    timeout: 20_000,
    prepare: (page) => page.on('dialog', (dialog) => void dialog.accept()),
  });
}

/** An organisation with an owner, a dispatcher and a viewer; its workspace holds its company. */
async function organisation(name) {
  const org = makeOrg(name);
  const people = {};
  for (const role of ['owner', 'dispatcher', 'viewer']) {
    people[role] = makeUser(`exchange-${role}`);
    addMember(org, people[role].id, role);
  }
  await workspaceCommand(people.owner, org, companyCommand(name));
  return { org, ...people };
}

/** The listing drafts of an organisation's workspace as the backend keeps them. */
async function workspaceListings(user, org) {
  const data = await rpc(user, 'lq_workspace_read', { p_org: org });
  return data.records.filter((r) => r.kind === 'listing').map((r) => r.data);
}

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

/** A public part of a road groupage load the backend accepts; `over` replaces keys. */
function publicDetails(over = {}) {
  return {
    forwarding: null,
    roadRequirements: { equipment: [], minC: null, maxC: null },
    askingPrice: { amountMinor: 90000, currency: 'EUR', paymentDays: 30 },
    mode: 'road',
    vehicleType: 'van',
    service: 'groupage',
    categories: ['pallets'],
    customs: 'non_customs',
    customsParty: 'carrier',
    fromDate: day(2),
    untilDate: day(6),
    space: null,
    kg: 800,
    pallets: 2,
    volumeM3: null,
    container: '',
    description: '',
    originCountry: 'DE',
    originPostalCode: '01067',
    destinationPostalCode: '11000',
    destinationCountry: 'RS',
    ...over,
  };
}

/** Publishes a listing of `org` as `user` through the backend; answers its id. */
function publishDirectly(user, org, title, { service = false } = {}) {
  const args = {
    p_id: randomUUID(),
    p_org: org,
    p_kind: service ? 'capacity' : 'cargo',
    p_title: title,
    p_origin: 'Dresden',
    p_destination: 'Beograd',
    p_public: publicDetails(service ? { categories: ['pallets', 'parcels'] } : {}),
    p_private: { contactName: 'Dora Dock' },
  };
  if (!service) return rpc(user, 'lq_publish_draft', args);
  return rpc(user, 'lq_publish_service', { ...args, p_basis: 'pallet', p_pricing: 'from' });
}

const count = (query) => Number(sql(query)[0][0]);
const listingsTitled = (title) =>
  sql(`select id from app.listings where title = ${lit(title)}`).map(([id]) => id);

/** A valid 1 × 1 GIF: a type the editor does not take. */
const GIF = Buffer.from('R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7', 'base64');

/**
 * Makes a cargo draft through the local exchange's form (route, cargo, review) and answers its
 * id, once the page shows the saved draft.
 */
async function makeCargoDraft(page, title) {
  await page.goto(`${w.site}/#/market`);
  await page.getByRole('button', { name: T.addCargo }).first().click();
  const dialog = page.getByRole('dialog', { name: T.addCargo });
  await dialog.getByLabel(T.listingTitle).fill(title);
  await dialog.locator('[name="origin_place"]').fill('Dresden, Freiberger Straße 33');
  await dialog.locator('[name="origin_postalCode"]').fill('01067');
  await dialog.locator('[name="origin_country"]').fill('DE');
  await dialog.locator('[name="destination_place"]').fill('Beograd, Kneza Miloša 10');
  await dialog.locator('[name="destination_postalCode"]').fill('11000');
  await dialog.locator('[name="destination_country"]').fill('RS');
  await dialog.locator('[name="fromDate"]').fill(day(3));
  await dialog.locator('[name="untilDate"]').fill(day(7));
  await dialog.getByRole('button', { name: T.next }).click();
  await dialog.locator('[name="kg"]').fill('800');
  await dialog.locator('[name="pallets"]').fill('2');
  await dialog.getByRole('button', { name: T.next }).click();
  await dialog.getByRole('button', { name: T.save, exact: true }).click();
  await dialog.waitFor({ state: 'detached' });
  const hash = await page.waitForFunction(
    () => /^#\/market\/./.test(globalThis.location.hash) && globalThis.location.hash,
  );
  return decodeURIComponent(String(await hash.jsonValue()).slice('#/market/'.length));
}

/** The photos the draft's editor shows. */
const draftPhotos = (page) => page.getByRole('img', { name: new RegExp(`^${T.photoAlt} \\d+$`) });

/** Chooses one file in the draft's photo editor and waits until its preparation has ended. */
async function choosePhoto(page, file) {
  await page.getByLabel(T.addPhoto, { exact: true }).setInputFiles(file);
  // While the photo is prepared the button reads "Preparing photo…".
  await page.getByRole('button', { name: T.addPhoto, exact: true }).waitFor();
}

/** Opens the "Publish a saved draft" section, chooses `title` and publishes it. */
async function publishDraft(page, title) {
  await page.getByText(T.publish, { exact: true }).click();
  await page.getByLabel(T.draft).selectOption({ label: title });
  await page.getByLabel(T.publicFrom).fill('Dresden');
  await page.getByLabel(T.publicTo).fill('Beograd');
  await page.getByRole('button', { name: T.publishButton }).click();
}

/** The board's row (table) of the listing titled `title`. */
const boardRow = (page, title) => page.locator('tbody tr', { hasText: title });

describe('publishing a local draft', () => {
  test('a cargo draft made in the form with two photos is published and shows as NEW on another organisation’s board', async () => {
    const seller = await organisation('Elbe Cargo');
    const buyer = await organisation('Dunav Prevoz');
    const title = `Tiles to Beograd ${randomUUID().slice(0, 6)}`;

    const device = await deviceOf(seller.owner);
    const page = await openPage(device, '#/market');
    const draftId = await makeCargoDraft(page, title);
    await choosePhoto(page, {
      name: 'front.png',
      mimeType: 'image/png',
      buffer: await pictureBytes(page, 'image/png'),
    });
    // One photo is prepared at a time: the second is chosen once the first is shown.
    await draftPhotos(page).first().waitFor();
    await choosePhoto(page, {
      name: 'side.jpg',
      mimeType: 'image/jpeg',
      buffer: await pictureBytes(page, 'image/jpeg'),
    });
    await draftPhotos(page).nth(1).waitFor();
    const [draft] = (await workspaceListings(seller.owner, seller.org)).filter(
      (l) => l.id === draftId,
    );
    assert.equal(draft.title, title);
    assert.equal(draft.photos.length, 2);

    await page.goto(`${w.site}/#/account/exchange`);
    await publishDraft(page, title);
    await page.getByRole('status').filter({ hasText: T.published }).waitFor();
    const ids = listingsTitled(title);
    assert.equal(ids.length, 1);
    const [id] = ids;
    // The photos follow the listing into the exchange's storage, recorded against it.
    assert.equal(
      count(`select count(*) from public.lq_cargo_photos where listing_id = ${lit(id)}`),
      2,
    );
    // What the public sees is what was typed for it; the exact addresses stay private.
    const [[origin, destination]] = sql(
      `select origin_city, destination_city from app.listings where id = ${lit(id)}`,
    );
    assert.deepEqual([origin, destination], ['Dresden', 'Beograd']);

    const other = await deviceOf(buyer.dispatcher);
    const board = await openPage(other, '#/account/exchange');
    const row = boardRow(board, title);
    await row.getByText(T.fresh, { exact: true }).waitFor();
    assert.equal(await board.getByText('Freiberger Straße').count(), 0);
    assert.deepEqual([...page.errors, ...board.errors], []);
    await device.close();
    await other.close();
  });

  test('a publication whose answer was lost is checked again after a reload and stays one listing', async () => {
    const seller = await organisation('Lost Answer Freight');
    const title = `Machine parts ${randomUUID().slice(0, 6)}`;
    const device = await deviceOf(seller.dispatcher);
    const page = await openPage(device, '#/market');
    await makeCargoDraft(page, title);

    // The request reaches the gateway, which publishes; its answer never comes back.
    let reached = 0;
    await page.route('**/rest/v1/rpc/lq_publish_*', async (route) => {
      const answer = await route.fetch();
      reached += 1;
      assert.equal(answer.status(), 200);
      await route.abort('connectionreset');
    });
    await page.goto(`${w.site}/#/account/exchange`);
    await publishDraft(page, title);
    const check = page.getByRole('button', { name: T.retryPublish });
    await check.waitFor();
    assert.equal(reached, 1);
    assert.equal(listingsTitled(title).length, 1);
    await page.unroute('**/rest/v1/rpc/lq_publish_*');

    // The kept publication survives a reload: the page offers the check, not a new listing.
    await page.reload();
    await check.waitFor();
    assert.equal(await page.getByRole('button', { name: T.publishButton }).count(), 0);
    await check.click();
    await page.getByRole('status').filter({ hasText: T.published }).waitFor();
    assert.equal(listingsTitled(title).length, 1);

    // Nothing is kept any more: the same draft may be published anew by choice only.
    await page.reload();
    await page.getByText(T.publish, { exact: true }).click();
    assert.equal(await check.count(), 0);
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});

describe('the board of another organisation', () => {
  test('a saved search and a moved column come back after a reload', async () => {
    const seller = await organisation('Search Seller');
    const buyer = await organisation('Search Buyer');
    const word = `Kvarc${randomUUID().slice(0, 6)}`;
    const wanted = `${word} sand bags`;
    await publishDirectly(seller.owner, seller.org, wanted);
    await publishDirectly(seller.owner, seller.org, `Other load ${randomUUID().slice(0, 6)}`);

    const device = await deviceOf(buyer.dispatcher);
    const page = await openPage(device, '#/account/exchange');
    await page.getByRole('searchbox', { name: T.search }).fill(word);
    await boardRow(page, wanted).waitFor();
    await page.waitForFunction(() => globalThis.document.querySelectorAll('tbody tr').length === 1);

    await page.getByText(T.savedSearches, { exact: true }).click();
    await page.getByLabel(T.searchName).fill('Sand from Dresden');
    await page.getByRole('button', { name: T.saveSearch }).click();
    await page.getByRole('status').filter({ hasText: T.searchSaved }).waitFor();

    const order = () =>
      page.locator('thead th').evaluateAll((cells) => cells.map((cell) => cell.dataset.column));
    const before = await order();
    const saved = page.waitForResponse(
      (response) =>
        response.url().includes('/rpc/lq_exchange_columns_save_for_user') && response.ok(),
    );
    const moved = before[1];
    await page
      .locator(`th[data-column="${moved}"]`)
      .getByRole('button', { name: T.moveColumn })
      .dragTo(page.locator(`th[data-column="${before[4]}"]`));
    await saved;
    const after = await order();
    assert.notDeepEqual(after, before);
    assert.equal(after.length, before.length);
    assert.notEqual(after.indexOf(moved), 1);
    // The order is kept on the account, not only in this browser.
    const [[stored]] = sql(
      `select layout -> 'order' from app.column_layouts where user_id = ${lit(buyer.dispatcher.id)}`,
    );
    const shownStored = JSON.parse(stored).filter((key) => after.includes(key));
    assert.deepEqual(shownStored, after);

    await page.reload();
    // Without the search the board holds both listings again.
    await page.waitForFunction(() => globalThis.document.querySelectorAll('tbody tr').length >= 2);
    assert.deepEqual(await order(), after);
    await page.getByText(T.savedSearches, { exact: true }).click();
    await page.getByLabel(T.chooseSearch).selectOption({ label: 'Sand from Dresden' });
    await page.getByRole('button', { name: T.applySearch }).click();
    assert.equal(await page.getByRole('searchbox', { name: T.search }).inputValue(), word);
    await page.waitForFunction(() => globalThis.document.querySelectorAll('tbody tr').length === 1);
    await boardRow(page, wanted).waitFor();
    assert.deepEqual(page.errors, []);
    await device.close();
  });

  test('an enquiry on a standing offer opens a conversation with its provider', async () => {
    const provider = await organisation('Standing Lines');
    const shipper = await organisation('Enquiring Shipper');
    const title = `Weekly Dresden–Beograd ${randomUUID().slice(0, 6)}`;
    const listing = await publishDirectly(provider.owner, provider.org, title, { service: true });

    const device = await deviceOf(shipper.dispatcher);
    const page = await openPage(device, '#/account/exchange');
    await boardRow(page, title).getByRole('button', { name: T.newInquiry }).click();
    const dialog = page.getByRole('dialog', { name: T.newInquiry });
    await dialog.getByLabel(T.inquiryDescription).fill('Four pallets of glass, fragile');
    await dialog.getByRole('button', { name: T.sendInquiry }).click();
    await dialog.waitFor({ state: 'detached' });

    const threads = sql(
      `select owner_org, bidder_org, kind, inquiry ->> 'description' from app.threads
        where listing_id = ${lit(listing)}`,
    );
    assert.deepEqual(threads, [
      [provider.org, shipper.org, 'inquiry', 'Four pallets of glass, fragile'],
    ]);
    assert.deepEqual(page.errors, []);
    await device.close();
  });

  test('a viewer browses the board and a listing without any way to act', async () => {
    const seller = await organisation('Viewer Seller');
    const buyer = await organisation('Viewer Buyer');
    const cargo = `Viewer cargo ${randomUUID().slice(0, 6)}`;
    const standing = `Viewer service ${randomUUID().slice(0, 6)}`;
    await publishDirectly(seller.owner, seller.org, cargo);
    await publishDirectly(seller.owner, seller.org, standing, { service: true });

    const device = await deviceOf(buyer.viewer);
    const page = await openPage(device, '#/account/exchange');
    await boardRow(page, cargo).waitFor();
    await boardRow(page, standing).waitFor();
    await page.getByText(T.readOnly).waitFor();
    const absent = [T.publish, T.ask, T.newInquiry, T.publishButton];
    for (const text of absent) assert.equal(await page.getByText(text).count(), 0, text);
    // A row opens its listing by its title, and offers nothing else.
    for (const title of [cargo, standing]) {
      assert.deepEqual(await boardRow(page, title).getByRole('button').allInnerTexts(), [title]);
    }

    for (const title of [cargo, standing]) {
      await boardRow(page, title).getByText(title).click();
      const back = page.getByRole('button', { name: T.back });
      await back.waitFor();
      await page.getByRole('heading', { name: title }).waitFor();
      for (const text of [T.bid, T.newInquiry, T.closeListing, T.addPhoto]) {
        assert.equal(
          await page.getByRole('button', { name: text }).count(),
          0,
          `${title}: ${text}`,
        );
      }
      assert.equal(await page.locator('input[type=file]').count(), 0, title);
      await back.click();
    }
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});

describe('photos of a local draft', () => {
  test('PNG, JPEG and WebP are prepared; a GIF and a 9 MB file are refused with the editor’s message', async () => {
    const fleet = await organisation('Photo Freight');
    const device = await deviceOf(fleet.dispatcher);
    const page = await openPage(device, '#/market');
    const draftId = await makeCargoDraft(page, `Photo draft ${randomUUID().slice(0, 6)}`);
    const refusal = page.getByRole('alert').filter({ hasText: T.photoError });

    const cases = [
      { name: 'scan.gif', mimeType: 'image/gif', bytes: GIF, prepared: false },
      {
        name: 'front.png',
        mimeType: 'image/png',
        bytes: await pictureBytes(page, 'image/png'),
        prepared: true,
      },
      {
        name: 'huge.jpg',
        mimeType: 'image/jpeg',
        bytes: await pictureBytes(page, 'image/jpeg', { size: 9 * 1024 * 1024 }),
        prepared: false,
      },
      {
        name: 'side.jpg',
        mimeType: 'image/jpeg',
        bytes: await pictureBytes(page, 'image/jpeg'),
        prepared: true,
      },
      {
        name: 'top.webp',
        mimeType: 'image/webp',
        bytes: await pictureBytes(page, 'image/webp'),
        prepared: true,
      },
    ];
    let shown = 0;
    for (const { name, mimeType, bytes, prepared } of cases) {
      await choosePhoto(page, { name, mimeType, buffer: bytes });
      if (prepared) {
        shown += 1;
        await draftPhotos(page)
          .nth(shown - 1)
          .waitFor();
        await refusal.waitFor({ state: 'detached' });
      } else {
        await refusal.waitFor();
      }
      assert.equal(await draftPhotos(page).count(), shown, name);
    }

    // The draft keeps the three prepared photos, each a JPEG within the storage limit.
    const [draft] = (await workspaceListings(fleet.dispatcher, fleet.org)).filter(
      (l) => l.id === draftId,
    );
    assert.equal(draft.photos.length, 3);
    for (const photo of draft.photos) {
      assert.match(photo.dataUrl, /^data:image\/jpeg;base64,/);
      assert.ok(Buffer.from(photo.dataUrl.split(',')[1], 'base64').length <= 260_000);
    }
    assert.deepEqual(page.errors, []);
    await device.close();
  });
});
