// Browser end-to-end: every page a signed-in owner reaches, and the ones a visitor meets, laid out
// in Chromium at a laptop's 1366 × 768 and a desktop's 1920 × 1080. The page never scrolls
// sideways and no part of it reaches past the window's edges (a wide table scrolls inside a box
// of its own); the board's column titles are not cut off. Each page at each size is also written
// as a screenshot under test-results/screenshots/ for a person to look at.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { addMember, makeOrg, makeUser } from '../backend/helpers.mjs';
import {
  companyCommand,
  deviceOf,
  openPage,
  pictureBytes,
  rpc,
  signIn,
  useBrowser,
  workspaceCommand,
} from './fixture.mjs';

const SIZES = [
  { name: 'laptop-1366x768', width: 1366, height: 768 },
  { name: 'desktop-1920x1080', width: 1920, height: 1080 },
];

const shots = join(process.env.LORNAVI_TEST_ROOT ?? process.cwd(), 'test-results', 'screenshots');
mkdirSync(shots, { recursive: true });
after(() => console.log(`layout screenshots: ${shots}`));

const w = useBrowser();

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

/** Sends the workspace commands one after the other, as `user` of `org`, from revision 0. */
async function fillWorkspace(user, org, commands) {
  for (const [revision, command] of commands.entries())
    await workspaceCommand(user, org, command, revision);
}

const company = (name) =>
  companyCommand(name, {
    email: 'dispecerski-centar.medjunarodni-transport@example.test',
    phone: '+381 21 555 0101',
  });

const vehicle = (id, label, plate, type) => ({
  type: 'vehicle',
  value: {
    id,
    label,
    plate,
    country: 'RS',
    type,
    floorM2: 33.6,
    loadingMetres: 13.6,
    volumeM3: 90,
    payloadKg: 24000,
    palletSpaces: 33,
    cargo: ['pallets', 'machines', 'appliances'],
    customs: ['non_customs', 'customs'],
    status: 'available',
  },
});

const driver = (id, name) => ({
  type: 'driver',
  value: {
    id,
    name,
    email: '',
    phone: '+381 63 111 2222',
    language: 'sr',
    availability: 'available',
  },
});

const stop = (id, kind, address) => ({
  id,
  kind,
  site: '',
  address,
  contactName: 'Dragana Petrović-Jovanović',
  contactPhone: '+381 64 555 0102',
  reference: 'REF-2026-000123',
  notes: '',
});

const trip = {
  type: 'trip',
  value: {
    id: 'trip-layout',
    vehicleId: 'vehicle-tractor',
    driverId: 'driver-1',
    startAt: `${day(3)}T06:00:00Z`,
    endAt: `${day(4)}T18:00:00Z`,
    timeZone: 'Europe/Belgrade',
    notes: 'Ulaz sa zadnje strane skladišta, rampa 4; javiti se na portirnicu pola sata ranije.',
    createdAt: new Date().toISOString(),
    stops: [
      stop('s1', 'pickup', 'Industrijska zona Sever bb, 21000 Novi Sad'),
      stop('s2', 'delivery', 'Freiberger Straße 33, 01067 Dresden'),
    ],
    loads: [
      {
        id: 'l1',
        description: 'Rezervni delovi za poljoprivredne mašine',
        category: 'machines',
        kg: 7200,
        pallets: 12,
        pickupId: 's1',
        deliveryId: 's2',
      },
    ],
  },
};

const place = (name, country, postalCode) => ({
  place: name,
  country,
  postalCode,
  kind: 'address',
  contactName: 'Ana Petrović',
  phone: '+381 11 123 4567',
  reference: '',
  notes: '',
});

const localListing = {
  type: 'market_listing',
  expectedVersion: null,
  value: {
    id: 'listing-layout',
    kind: 'cargo',
    title: 'Poljoprivredne mašine i rezervni delovi Novi Sad – Dresden',
    origin: place('Novi Sad, Industrijska zona Sever', 'RS', '21000'),
    destination: place('Dresden, Freiberger Straße 33', 'DE', '01067'),
    fromDate: day(3),
    untilDate: day(5),
    mode: 'road',
    service: 'full_load',
    categories: ['machines'],
    askingPrice: { amountMinor: 185000, currency: 'EUR' },
    kg: 7200,
    pallets: 12,
    volumeM3: 40,
    customs: 'customs',
    customsParty: 'agent',
    vehicleId: null,
    contactName: 'Ana Petrović',
    contactPhone: '+381 64 123 4567',
    contactEmail: 'ana@example.rs',
    container: '',
    notes: '',
    photos: [],
    version: 1,
    archived: false,
    createdAt: new Date().toISOString(),
    updatedAt: new Date().toISOString(),
  },
};

