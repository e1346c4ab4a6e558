import { describe, expect, it } from 'vitest';
import { EMPTY_FILTERS, withFilter, type BoardFilterKey, type BoardFilters } from './filters';
import {
  compareListings,
  listingMatchesFilters,
  listingSearchText,
  type BoardListing,
} from './matching';

function listing(overrides: Partial<BoardListing> = {}): BoardListing {
  return {
    id: 'l1',
    createdAt: '2026-03-01T10:00:00Z',
    kind: 'cargo',
    title: 'Pallets of tiles',
    origin: { place: 'Dresden', country: 'DE', postalCode: '01067' },
    destination: { place: 'Novi Sad', country: 'RS', postalCode: '21000' },
    description: 'Ceramic tiles, shrink-wrapped',
    mode: 'road',
    service: 'groupage',
    vehicleType: 'rigid',
    categories: ['pallets'],
    customs: 'customs',
    kg: 800,
    pallets: 4,
    volumeM3: 12,
    space: { floorM2: 3.84, loadingMetres: 1.6 },
    roadRequirements: { equipment: ['tail_lift'], minC: 2, maxC: 8 },
    forwarding: {
      shipment: 'general',
      scope: 'door_door',
      incoterm: 'DAP',
      originCode: 'DEDRS',
      destinationCode: 'RSNSA',
      dg: 'no',
    },
    fromDate: '2026-03-10',
    untilDate: '2026-03-12',
    ...overrides,
  };
}

function filters(values: Partial<Record<BoardFilterKey, string>>): BoardFilters {
  let result = EMPTY_FILTERS;
  for (const [key, value] of Object.entries(values)) {
    result = withFilter(result, key as BoardFilterKey, value);
  }
  return result;
}

const matches = (values: Partial<Record<BoardFilterKey, string>>, item = listing(), query = '') =>
  listingMatchesFilters(filters(values), item, query);

