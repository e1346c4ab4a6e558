// The published board against the in-page board: listings of two organisations published
// through the exchange functions, then for a table of searches the rows the pages' board query
// gets from the gateway (page by page) must be exactly the rows the in-page matching and order
// pick from the same listings. The backend's folding must fold texts as the page does.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { before, describe, test } from 'node:test';

import { board } from './board.mjs';
import { addMember, lit, makeOrg, makeUser, signedIn, sql } from './helpers.mjs';

const {
  BOARD_ROW_COLUMNS,
  DEFAULT_COLUMN_LAYOUT,
  EMPTY_FILTERS,
  PAGE_SIZE,
  buildBoardQuery,
  compareListings,
  fetchBoardPage,
  foldSearchText,
  listingMatchesFilters,
  matchesCompanyAreas,
  normalizeColumnLayout,
  normalizePostalPrefix,
  normalizeSavedSearch,
} = board;

// [place, country, postal code]
const PLACES = [
  ['Beograd', 'RS', '11000'],
  ['Novi Sad', 'RS', '21000'],
  ['Čačak', 'RS', '32000'],
  ['Đakovo', 'HR', '31400'],
  ['Großbeeren', 'DE', '14979'],
  ['Dresden', 'DE', '01067'],
  ['München', 'DE', '80331'],
  ['Wien', 'AT', '1010'],
  ['Koper', 'SI', '6000'],
  ['Łódź', 'PL', '90-001'],
  ['Zürich', 'CH', ''],
  ['Győr', 'HU', '9021'],
  ['Rijeka', 'HR', '51 000'],
];
const DESCRIPTIONS = [
  'Frigo hladnjača, temperatura kontrolisana',
  'Palete 50% popunjeno, off_road pristup',
  'Ruta preko Straße 17 (a,b) i "navodnici"',
  'Mašine i đubrivo; putanja C:\\teret\\1',
  'Express *hitno* utovar',
  // Found by the searches above only if their wildcards and backslash were not escaped.
  'Off road 50 kg, put c:teret',
  '',
];
const ROAD_SERVICES = ['groupage', 'full_load', 'parcel', 'moving', 'special', 'vehicle', 'container'];
const VEHICLES = ['van', 'rigid', 'tractor', 'refrigerated', 'car_transporter', 'other', ''];
const CATEGORIES = ['parcels', 'pallets', 'vehicles', 'furniture', 'appliances', 'machines', 'other'];
const CUSTOMS = ['non_customs', 'customs', 'by_agreement'];
const EQUIPMENT = ['tail_lift', 'pallet_jack', 'crane', 'side_loading', 'top_loading', 'ramps'];

const day = (offset) => new Date(Date.UTC(2026, 4, 1) + offset * 86_400_000).toISOString().slice(0, 10);
const pick = (list, n) => list[n % list.length];

// Mode, service and forwarding terms that pass the backend's rules for that mode.
function transport(i, kind) {
  switch (i % 10) {
    case 3:
      return {
        mode: 'sea',
        service: i % 20 === 3 ? 'container' : 'groupage',
        container: i % 20 === 3 ? '40HC' : '',
        forwarding: {
          incoterm: 'FOB',
          namedPlace: 'Koper',
          scope: 'terminal_terminal',
          originCode: 'SIKOP',
          destinationCode: i % 20 === 3 ? 'DEHAM' : 'NLRTM',
          shipment: kind === 'cargo' ? 'lcl' : 'general',
          dg: 'no',
        },
      };
    case 6:
      return {
        mode: 'air',
        service: 'parcel',
        container: '',
        forwarding: {
          scope: 'door_terminal',
          destinationCode: i % 20 === 6 ? 'FRA' : 'VIE',
          shipment: 'express',
          pieces: 3,
          dg: i % 20 === 6 ? 'yes' : 'unknown',
          unNumber: i % 20 === 6 ? 'UN1845' : '',
        },
      };
    case 8:
      return {
        mode: 'multimodal',
        service: 'groupage',
        container: '',
        forwarding: {
          modeChoice: i % 20 === 8 ? 'agent_proposal' : 'fixed_mode',
          scope: 'door_door',
          shipment: 'consolidated',
          incoterm: 'CIF',
          namedPlace: 'Rijeka',
          dg: 'no',
        },
      };
    case 9:
      return {
        mode: 'rail',
        service: 'full_load',
        container: '',
        forwarding: { scope: 'terminal_door', originCode: 'RSBEG', shipment: 'general', dg: 'no' },
      };
    default: {
      const service = pick(ROAD_SERVICES, i);
      return { mode: 'road', service, container: service === 'container' ? '20GP' : '', forwarding: null };
    }
  }
}