/** Publishes a listing of `org` as `user` straight through the backend; answers its id. */
function publish(
  user,
  org,
  { title, kind = 'cargo', standing = false, origin, destination, over },
) {
  const args = {
    p_id: randomUUID(),
    p_org: org,
    p_kind: kind,
    p_title: title,
    p_origin: origin,
    p_destination: destination,
    p_public: {
      forwarding: null,
      roadRequirements: { equipment: ['tail_lift'], minC: 2, maxC: 8 },
      askingPrice: { amountMinor: 125000, currency: 'EUR', paymentDays: 30 },
      mode: 'road',
      vehicleType: 'refrigerated',
      service: 'groupage',
      categories: kind === 'cargo' ? ['pallets'] : ['pallets', 'appliances'],
      customs: 'customs',
      customsParty: 'agent',
      fromDate: day(2),
      untilDate: day(6),
      space: {
        floorM2: 9.6,
        loadingMetres: 4,
        pieces: 8,
        lengthCm: 120,
        widthCm: 100,
        heightCm: 160,
        deckWidthM: 2.4,
        stackable: 'no',
      },
      kg: 3800,
      pallets: 8,
      volumeM3: 24,
      container: '',
      description:
        'Rashlađena roba na paletama, utovar rampom, potrebna hladna lanca od utovara do istovara.',
      originCountry: 'DE',
      originPostalCode: '01067',
      destinationPostalCode: '11000',
      destinationCountry: 'RS',
      ...over,
    },
    p_private: { contactName: 'Dora Dock' },
  };
  if (!standing) return rpc(user, 'lq_publish_draft', args);
  return rpc(user, 'lq_publish_service', { ...args, p_basis: 'pallet', p_pricing: 'from' });
}

/** Stores a small JPEG made by the browser as a photo of `listing`, as its advertiser would. */
async function addPhoto(user, listing) {
  const context = await w.browser.newContext();
  const page = await context.newPage();
  const bytes = await pictureBytes(page, 'image/jpeg', { width: 640, height: 480 });
  await context.close();
  const { client } = await signIn(user);
  const path = `${listing}/${randomUUID()}.jpg`;
  const { error } = await client.storage
    .from('lornav-cargo')
    .upload(path, bytes, { contentType: 'image/jpeg', upsert: false });
  assert.equal(error, null);
  await rpc(user, 'lq_add_photo', {
    p_listing: listing,
    p_path: path,
    p_width: 640,
    p_height: 480,
  });
}

/**
 * An owner whose organisation (with a long name, as real ones have) keeps a fleet and a local
 * draft, and whose board holds listings of its own and of another organisation, one with a photo.
 */
async function ownerWithEverything() {
  const name = 'Međunarodni transport i logistika Dunav–Sava d.o.o. Novi Sad';
  const org = makeOrg(name);
  const owner = makeUser('layout-owner');
  addMember(org, owner.id, 'owner');
  await fillWorkspace(owner, org, [
    company(name),
    vehicle(
      'vehicle-tractor',
      'Tegljač Mercedes-Benz Actros 1845 sa hladnjačom',
      'NS 123-AB',
      'tractor',
    ),
    vehicle('vehicle-van', 'Kombi Iveco Daily', 'NS 456-CD', 'van'),
    driver('driver-1', 'Aleksandar Stojanović-Milovanović'),
    driver('driver-2', 'Milan Tabić'),
    trip,
    localListing,
  ]);

  const sellerOrg = makeOrg('Elbe Kühllogistik und Spedition GmbH');
  const seller = makeUser('layout-seller');
  addMember(sellerOrg, seller.id, 'owner');
  const detail = await publish(seller, sellerOrg, {
    title: 'Kühlware auf Paletten Dresden – Beograd, Hebebühne erforderlich',
    origin: 'Dresden',
    destination: 'Beograd',
  });
  await addPhoto(seller, detail);
  await publish(seller, sellerOrg, {
    title: 'Weekly groupage Dresden – Beograd',
    kind: 'capacity',
    standing: true,
    origin: 'Dresden',
    destination: 'Beograd',
  });
  await publish(owner, org, {
    title: 'Slobodan kapacitet Novi Sad – München',
    kind: 'capacity',
    origin: 'Novi Sad',
    destination: 'München',
    over: {
      originCountry: 'RS',
      originPostalCode: '21000',
      destinationCountry: 'DE',
      destinationPostalCode: '80331',
    },
  });
  return { owner, detail };
}