describe('listingMatchesFilters', () => {
  it('matches everything with no filter and no query', () => {
    expect(matches({})).toBe(true);
    expect(matches({}, listing({ kg: null, forwarding: null, roadRequirements: null }))).toBe(true);
  });

  describe('space limits', () => {
    it.each([
      // kind of listing, its kg, the limit, expected
      ['cargo', 800, '1000', true],
      ['cargo', 1000, '1000', true],
      ['cargo', 1200, '1000', false],
      ['capacity', 1200, '1000', true],
      ['capacity', 1000, '1000', true],
      ['capacity', 800, '1000', false],
      ['cargo', null, '1000', false],
      ['capacity', null, '1000', false],
      ['cargo', 800, '0', false],
      ['cargo', 800, 'abc', false],
      ['cargo', 800, '-5', false],
      ['cargo', 800, '1e3', false],
      ['cargo', 800, '1000000.5', false],
      ['cargo', 800, '1000000', true],
    ] as const)('%s of %s kg against limitKg %j: %s', (kind, kg, limit, expected) => {
      expect(matches({ limitKg: limit }, listing({ kind, kg }))).toBe(expected);
    });

    it('reads each limit from its own value of the listing', () => {
      const item = listing({
        pallets: 4,
        volumeM3: 12,
        space: { floorM2: 3.84, loadingMetres: 1.6 },
      });
      expect(matches({ limitPallets: '4' }, item)).toBe(true);
      expect(matches({ limitPallets: '3' }, item)).toBe(false);
      expect(matches({ limitM3: '11.9' }, item)).toBe(false);
      expect(matches({ limitM2: '3.84' }, item)).toBe(true);
      expect(matches({ limitM2: '3.8' }, item)).toBe(false);
      expect(matches({ limitLdm: '1.5' }, item)).toBe(false);
      expect(matches({ limitLdm: '2' }, listing({ space: null }))).toBe(false);
    });

    it('keeps a listing only in its quick cargo classes', () => {
      expect(matches({ cargoGroup: 'pallet' })).toBe(true);
      expect(matches({ cargoGroup: 'parcel' })).toBe(false);
      expect(
        matches(
          { cargoGroup: 'other' },
          listing({ service: 'full_load', categories: ['machines'] }),
        ),
      ).toBe(true);
    });
  });

  describe('word search', () => {
    it.each([
      ['strasse', listing(), true],
      ['komplettladung', listing({ service: 'full_load' }), true],
      ['komplettladung', listing(), false],
      ['frigo', listing({ vehicleType: 'refrigerated' }), true],
      ['djurdjevo', listing({ origin: { place: 'Đurđevo', country: 'RS' } }), true],
      ['Đurđevo', listing({ origin: { place: 'Djurdjevo', country: 'RS' } }), true],
      ['nis cacak', listing({ title: 'Niš – Čačak' }), true],
      ['NOVI tiles', listing(), true],
      ['novi bricks', listing(), false],
      ['rsnsa dap', listing(), true],
      ['shrink', listing(), true],
      ['til*es', listing(), true],
    ])('%j in %#: %s', (query, item, expected) => {
      expect(listingMatchesFilters(EMPTY_FILTERS, item, query)).toBe(expected);
    });

    it('searches the extra text but never private contacts', () => {
      const local = { ...listing(), contactName: 'Marko Petrović', contactPhone: '+381601234567' };
      expect(listingMatchesFilters(EMPTY_FILTERS, local, 'petrovic')).toBe(false);
      expect(listingMatchesFilters(EMPTY_FILTERS, local, 'petrovic', 'Marko Petrović')).toBe(true);
      expect(listingSearchText(local)).not.toContain('381');
    });

    it('puts the parts together in order, empty ones left out', () => {
      const text = listingSearchText(
        listing({ description: '', forwarding: null, vehicleType: '', categories: [] }),
        'Extra',
      );
      expect(
        text.startsWith('Pallets of tiles Extra Dresden DE 01067 Novi Sad RS 21000 drumski'),
      ).toBe(true);
      expect(text.endsWith('road groupage')).toBe(true);
      expect(text).not.toMatch(/ {2}/);
    });
  });

  describe('places', () => {
    it.each([
      [{ originPostalCode: '01-0' }, true],
      [{ originPostalCode: '01 06' }, true],
      [{ originPostalCode: '010671' }, false],
      [{ originPostalCode: '02' }, false],
      [{ destinationPostalCode: '21' }, true],
      [{ destinationPostalCode: '01' }, false],
      [{ originCountry: 'de' }, true],
      [{ originCountry: 'RS' }, false],
      [{ destinationCountry: 'RS' }, true],
      [{ from: 'dresden de' }, true],
      [{ from: '0106' }, true],
      [{ from: 'novi' }, false],
      [{ to: 'novi sad' }, true],
      [{ to: 'dresden' }, false],
    ])('%j: %s', (values, expected) => {
      expect(matches(values)).toBe(expected);
    });
  });

  describe('periods', () => {
    it.each([
      [{ dateFrom: '2026-03-12' }, true],
      [{ dateFrom: '2026-03-13' }, false],
      [{ dateTo: '2026-03-10' }, true],
      [{ dateTo: '2026-03-09' }, false],
      [{ dateFrom: '2026-03-01', dateTo: '2026-03-31' }, true],
      [{ dateFrom: '2026-03-11', dateTo: '2026-03-11' }, true],
      [{ dateFrom: '2026-03-11', dateTo: '2026-03-10' }, false],
    ])('%j: %s', (values, expected) => {
      expect(matches(values)).toBe(expected);
    });

    it('lets standing services pass any period but not a reversed one', () => {
      const standing = listing({ standing: true, fromDate: '', untilDate: '' });
      expect(matches({ dateFrom: '2030-01-01' }, standing)).toBe(true);
      expect(matches({ dateTo: '2020-01-01' }, standing)).toBe(true);
      expect(matches({ dateFrom: '2030-01-02', dateTo: '2030-01-01' }, standing)).toBe(false);
    });
  });

  it.each([
    // Each rule in turn, with a value that passes and one that excludes the fixture.
    ['equipment', { equipment: 'tail_lift' }, { equipment: 'crane' }],
    ['minimum temperature', { temperatureMinC: '2' }, { temperatureMinC: '1.5' }],
    ['maximum temperature', { temperatureMaxC: '8' }, { temperatureMaxC: '8.5' }],
    [
      'temperature range',
      { temperatureMinC: '3', temperatureMaxC: '7' },
      { temperatureMinC: '7', temperatureMaxC: '3' },
    ],
    ['kind', { kind: 'cargo' }, { kind: 'capacity' }],
    ['mode', { mode: 'road' }, { mode: 'rail' }],
    ['service', { service: 'groupage' }, { service: 'parcel' }],
    ['customs', { customs: 'customs' }, { customs: 'non_customs' }],
    ['vehicle type', { vehicleType: 'rigid' }, { vehicleType: 'van' }],
    ['category', { category: 'pallets' }, { category: 'furniture' }],
    ['shipment', { freightShipment: 'general' }, { freightShipment: 'fcl' }],
    ['scope', { freightScope: 'door_door' }, { freightScope: 'terminal_door' }],
    ['incoterm', { incoterm: 'DAP' }, { incoterm: 'EXW' }],
    ['origin terminal', { terminalFrom: 'DEDRS' }, { terminalFrom: 'DEHAM' }],
    ['destination terminal', { terminalTo: 'RSNSA' }, { terminalTo: 'RSBEG' }],
    ['dangerous goods', { dangerousGoods: 'no' }, { dangerousGoods: 'yes' }],
  ] as const)('%s: passes with %j, excluded by %j', (_rule, passing, excluding) => {
    expect(matches(passing)).toBe(true);
    expect(matches(excluding)).toBe(false);
  });

  it.each([
    [{ temperatureMinC: '-100' }, true],
    [{ temperatureMaxC: '100' }, true],
    [{ temperatureMinC: '-100.5' }, false],
    [{ temperatureMaxC: '101' }, false],
    [{ temperatureMinC: 'cold' }, false],
    [{ temperatureMinC: '5', temperatureMaxC: '-5' }, false],
  ])('temperature filter %j on a -100 to 100 °C listing: %s', (values, expected) => {
    const item = listing({ roadRequirements: { equipment: [], minC: -100, maxC: 100 } });
    expect(matches(values, item)).toBe(expected);
  });

  it('excludes a listing that lacks the value a set filter asks for', () => {
    expect(matches({ temperatureMinC: '0' }, listing({ roadRequirements: null }))).toBe(false);
    expect(matches({ equipment: 'tail_lift' }, listing({ roadRequirements: undefined }))).toBe(
      false,
    );
    expect(matches({ vehicleType: 'rigid' }, listing({ vehicleType: undefined }))).toBe(false);
    expect(matches({ freightScope: 'door_door' }, listing({ forwarding: null }))).toBe(false);
  });

  it('follows a changed extra text instead of the first one it folded', () => {
    const item = listing();
    expect(listingMatchesFilters(EMPTY_FILTERS, item, 'alpha', 'Alpha')).toBe(true);
    expect(listingMatchesFilters(EMPTY_FILTERS, item, 'alpha', 'Beta')).toBe(false);
  });
});