// A varied listing of number i: its kind, the publish arguments and whether it is standing.
function listing(i, org) {
  const kind = i % 3 === 1 ? 'capacity' : 'cargo';
  const { mode, service, container, forwarding } = transport(i, kind);
  const [origin, originCountry, originPostalCode] = pick(PLACES, i);
  const [destination, destinationCountry, destinationPostalCode] = pick(PLACES, i * 5 + 3);
  const categories = kind === 'cargo' ? [pick(CATEGORIES, i)] : [pick(CATEGORIES, i), pick(CATEGORIES, i + 3)];
  const road = mode === 'road' && i % 4 !== 0;
  const cold = road && i % 4 === 1;
  const from = (i * 7) % 45;
  const publicDetails = {
    forwarding,
    roadRequirements: road
      ? {
          equipment: [pick(EQUIPMENT, i), ...(i % 5 === 0 ? [pick(EQUIPMENT, i + 2)] : [])],
          minC: cold ? -25 + (i % 4) * 5 : null,
          maxC: cold ? 2 + (i % 6) : null,
        }
      : null,
    askingPrice: i % 4 === 2 ? { amountMinor: 10_000 * (i + 1), currency: 'EUR', paymentDays: 30 } : null,
    mode,
    vehicleType: mode === 'road' ? pick(VEHICLES, i) : '',
    service,
    categories,
    customs: pick(CUSTOMS, i),
    customsParty: 'carrier',
    fromDate: day(from),
    untilDate: day(from + (i % 6)),
    space:
      i % 5 === 2
        ? null
        : { floorM2: i % 7 === 0 ? null : 2.5 * (1 + (i % 6)), loadingMetres: 1 + (i % 13) * 0.5 },
    // A sea consolidation needs its weight and volume.
    kg: i % 8 === 5 && mode !== 'sea' ? null : [200, 1000, 1500, 3500, 999.5, 24000, 800][i % 7],
    pallets: i % 6 === 4 ? null : 1 + ((i * 3) % 34),
    volumeM3: i % 5 === 3 && mode !== 'sea' ? null : [0.8, 12, 20, 33.2, 90][i % 5],
    container,
    description: pick(DESCRIPTIONS, i),
    originCountry,
    originPostalCode,
    destinationPostalCode,
    destinationCountry,
  };
  const args = {
    p_id: randomUUID(),
    p_org: org,
    p_kind: kind,
    p_title: `${pick(['Teret', 'Prevoz', 'Ladung', 'Load'], i)} ${i} ${origin} – ${destination}`,
    p_origin: origin,
    p_destination: destination,
    p_public: publicDetails,
    p_private: { sourceDraftId: `draft-${i}`, contactName: 'Ana', contactPhone: '+381 11 000', notes: '' },
  };
  const standing = kind === 'capacity' && i % 9 === 4;
  return standing ? { args: { ...args, p_basis: 'pallet', p_pricing: 'from' }, standing } : { args, standing };
}

async function call(client, name, args) {
  const { data, error } = await client.rpc(name, args);
  if (error) throw Object.assign(new Error(`${name}: ${error.message}`), { code: error.code });
  return data;
}