/**
 * What the page shows past the window's edges: the page's own scroll width beyond the window, and
 * every element that reaches past the left or right edge without an ancestor that scrolls or clips
 * it inside the window (a wide table in its own scrolling box is laid out, not overflowing).
 */
function overflow(page) {
  return page.evaluate(() => {
    const view = globalThis.innerWidth;
    const scrollWidth = globalThis.document.scrollingElement.scrollWidth;
    const clipped = (element) => {
      for (let parent = element.parentElement; parent; parent = parent.parentElement) {
        if (parent === globalThis.document.body) return false;
        if (globalThis.getComputedStyle(parent).overflowX === 'visible') continue;
        const box = parent.getBoundingClientRect();
        if (box.left >= -0.5 && box.right <= view + 0.5) return true;
      }
      return false;
    };
    // Only the outermost of the elements that reach out is named: its contents go with it.
    const outside = new Set();
    const named = [];
    for (const element of globalThis.document.body.querySelectorAll('*')) {
      const box = element.getBoundingClientRect();
      if (box.width <= 1 || box.height <= 1) continue;
      if (box.left >= -0.5 && box.right <= view + 0.5) continue;
      if (clipped(element)) continue;
      outside.add(element);
      if (outside.has(element.parentElement)) continue;
      const classes = (element.getAttribute('class') ?? '').trim().split(/\s+/).join('.');
      const name = `${element.tagName.toLowerCase()}${classes ? `.${classes}` : ''}`;
      named.push(`${name} [${Math.round(box.left)}, ${Math.round(box.right)}]`);
    }
    return { view, scrollWidth, outside: named };
  });
}

/** The board's column titles that do not fit their header, whole or by a word split in two. */
function cutTitles(page) {
  return page.locator('thead th .board-head').evaluateAll((heads) =>
    heads
      .filter((head) => {
        if (head.scrollWidth > head.clientWidth + 1) return true;
        if (head.scrollHeight > head.clientHeight + 1) return true;
        const text = head.textContent;
        const node = [...head.querySelectorAll('*'), head]
          .flatMap((element) => [...element.childNodes])
          .find((child) => child.nodeType === 3 && child.textContent === text);
        if (!node) return false;
        const range = globalThis.document.createRange();
        for (const word of text.matchAll(/\S+/g)) {
          range.setStart(node, word.index);
          range.setEnd(node, word.index + word[0].length);
          if (range.getClientRects().length > 1) return true;
        }
        return false;
      })
      .map((head) => head.textContent),
  );
}

/** The size of the flag sprite that the page's first flag tile draws from, once it has loaded. */
function flagSprite(page) {
  return page
    .locator('.country-flag-tile')
    .first()
    .evaluate(async (tile) => {
      const style = globalThis.getComputedStyle(tile).backgroundImage;
      const image = new globalThis.Image();
      image.src = /url\("?([^")]+)"?\)/.exec(style)[1];
      await image.decode();
      return { width: image.naturalWidth, height: image.naturalHeight };
    });
}

/** Waits until the page is drawn for good: no busy region, fonts and pictures loaded. */
async function settled(page) {
  await page.waitForFunction(() => {
    const document = globalThis.document;
    if (document.querySelector('[aria-busy="true"]')) return false;
    return [...document.images].every((image) => image.complete);
  });
  await page.evaluate(() => globalThis.document.fonts.ready);
}

/**
 * Writes the page's screenshot as `<size>-<route>.png` and answers what does not fit in it as it
 * is now (nothing when it all fits).
 */
async function layoutFaults(page, size, route) {
  await settled(page);
  await page.screenshot({ path: join(shots, `${size.name}-${route}.png`), fullPage: true });
  const found = await overflow(page);
  const faults = [];
  if (found.scrollWidth > found.view) faults.push(`the page is ${found.scrollWidth} px wide`);
  for (const element of found.outside) faults.push(`past the window's edges: ${element}`);
  for (const title of await cutTitles(page)) faults.push(`column title cut: ${title}`);
  return faults.map((fault) => `${route}: ${fault}`);
}

/** Opens `hash` in a page loaded afresh, as a person following a link to it would. */
async function visit(page, hash) {
  await page.goto(`${w.site}/${hash}`);
  await page.reload();
}

/** Opens the account area's tab named `label`. */
function tab(label) {
  return (page) => page.getByRole('button', { name: label, exact: true }).click();
}

