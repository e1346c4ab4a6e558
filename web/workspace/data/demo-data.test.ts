// @vitest-environment node
import { describe, expect, it } from 'vitest';
import { parseWorkspaceBackup } from '../../domain/workspace';
import { UI_LANGUAGES } from '../../i18n/language';
import { buildDemoWorkspace } from './demo-data';

const NOW = new Date('2026-03-01T23:30:00Z');

describe('demo workspace', () => {
  it.each(UI_LANGUAGES)(
    'is a valid document in %s, stored as the parser reads it back',
    (language) => {
      const demo = buildDemoWorkspace(language, 5, NOW);
      expect(parseWorkspaceBackup(JSON.stringify(demo))).toEqual(demo);
      expect(demo.revision).toBe(5);
      expect(demo.updatedAt).toBe(NOW.toISOString());
      expect(demo.company).toMatchObject({ registrationNumber: 'DEMO-ONLY', phone: '' });
      expect(demo.company?.email).toMatch(/@example\.test$/);
      expect(demo.drivers.map((driver) => [driver.id, driver.email, driver.language])).toEqual([
        ['demo-driver-1', 'demo-driver-1@example.test', language],
        ['demo-driver-2', 'demo-driver-2@example.test', language],
      ]);
    },
  );

  it('holds the fleet, the trip and eighteen listings under their fixed ids', () => {
    const demo = buildDemoWorkspace('en', 1, NOW);
    expect(demo.vehicles.map((vehicle) => vehicle.id)).toEqual(['demo-van', 'demo-carrier']);
    expect(demo.trips.map((trip) => trip.id)).toEqual(['demo-trip']);
    expect(demo.trips[0]?.stops.map((stop) => stop.id)).toEqual(['demo-pickup', 'demo-delivery']);
    expect(demo.market.listings.map((listing) => listing.id)).toEqual(
      Array.from({ length: 18 }, (_, index) => `demo-listing-${index}`),
    );
    expect(demo.market.offers).toEqual([]);
  });

  it.each([
    [
      'an evening',
      '2026-03-01T23:30:00Z',
      '2026-03-02T08:00:00.000Z',
      '2026-03-03T20:00:00.000Z',
      '2026-03-09',
    ],
    [
      'the last evening of a year',
      '2026-12-31T23:59:00Z',
      '2027-01-01T08:00:00.000Z',
      '2027-01-02T20:00:00.000Z',
      '2027-01-08',
    ],
    [
      'just after midnight',
      '2026-03-02T00:01:00Z',
      '2026-03-03T08:00:00.000Z',
      '2026-03-04T20:00:00.000Z',
      '2026-03-10',
    ],
  ])('on %s starts the trip at 08:00 UTC next day, for 36 hours', (_, now, start, end, until) => {
    const demo = buildDemoWorkspace('en', 1, new Date(now));
    expect([demo.trips[0]?.startAt, demo.trips[0]?.endAt]).toEqual([start, end]);
    expect(demo.trips[0]?.createdAt).toBe(new Date(now).toISOString());
    const listings = demo.market.listings;
    expect(listings.every((listing) => listing.untilDate === until)).toBe(true);
    // Listing n starts n mod 5 days after the trip's day.
    const startDay = Date.parse(start.slice(0, 10));
    expect(
      listings.map((listing) => (Date.parse(listing.fromDate) - startDay) / 86_400_000),
    ).toEqual(listings.map((__, index) => index % 5));
  });

  it('dates the listings newest first, seven minutes apart', () => {
    const listings = buildDemoWorkspace('en', 1, NOW).market.listings;
    expect(listings[0]?.createdAt).toBe('2026-03-01T23:30:00.000Z');
    expect(listings[17]?.createdAt).toBe('2026-03-01T21:31:00.000Z');
    expect(listings.every((listing) => listing.updatedAt >= listing.createdAt)).toBe(true);
  });

  it.each([
    ['sr', 0, 'Dve palete delova'],
    ['en', 0, 'Two pallets of parts'],
    ['de', 0, 'Zwei Paletten Ersatzteile'],
    ['de', 4, '40HC container — terminal to terminal'],
    ['sr', 2, 'Prevoz putničkog vozila'],
    ['sr', 15, 'Kombinovani transport — kontejner 40HC'],
  ] as const)('titles listing in %s: #%i', (language, index, title) => {
    expect(buildDemoWorkspace(language, 1, NOW).market.listings[index]?.title).toBe(title);
  });

  it.each([
    ['en', 'Demo cargo van', 'Fictional example for preview.'],
    ['de', 'Demo cargo van', 'Fictional example for preview.'],
    ['sr', 'Demo kombi', 'Izmišljeni primer za pregled.'],
  ] as const)('uses %s texts, English where German has none', (language, van, placeNotes) => {
    const demo = buildDemoWorkspace(language, 1, NOW);
    expect(demo.vehicles[0]?.label).toBe(van);
    expect(demo.market.listings[0]?.origin.notes).toBe(placeNotes);
  });

  it.each([
    [
      'pallets on the road',
      0,
      {
        floorM2: 1.92,
        loadingMetres: 0.8,
        pieces: 2,
        lengthCm: 120,
        widthCm: 80,
        heightCm: 120,
        stackable: 'no',
      },
    ],
    [
      'a full truck of pallets',
      9,
      {
        floorM2: 31.68,
        loadingMetres: 13.2,
        pieces: 33,
        lengthCm: 120,
        widthCm: 80,
        heightCm: 120,
        stackable: 'no',
      },
    ],
    [
      'a parcel',
      1,
      {
        floorM2: 0.12,
        loadingMetres: 0.05,
        pieces: 1,
        lengthCm: 40,
        widthCm: 30,
        heightCm: 25,
        stackable: 'no',
      },
    ],
    [
      'a capacity for parcels',
      17,
      {
        floorM2: 2,
        loadingMetres: 0.8333,
        pieces: null,
        lengthCm: null,
        widthCm: null,
        heightCm: null,
        stackable: 'unknown',
      },
    ],
    [
      'a capacity of pallet spaces',
      5,
      {
        floorM2: 1.92,
        loadingMetres: 0.8,
        pieces: null,
        lengthCm: 120,
        widthCm: 80,
        heightCm: 120,
        stackable: 'unknown',
      },
    ],
    [
      'furniture without pallets or parcels',
      3,
      {
        floorM2: null,
        loadingMetres: null,
        pieces: null,
        lengthCm: null,
        widthCm: null,
        heightCm: null,
        stackable: 'no',
      },
    ],
    ['air freight', 13, undefined],
    ['a sea container', 4, undefined],
  ])('gives %s its load space', (_, index, space) => {
    expect(buildDemoWorkspace('en', 1, NOW).market.listings[index]?.space).toEqual(space);
  });

  it('binds the two capacities to the van, which takes its type', () => {
    const listings = buildDemoWorkspace('en', 1, NOW).market.listings;
    const bound = listings.filter((listing) => listing.vehicleId !== null);
    expect(bound.map((listing) => [listing.id, listing.vehicleId, listing.vehicleType])).toEqual([
      ['demo-listing-5', 'demo-van', 'van'],
      ['demo-listing-17', 'demo-van', 'van'],
    ]);
    expect(listings[16]?.askingPrice).toEqual({ amountMinor: 195_000, currency: 'USD' });
    expect(listings[1]?.askingPrice).toBeNull();
  });
});