// What the in-page matching reads of a board row: its public details with the row's own fields.
function boardListing(row) {
  const d = row.public_details;
  return {
    ...d,
    id: row.id,
    createdAt: row.created_at,
    kind: row.kind,
    title: row.title,
    origin: { place: row.origin_city, country: d.originCountry, postalCode: d.originPostalCode },
    destination: { place: row.destination_city, country: d.destinationCountry, postalCode: d.destinationPostalCode },
    standing: row.standing,
  };
}

// Every row of a relation the caller sees, read in slices.
async function everyRow(client, relation) {
  const rows = [];
  for (let from = 0; ; from += 1000) {
    const { data, error } = await client
      .from(relation)
      .select(BOARD_ROW_COLUMNS.join(','))
      .order('id', { ascending: true })
      .range(from, from + 999);
    if (error) throw new Error(error.message);
    rows.push(...data);
    if (data.length < 1000) return rows;
  }
}

// The ids of the board for a search, as the in-page rules choose and order them.
function expectedIds(universe, search) {
  const { filters, query, mine, serviceFilter, useAreas, areas, orgId } = search;
  const listings = universe
    .filter((row) => row.service_source_id === null)
    .filter((row) => serviceFilter === '' || row.standing === (serviceFilter === 'standing'))
    .filter(
      (row) =>
        mine ||
        !useAreas ||
        matchesCompanyAreas(
          areas,
          row.public_details.mode,
          row.public_details.forwarding?.scope,
          row.public_details.forwarding?.modeChoice,
        ),
    )
    .filter((row) => (mine ? row.org_id === orgId : row.status === 'open'))
    .map((row) => ({ row, listing: boardListing(row) }))
    // The board's word search also finds the advertiser's name.
    .filter(({ row, listing }) => listingMatchesFilters(filters, listing, query, row.advertiser));
  listings.sort((a, b) => compareListings(a.listing, b.listing, filters.sort));
  return listings.map(({ row }) => row.id);
}

// The ids the backend gives for the search, page by page, checking each page's size and flag.
async function boardIds(client, search) {
  const ids = [];
  for (let page = 0; page < 100; page += 1) {
    const query = buildBoardQuery({ ...search, page });
    if (query === null) return null;
    const result = await fetchBoardPage(client, query);
    ids.push(...result.rows.map((row) => row.id));
    if (!result.hasNext) return ids;
    assert.equal(result.rows.length, PAGE_SIZE, 'a page before the last is full');
  }
  throw new Error('more than 100 pages');
}