describe('compareListings', () => {
  const rows = [
    listing({
      id: 'a',
      service: 'parcel',
      fromDate: '2026-03-05',
      createdAt: '2026-03-01T08:00:00Z',
    }),
    listing({ id: 'b', service: 'container', fromDate: '', createdAt: '2026-03-01T09:00:00Z' }),
    listing({
      id: 'c',
      service: 'groupage',
      fromDate: '2026-03-01',
      createdAt: '2026-03-01T07:00:00Z',
    }),
    listing({
      id: 'd',
      service: 'groupage',
      fromDate: '2026-03-05',
      createdAt: '2026-03-01T09:00:00Z',
    }),
    listing({
      id: 'e',
      service: 'parcel',
      fromDate: '2026-03-05',
      createdAt: '2026-03-01T09:00:00.000+00:00',
    }),
    listing({ id: 'f', service: 'moving', fromDate: '', createdAt: 'not a time' }),
  ];

  it.each([
    ['newest', ['b', 'd', 'e', 'a', 'c', 'f']],
    ['pickup', ['c', 'd', 'e', 'a', 'b', 'f']],
    ['latest', ['d', 'e', 'a', 'c', 'b', 'f']],
    ['service', ['b', 'd', 'c', 'f', 'e', 'a']],
  ] as const)('orders by %s with missing values last, then newest first, then id', (sort, ids) => {
    const sorted = [...rows].reverse().sort((a, b) => compareListings(a, b, sort));
    expect(sorted.map((row) => row.id)).toEqual(ids);
  });
});