describe('the pages fit the window', () => {
  for (const size of SIZES) {
    test(`a signed-in owner's pages at ${size.width} × ${size.height}`, async () => {
      const { owner, detail } = await ownerWithEverything();
      const text = (value) => (page) => page.getByText(value, { exact: true }).first();
      const routes = [
        { route: 'home', hash: '#/home', ready: text('Your fleet, in one place') },
        { route: 'company', hash: '#/company', ready: (page) => page.getByLabel('Company name') },
        { route: 'vehicles', hash: '#/vehicles', ready: text('Kombi Iveco Daily') },
        { route: 'drivers', hash: '#/drivers', ready: text('Milan Tabić') },
        { route: 'trips', hash: '#/trips', ready: text('Trips in preparation') },
        {
          route: 'trip-preview',
          hash: '#/preview/trip-layout',
          ready: text('Driver assignment preview'),
        },
        {
          route: 'market',
          hash: '#/market',
          ready: text('Poljoprivredne mašine i rezervni delovi Novi Sad – Dresden'),
        },
        {
          route: 'market-listing',
          hash: '#/market/listing-layout',
          ready: (page) => page.getByRole('heading', { name: localListing.value.title }),
        },
        { route: 'account', hash: '#/account', ready: text('Sign out') },
        { route: 'team', hash: '#/account', open: tab('Team'), ready: text('Sign out') },
        {
          route: 'verification',
          hash: '#/account',
          open: tab('Verification'),
          ready: text('Sign out'),
        },
        {
          route: 'exchange',
          hash: '#/account/exchange',
          ready: text('Weekly groupage Dresden – Beograd'),
        },
        {
          route: 'listing-detail',
          hash: `#/account/exchange?resource=${detail}`,
          ready: (page) => page.getByRole('button', { name: 'Back to listings' }),
          after: async (page) => {
            await page.getByRole('img').filter({ visible: true }).first().waitFor();
            // The flags are pictures of the page's own: the sprite loads at its full size.
            assert.deepEqual(await flagSprite(page), { width: 352, height: 272 });
          },
        },
        {
          route: 'messages',
          hash: '#/account/messages',
          ready: (page) => page.getByRole('heading', { name: 'Private conversations' }),
        },
        { route: 'jobs', hash: '#/account/operations', ready: text('Jobs and deliveries') },
        { route: 'notifications', hash: '#/account/notifications', ready: text('Sign out') },
        { route: 'ai', hash: '#/account/ai', ready: (page) => page.locator('.wallet') },
      ];

      const device = await deviceOf(owner, {
        viewport: { width: size.width, height: size.height },
      });
      const page = await openPage(device, routes[0].hash, { timeout: 20_000 });
      const faults = [];
      for (const { route, hash, open, ready, loading, after: then } of routes) {
        await visit(page, hash);
        await ready(page).waitFor();
        await open?.(page);
        // A tab's own loading text is what some tabs show for good; the others wait it out.
        if (!loading) await page.getByText('Loading account…').waitFor({ state: 'detached' });
        await then?.(page);
        faults.push(...(await layoutFaults(page, size, route)));
      }
      assert.deepEqual(faults, []);
      assert.deepEqual(page.errors, []);
      await device.close();
    });

    test(`a visitor's pages at ${size.width} × ${size.height}`, async () => {
      const device = await deviceOf(null, { viewport: { width: size.width, height: size.height } });
      const faults = [];
      const check = async (route) => faults.push(...(await layoutFaults(page, size, route)));
      const page = await openPage(device, '#/home', { timeout: 20_000 });
      await page.getByRole('navigation', { name: 'Ways in' }).waitFor();
      await page
        .getByRole('region', { name: 'Pilot programme: all available features free' })
        .waitFor();
      await check('landing');

      await visit(page, '#/vehicles');
      await page.getByRole('heading', { name: 'Cargo, fleet and trips in one place' }).waitFor();
      await check('welcome');

      await visit(page, '#/account');
      await page.getByRole('heading', { name: 'Sign in' }).waitFor();
      await check('sign-in');

      await visit(page, '#/vehicles');
      await page.getByRole('button', { name: 'Try the demonstration' }).click();
      await page.waitForFunction(() => globalThis.location.hash.startsWith('#/market'));
      await page.locator('tbody tr, .board-cards li').first().waitFor();
      await check('demo-market');
      for (const route of ['vehicles', 'trips']) {
        await page.goto(`${w.site}/#/${route}`);
        await page.getByRole('heading', { level: 1 }).waitFor();
        await check(`demo-${route}`);
      }
      assert.deepEqual(faults, []);
      assert.deepEqual(page.errors, []);
      await device.close();
    });
  }
});