describe('published board parity', () => {
  const orgA = makeOrg('Prevoz Đurić d.o.o.');
  const orgB = makeOrg('Spedition Müller GmbH');
  let owners;
  // The fixture's listings: id, organisation and whether closed.
  const published = [];

  before(async () => {
    owners = {};
    for (const org of [orgA, orgB]) {
      const user = makeUser('board');
      addMember(org, user.id, 'owner');
      owners[org] = (await signedIn(user)).client;
    }
    for (let i = 0; i < 60; i += 1) {
      const org = i % 2 === 0 ? orgA : orgB;
      const { args, standing } = listing(i, org);
      const id = await call(owners[org], standing ? 'lq_publish_service' : 'lq_publish_draft', args);
      const closed = i % 11 === 3;
      if (closed) await call(owners[org], 'lq_close_listing', { p_listing: id, p_version: 1 });
      published.push({ id, org, closed });
    }
  });

  const search = (filters = {}, rest = {}) => ({
    orgId: orgA,
    query: '',
    filters: { ...EMPTY_FILTERS, ...filters },
    mine: false,
    serviceFilter: '',
    useAreas: false,
    areas: { modes: [], scopes: [] },
    ...rest,
  });

  const SEARCHES = [
    ['everything', search()],
    ['cargo', search({ kind: 'cargo' })],
    ['capacity, pickup order', search({ kind: 'capacity', sort: 'pickup' })],
    ['kg up to / at least 1000 without a kind', search({ limitKg: '1000' })],
    ['kg at least 1000 for capacity', search({ limitKg: '1000', kind: 'capacity' })],
    ['pallets up to 10 for cargo', search({ limitPallets: '10', kind: 'cargo' })],
    ['volume, floor and loading metres', search({ limitM3: '20', limitM2: '9.6', limitLdm: '4.5' })],
    ['words folded: cacak', search({}, { query: 'CACAK' })],
    ['words folded: dj for đ', search({}, { query: 'djakovo' })],
    ['words through synonyms: strasse, frigo', search({}, { query: 'strasse frigo' })],
    ['words with escapes: 50% off_road', search({}, { query: '50% off_road' })],
    ['a backslash', search({}, { query: 'c:\\teret' })],
    ['an asterisk splits words', search({}, { query: '*hitno*utovar' })],
    ['REST grammar characters', search({}, { query: '(a,b) "navodnici"' })],
    ['the advertiser', search({}, { query: 'müller' })],
    ['from and to words', search({ from: 'novi sad', to: 'KOPER' })],
    ['postal prefixes', search({ originPostalCode: '01-0', destinationPostalCode: '32' })],
    ['a postal prefix with spaces', search({ destinationPostalCode: '51 0' })],
    ['countries in any case', search({ originCountry: 'rs', destinationCountry: 'hr' })],
    ['mode and service', search({ mode: 'road', service: 'full_load' })],
    ['customs, vehicle and category', search({ customs: 'customs', vehicleType: 'refrigerated' })],
    ['a category', search({ category: 'pallets', sort: 'service' })],
    ['the parcel group', search({ cargoGroup: 'parcel' })],
    ['the pallet group', search({ cargoGroup: 'pallet', sort: 'latest' })],
    ['the other group', search({ cargoGroup: 'other' })],
    ['equipment', search({ equipment: 'tail_lift' })],
    ['temperatures', search({ temperatureMinC: '-18', temperatureMaxC: '4' })],
    ['a minimum temperature', search({ temperatureMinC: '-10.5' })],
    ['a period', search({ dateFrom: '2026-05-10', dateTo: '2026-05-20', sort: 'pickup' })],
    ['a start date only', search({ dateFrom: '2026-06-01', sort: 'latest' })],
    ['an end date only', search({ dateTo: '2026-05-05' })],
    ['forwarding shipment and scope', search({ freightShipment: 'lcl', freightScope: 'terminal_terminal' })],
    ['Incoterm and terminals', search({ incoterm: 'FOB', terminalFrom: 'SIKOP', terminalTo: 'DEHAM' })],
    ['dangerous goods', search({ dangerousGoods: 'yes', terminalTo: 'FRA' })],
    ['standing services only', search({}, { serviceFilter: 'standing' })],
    ['spot listings, by service', search({ sort: 'service' }, { serviceFilter: 'spot' })],
    ['only my listings, closed ones too', search({}, { mine: true })],
    ['only my capacity, company areas ignored', search({ kind: 'capacity' }, { mine: true, useAreas: true, areas: { modes: ['air'], scopes: [] } })],
    ['company areas: road', search({}, { useAreas: true, areas: { modes: ['road'], scopes: [] } })],
    ['company areas: air takes agents’ multimodal', search({}, { useAreas: true, areas: { modes: ['air'], scopes: [] } })],
    ['company areas: scopes', search({}, { useAreas: true, areas: { modes: [], scopes: ['door_door', 'terminal_door'] } })],
    ['capacity with room, in a period, by pickup', search({ kind: 'capacity', limitKg: '999.5', dateFrom: '2026-05-15', sort: 'pickup' })],
  ];

  for (const [name, value] of SEARCHES) {
    test(name, async () => {
      assert.equal(published.length, 60);
      const caller = owners[orgA];
      const universe = await everyRow(caller, value.mine ? 'lq_exchange_rows' : 'lq_exchange_listings');
      const expected = expectedIds(universe, value);
      const actual = await boardIds(caller, value);
      assert.deepEqual(actual, expected);
    });
  }

  test('the searches find listings of both organisations, and leave some out', async () => {
    const universe = await everyRow(owners[orgA], 'lq_exchange_listings');
    const fixture = new Set(published.map((entry) => entry.id));
    const ours = universe.filter((row) => fixture.has(row.id));
    // The other organisation's closed listings are not on the shared board.
    const visible = published.filter((entry) => !entry.closed || entry.org === orgA);
    assert.deepEqual(ours.map((row) => row.id).sort(), visible.map((entry) => entry.id).sort());
    const found = SEARCHES.filter(([, value]) => !value.mine).map(([, value]) =>
      new Set(expectedIds(ours, value)),
    );
    // A filter that matched all or nothing of the fixture would prove little.
    const informative = found.filter((ids) => ids.size > 0 && ids.size < ours.length);
    assert.equal(informative.length, found.length);
    for (const org of [orgA, orgB]) {
      assert.ok(found.some((ids) => ours.some((row) => row.org_id === org && ids.has(row.id))));
    }
  });

  test('a search that cannot match is an empty board without a request', () => {
    for (const filters of [{ limitKg: '0' }, { limitKg: 'abc' }, { temperatureMinC: '5', temperatureMaxC: '-5' }]) {
      assert.equal(buildBoardQuery({ ...search(filters), page: 0 }), null);
    }
  });
});

describe('folding', () => {
  const TEXTS = [
    'Đurđevo',
    'Straße',
    'ČAČAK Šabac Žabalj',
    'Łódź',
    'İstanbul',
    'ΑΘΗΝΑ',
    'Ångström façade naïve',
    'DŽ dž Ǆ',
    'ẞ capital sharp s',
    'ﬁ ligature',
    'Ⅻ roman',
    'e\u0301 combining',
    '01-0 67',
    'a\\b%c_d*e',
  ];

  test('the backend folds search texts and postal codes as the page does', () => {
    const values = TEXTS.map((text) => `(${lit(text)})`).join(', ');
    const rows = sql(
      `select app.fold_search_text(t), app.fold_postal_code(t) from (values ${values}) v(t)`,
    );
    assert.deepEqual(
      rows,
      TEXTS.map((text) => [foldSearchText(text), normalizePostalPrefix(text)]),
    );
  });
});

// What the page would do with a value: its normal form, or null when its rules refuse it.
function pageForm(normalize, value) {
  try {
    return normalize(value);
  } catch {
    return null;
  }
}

describe('stored layouts and saved searches follow the page’s rules', () => {
  let caller;
  let userId;

  before(async () => {
    const user = makeUser('stored');
    userId = user.id;
    caller = (await signedIn(user)).client;
  });

  const STATE = {
    version: 1,
    filters: { kind: 'cargo' },
    query: 'frigo',
    mine: false,
    myAreas: true,
    serviceFilter: '',
  };
  const withFilters = (filters) => ({ ...STATE, filters: { ...STATE.filters, ...filters } });
  const STATES = [
    ['filters completed', STATE],
    ['every rule at its edge', withFilters({ limitKg: '1000000', limitM3: '0.0001', temperatureMinC: '-100', temperatureMaxC: '100', dateFrom: '2028-02-29', dateTo: '2028-02-29', equipment: 'crane', sort: 'latest' })],
    ['2025-02-30', withFilters({ dateFrom: '2025-02-30' })],
    ['year 0000', withFilters({ dateTo: '0000-01-01' })],
    ['29 February 1900', withFilters({ dateTo: '1900-02-29' })],
    ['a reversed period', withFilters({ dateFrom: '2026-05-02', dateTo: '2026-05-01' })],
    ['limit 0', withFilters({ limitKg: '0' })],
    ['limit 1e3', withFilters({ limitPallets: '1e3' })],
    ['limit over a million', withFilters({ limitLdm: '1000000.01' })],
    ['limit with a sign', withFilters({ limitM2: '+5' })],
    ['temperature 100.5', withFilters({ temperatureMaxC: '100.5' })],
    ['temperature -0', withFilters({ temperatureMinC: '-0' })],
    ['temperatures reversed', withFilters({ temperatureMinC: '3', temperatureMaxC: '-3' })],
    ['unknown equipment', withFilters({ equipment: 'forklift' })],
    ['unknown sort', withFilters({ sort: 'price' })],
    ['an unknown filter', withFilters({ price: '1' })],
    ['a filter as a number', withFilters({ limitKg: 1000 })],
    ['a filter of 161 characters', withFilters({ from: 'x'.repeat(161) })],
    ['a query of 161 characters', { ...STATE, query: 'q'.repeat(161) }],
    ['an extra key', { ...STATE, page: 1 }],
    ['version 2', { ...STATE, version: 2 }],
    ['mine as text', { ...STATE, mine: 'false' }],
    ['an unknown kind of offer', { ...STATE, serviceFilter: 'all' }],
    ['filters as a list', { ...STATE, filters: [] }],
  ];

  for (const [name, state] of STATES) {
    test(`saved search: ${name}`, async () => {
      const expected = pageForm(normalizeSavedSearch, state);
      const id = randomUUID();
      const { error } = await caller.rpc('lq_saved_search_save', { p_id: id, p_name: `s-${id}`, p_state: state });
      if (expected === null) {
        assert.equal(error?.code, '22023', `refused by the page, ${error ? error.message : 'stored'} by the backend`);
        return;
      }
      assert.equal(error, null);
      const { data } = await caller.rpc('lq_saved_searches');
      const saved = data.find((entry) => entry.id === id);
      assert.deepEqual(saved.state, expected);
      assert.deepEqual(normalizeSavedSearch(saved.state), saved.state);
      await caller.rpc('lq_saved_search_delete', { p_id: id });
    });
  }

  const moved = [...DEFAULT_COLUMN_LAYOUT.order.slice(1), DEFAULT_COLUMN_LAYOUT.order[0]];
  const LAYOUTS = [
    ['the default', DEFAULT_COLUMN_LAYOUT],
    ['moved, hidden and sized', { version: 1, order: moved, hidden: ['ldm', 'payment'], widths: { kg: 44, cargo: 480 } }],
    ['a 19th column', { ...DEFAULT_COLUMN_LAYOUT, order: [...DEFAULT_COLUMN_LAYOUT.order, 'weight'] }],
    ['a column twice', { ...DEFAULT_COLUMN_LAYOUT, order: [...moved.slice(1), moved[1]] }],
    ['a required column hidden', { ...DEFAULT_COLUMN_LAYOUT, hidden: ['price'] }],
    ['a column hidden twice', { ...DEFAULT_COLUMN_LAYOUT, hidden: ['mode', 'mode'] }],
    ['a width of 43', { ...DEFAULT_COLUMN_LAYOUT, widths: { kg: 43 } }],
    ['a width of 100.5', { ...DEFAULT_COLUMN_LAYOUT, widths: { kg: 100.5 } }],
    ['a width as text', { ...DEFAULT_COLUMN_LAYOUT, widths: { kg: '100' } }],
    ['widths of null', { ...DEFAULT_COLUMN_LAYOUT, widths: null }],
    ['an unknown key', { ...DEFAULT_COLUMN_LAYOUT, zoom: 1 }],
    ['version 2', { ...DEFAULT_COLUMN_LAYOUT, version: 2 }],
  ];

  for (const [name, layout] of LAYOUTS) {
    test(`column layout: ${name}`, async () => {
      const expected = pageForm(normalizeColumnLayout, layout);
      const { data, error } = await caller.rpc('lq_exchange_columns_save_for_user', {
        p_layout: layout,
        p_user: userId,
      });
      if (expected === null) {
        assert.equal(error?.code, '22023', `refused by the page, ${error ? error.message : 'stored'} by the backend`);
        return;
      }
      assert.equal(error, null);
      assert.deepEqual(data, expected);
      const read = await caller.rpc('lq_exchange_columns_for_user', { p_user: userId });
      assert.deepEqual(normalizeColumnLayout(read.data), expected);
    });
  }
});
