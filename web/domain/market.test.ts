import { describe, expect, it } from 'vitest';
import { DomainError } from './errors';
import { validateListing, validateOffer, type Listing } from './listing';
import { cargoFitsVehicle, openOffers, validateMarket, type Market } from './market';
import { applyWorkspaceCommand, normalizeWorkspace, type WorkspaceDocument } from './workspace';
import {
  SAMPLE_PHOTO_DATA,
  sampleListing,
  sampleOffer,
  sampleVehicle,
  sampleWorkspace,
} from './workspace-fixtures';
import { validateVehicle, type Vehicle } from './workspace-records';

const NOW = '2026-03-01T10:00:00Z';
const LATER = '2026-03-01T11:00:00Z';

/** The entry at `index` of a fixture list, which the test knows is there. */
function at<T>(list: readonly T[], index: number): T {
  const entry = list[index];
  if (entry === undefined) throw new Error(`fixture has no entry ${index}`);
  return entry;
}

function outcome(run: () => unknown): string {
  try {
    run();
    return 'ok';
  } catch (error) {
    if (error instanceof DomainError) return error.code;
    throw error;
  }
}

/** The sample document without trips, so that only the exchange is in play. */
function exchangeDocument(overrides: Record<string, unknown> = {}): WorkspaceDocument {
  return normalizeWorkspace(sampleWorkspace({ trips: [], ...overrides }));
}

function apply(document: WorkspaceDocument, command: unknown, now = NOW): WorkspaceDocument {
  return applyWorkspaceCommand(document, command, now);
}

function listingInput(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const input = sampleListing(overrides);
  delete input.version;
  delete input.archived;
  delete input.createdAt;
  delete input.updatedAt;
  return input;
}

function offerInput(overrides: Record<string, unknown> = {}): Record<string, unknown> {
  const input = sampleOffer({ id: 'offer-2', ...overrides });
  delete input.version;
  delete input.createdAt;
  return input;
}

/** The sample document with an agreement on offer-1 and a photo on the listing. */
function agreedDocument(): WorkspaceDocument {
  const photo = { id: 'p1', dataUrl: SAMPLE_PHOTO_DATA, width: 10, height: 10 };
  let document = exchangeDocument();
  document = apply(document, {
    type: 'market_listing',
    value: listingInput({ photos: [photo] }),
    expectedVersion: 1,
  });
  document = apply(document, {
    type: 'market_offer',
    value: offerInput({ listingVersion: 2, previousId: 'offer-1' }),
  });
  return apply(document, { type: 'market_agreement', id: 'agreement-1', offerId: 'offer-2' });
}

describe('market_listing', () => {
  it('creates a new listing at version 1 only against a null expected version', () => {
    const document = exchangeDocument();
    const value = listingInput({ id: 'listing-2', version: 9, archived: true });
    const created = apply(document, { type: 'market_listing', value, expectedVersion: null });
    const listing = created.market.listings[1];
    expect(listing).toMatchObject({ id: 'listing-2', version: 1, archived: false });
    expect(listing?.createdAt).toBe(NOW);
    expect(listing?.updatedAt).toBe(NOW);
    expect(
      outcome(() => apply(document, { type: 'market_listing', value, expectedVersion: 0 })),
    ).toBe('listing_changed');
  });

  it('replaces a listing in place, one version up, keeping its creation time', () => {
    const document = exchangeDocument({
      market: {
        listings: [sampleListing(), sampleListing({ id: 'listing-0' })],
        offers: [sampleOffer()],
        agreements: [],
      },
    });
    const replaced = apply(document, {
      type: 'market_listing',
      value: listingInput({ title: 'Changed' }),
      expectedVersion: 1,
    });
    expect(replaced.market.listings.map((entry) => entry.id)).toEqual(['listing-1', 'listing-0']);
    expect(replaced.market.listings[0]).toMatchObject({
      title: 'Changed',
      version: 2,
      createdAt: '2026-02-28T08:00:00Z',
      updatedAt: NOW,
    });
  });

  it.each<[string, number | null | undefined | string]>([
    ['stale', 2],
    ['null for an existing listing', null],
    ['missing', undefined],
    ['a text', '1'],
  ])('refuses a %s expected version with listing_changed', (_name, expectedVersion) => {
    const command = { type: 'market_listing', value: listingInput(), expectedVersion };
    expect(outcome(() => apply(exchangeDocument(), command))).toBe('listing_changed');
  });

  it('refuses to replace an archived listing', () => {
    const archived = apply(exchangeDocument(), {
      type: 'market_archive',
      id: 'listing-1',
      archived: true,
      expectedVersion: 1,
    });
    const command = { type: 'market_listing', value: listingInput(), expectedVersion: 2 };
    expect(outcome(() => apply(archived, command))).toBe('listing_closed');
  });

  it('gives a capacity bound to a vehicle the vehicle type and equipment of that vehicle', () => {
    const fitted = exchangeDocument({
      vehicles: [
        sampleVehicle({ roadRequirements: { equipment: ['crane'], minC: null, maxC: null } }),
      ],
    });
    const value = listingInput({
      id: 'cap-1',
      kind: 'capacity',
      vehicleId: 'vehicle-1',
      vehicleType: 'van',
      roadRequirements: { equipment: ['tail_lift'] },
    });
    const command = { type: 'market_listing', value, expectedVersion: null };
    const listing = apply(fitted, command).market.listings[1];
    expect(listing?.vehicleType).toBe('rigid');
    expect(listing?.roadRequirements).toEqual({ equipment: ['crane'], minC: null, maxC: null });

    const bare = apply(exchangeDocument(), command).market.listings[1];
    expect(bare?.vehicleType).toBe('rigid');
    expect(bare && 'roadRequirements' in bare).toBe(false);
  });

  it('refuses every market command without company details', () => {
    const document = normalizeWorkspace(
      sampleWorkspace({
        company: null,
        trips: [],
        vehicles: [],
        drivers: [],
        market: { listings: [], offers: [], agreements: [] },
      }),
    );
    const command = { type: 'market_listing', value: listingInput(), expectedVersion: null };
    expect(outcome(() => apply(document, command))).toBe('missing_company');
  });
});

describe('market_archive', () => {
  it('empties the photos of the listing and of its agreement copies, and reopening keeps them empty', () => {
    const agreed = agreedDocument();
    expect(agreed.market.agreements[0]?.listing.photos).toHaveLength(1);
    const archived = apply(
      agreed,
      { type: 'market_archive', id: 'listing-1', archived: true, expectedVersion: 2 },
      LATER,
    );
    expect(archived.market.listings[0]).toMatchObject({
      archived: true,
      photos: [],
      version: 3,
      updatedAt: LATER,
    });
    expect(archived.market.agreements[0]?.listing.photos).toEqual([]);
    const reopened = apply(archived, {
      type: 'market_archive',
      id: 'listing-1',
      archived: false,
      expectedVersion: 3,
    });
    expect(reopened.market.listings[0]).toMatchObject({ archived: false, photos: [], version: 4 });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['stale version', { expectedVersion: 2 }, 'listing_changed'],
    ['unknown listing', { id: 'nope' }, 'listing_changed'],
    ['archived flag not a boolean', { archived: 'yes' }, 'invalid_market'],
  ])('%s fails with %s', (_name, change, code) => {
    const command = {
      type: 'market_archive',
      id: 'listing-1',
      archived: true,
      expectedVersion: 1,
      ...change,
    };
    expect(outcome(() => apply(exchangeDocument(), command))).toBe(code);
  });
});

describe('market_offer', () => {
  it('adds a first offer at version 1 and a revision one version higher', () => {
    const first = apply(exchangeDocument(), {
      type: 'market_offer',
      value: offerInput({ id: 'offer-9', version: 5 }),
    });
    expect(first.market.offers[1]).toMatchObject({ id: 'offer-9', version: 1, createdAt: NOW });
    const revised = apply(first, {
      type: 'market_offer',
      value: offerInput({ id: 'offer-10', previousId: 'offer-9' }),
    });
    expect(revised.market.offers[2]).toMatchObject({ version: 2, previousId: 'offer-9' });
    expect(openOffers(revised.market, 'listing-1').map((offer) => offer.id)).toEqual([
      'offer-1',
      'offer-10',
    ]);
  });

  it('refuses a second revision of the same offer', () => {
    const revised = apply(exchangeDocument(), {
      type: 'market_offer',
      value: offerInput({ previousId: 'offer-1' }),
    });
    const again = {
      type: 'market_offer',
      value: offerInput({ id: 'offer-3', previousId: 'offer-1' }),
    };
    expect(outcome(() => apply(revised, again))).toBe('offer_replaced');
  });

  it('refuses an offer made on a listing version that has moved on', () => {
    const moved = apply(exchangeDocument(), {
      type: 'market_listing',
      value: listingInput({ title: 'Moved' }),
      expectedVersion: 1,
    });
    const stale = { type: 'market_offer', value: offerInput({ listingVersion: 1 }) };
    expect(outcome(() => apply(moved, stale))).toBe('listing_changed');
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['unknown listing', { listingId: 'nope' }, 'listing_changed'],
    ['listing version in the future', { listingVersion: 2 }, 'listing_changed'],
    ['unknown previous offer', { previousId: 'ghost' }, 'offer_replaced'],
    ['valid until now', { validUntil: NOW }, 'offer_expired'],
    ['valid until in the past', { validUntil: '2026-02-01T00:00:00Z' }, 'offer_expired'],
    [
      'sea Incoterm in the quote of a road listing',
      { forwardingQuote: { incoterm: 'FOB', namedPlace: 'Bar' } },
      'invalid_market',
    ],
    [
      'quote with a rail mode on a road listing',
      { forwardingQuote: { actualMode: 'rail' } },
      'invalid_market',
    ],
  ])('%s fails with %s', (_name, change, code) => {
    const command = { type: 'market_offer', value: offerInput(change) };
    expect(outcome(() => apply(exchangeDocument(), command))).toBe(code);
  });

  it('refuses an offer on an archived listing', () => {
    const archived = apply(exchangeDocument(), {
      type: 'market_archive',
      id: 'listing-1',
      archived: true,
      expectedVersion: 1,
    });
    const command = { type: 'market_offer', value: offerInput({ listingVersion: 2 }) };
    expect(outcome(() => apply(archived, command))).toBe('listing_closed');
  });

  it('requires a quote with a mode and a route plan when the agent proposes the mode', () => {
    const document = exchangeDocument({
      market: {
        listings: [
          sampleListing({ mode: 'multimodal', forwarding: { modeChoice: 'agent_proposal' } }),
        ],
        offers: [],
        agreements: [],
      },
    });
    const bare = { type: 'market_offer', value: offerInput() };
    expect(outcome(() => apply(document, bare))).toBe('invalid_market');
    const quoted = {
      type: 'market_offer',
      value: offerInput({ forwardingQuote: { actualMode: 'rail', routePlan: 'Rail to Munich' } }),
    };
    expect(outcome(() => apply(document, quoted))).toBe('ok');
  });
});

describe('market_agreement', () => {
  it('freezes copies of the listing and the offer as they are', () => {
    const agreed = agreedDocument();
    const agreement = agreed.market.agreements[0];
    expect(agreement).toMatchObject({
      id: 'agreement-1',
      listingId: 'listing-1',
      offerId: 'offer-2',
      createdAt: NOW,
    });
    expect(agreement?.listing).toEqual(agreed.market.listings[0]);
    expect(agreement?.offer).toEqual(agreed.market.offers[1]);
    expect(agreement?.listing).not.toBe(agreed.market.listings[0]);
  });

  it('refuses a second agreement on the same offer version', () => {
    const command = { type: 'market_agreement', id: 'agreement-2', offerId: 'offer-2' };
    expect(outcome(() => apply(agreedDocument(), command))).toBe('duplicate_agreement');
  });

  it('refuses an agreement on an offer made on an older listing version', () => {
    // offer-1 was made on version 1; the listing is at version 2 after the replacement.
    const moved = apply(exchangeDocument(), {
      type: 'market_listing',
      value: listingInput(),
      expectedVersion: 1,
    });
    const command = { type: 'market_agreement', id: 'agreement-1', offerId: 'offer-1' };
    expect(outcome(() => apply(moved, command))).toBe('listing_changed');
  });

  it.each<[string, Record<string, unknown>, string, string]>([
    ['an unknown offer', { offerId: 'nope' }, NOW, 'invalid_market'],
    ['a bad agreement id', { id: 'a b' }, NOW, 'invalid_market'],
    ['an expired offer', {}, '2026-03-10T18:00:00Z', 'offer_expired'],
  ])('on %s fails with %s', (_name, change, now, code) => {
    const command = { type: 'market_agreement', id: 'agreement-1', offerId: 'offer-1', ...change };
    expect(outcome(() => apply(exchangeDocument(), command, now))).toBe(code);
  });

  it('refuses an offer that has been revised', () => {
    const revised = apply(exchangeDocument(), {
      type: 'market_offer',
      value: offerInput({ previousId: 'offer-1' }),
    });
    const command = { type: 'market_agreement', id: 'agreement-1', offerId: 'offer-1' };
    expect(outcome(() => apply(revised, command))).toBe('offer_replaced');
  });

  it('refuses an indicative quote and an archived listing', () => {
    const indicative = exchangeDocument({
      market: {
        listings: [sampleListing()],
        offers: [sampleOffer({ forwardingQuote: { priceStatus: 'indicative' } })],
        agreements: [],
      },
    });
    const command = { type: 'market_agreement', id: 'agreement-1', offerId: 'offer-1' };
    expect(outcome(() => apply(indicative, command))).toBe('invalid_market');
    const archived = apply(exchangeDocument(), {
      type: 'market_archive',
      id: 'listing-1',
      archived: true,
      expectedVersion: 1,
    });
    expect(outcome(() => apply(archived, command))).toBe('listing_closed');
  });

  it('refuses an agreement id that is already taken', () => {
    let document = agreedDocument();
    document = apply(document, {
      type: 'market_offer',
      value: offerInput({ id: 'offer-3', listingVersion: 2, previousId: 'offer-2' }),
    });
    const command = { type: 'market_agreement', id: 'agreement-1', offerId: 'offer-3' };
    expect(outcome(() => apply(document, command))).toBe('invalid_market');
  });
});

describe('validateMarket', () => {
  const vehicles: Vehicle[] = [validateVehicle(sampleVehicle())];
  const listing = validateListing(sampleListing());
  const first = validateOffer(sampleOffer());
  const second = validateOffer(
    sampleOffer({ id: 'offer-2', previousId: 'offer-1', version: 2, amountMinor: 23000 }),
  );
  const agreement = {
    id: 'agreement-1',
    listingId: 'listing-1',
    offerId: 'offer-2',
    createdAt: '2026-03-01T08:00:00Z',
    listing,
    offer: second,
  };
  // A JSON round trip, unlike structuredClone, gives the agreement its own copy of the offer.
  const market = (): Record<string, unknown> =>
    JSON.parse(
      JSON.stringify({ listings: [listing], offers: [first, second], agreements: [agreement] }),
    ) as Record<string, unknown>;

  it('returns the lists normalised and in order', () => {
    const input = { ...market(), extra: [] };
    const result = validateMarket(input, vehicles);
    expect(Object.keys(result)).toEqual(['listings', 'offers', 'agreements']);
    expect(JSON.stringify(result)).toBe(JSON.stringify(market()));
  });

  type Change = (market: Market) => void;
  it.each<[string, Change, string]>([
    ['repeated listing id', (m) => m.listings.push(structuredClone(listing)), 'invalid_market'],
    ['repeated offer id', (m) => m.offers.push(structuredClone(second)), 'invalid_market'],
    [
      'two offers revising one',
      (m) => m.offers.push({ ...structuredClone(second), id: 'offer-3' }),
      'invalid_market',
    ],
    [
      'offer on an unknown listing',
      (m) => void (at(m.offers, 0).listingId = 'x'),
      'invalid_market',
    ],
    [
      'offer on a later listing version',
      (m) => void (at(m.offers, 0).listingVersion = 2),
      'invalid_market',
    ],
    [
      'first offer of a chain at version 2',
      (m) => void (at(m.offers, 0).version = 2),
      'invalid_market',
    ],
    ['revision skipping a version', (m) => void (at(m.offers, 1).version = 3), 'invalid_market'],
    [
      'revision of an unknown offer',
      (m) => void (at(m.offers, 1).previousId = 'ghost'),
      'invalid_market',
    ],
    [
      'agreement copy differing from the offer',
      (m) => void (at(m.agreements, 0).offer.notes = 'edited later'),
      'invalid_market',
    ],
    [
      'agreement on an archived copy',
      (m) => void (at(m.agreements, 0).listing.archived = true),
      'invalid_market',
    ],
    [
      'agreement after the offer expired',
      (m) => void (at(m.agreements, 0).createdAt = '2026-03-10T18:00:00Z'),
      'invalid_market',
    ],
    [
      'agreement before the offer was made',
      (m) => void (at(m.agreements, 0).createdAt = '2026-02-28T08:59:59Z'),
      'invalid_market',
    ],
    [
      'agreement on an unknown listing',
      (m) => void (at(m.agreements, 0).listingId = 'x'),
      'invalid_market',
    ],
    [
      'agreement copy of another listing version',
      (m) => void (at(m.agreements, 0).listing.version = 2),
      'invalid_market',
    ],
    ['repeated agreement', (m) => m.agreements.push(structuredClone(agreement)), 'invalid_market'],
    [
      'two agreements on one offer',
      (m) => m.agreements.push({ ...structuredClone(agreement), id: 'agreement-2' }),
      'invalid_market',
    ],
    [
      'listing bound to an unknown vehicle',
      (m) => bind(m, { vehicleId: 'ghost' }),
      'linked_resource',
    ],
    ['20 pallets on 18 spaces', (m) => bind(m, { pallets: 20 }), 'over_capacity'],
    ['kg over the payload', (m) => bind(m, { kg: 24001 }), 'over_capacity'],
    ['volume over the vehicle', (m) => bind(m, { volumeM3: 41 }), 'over_capacity'],
    ['floor over the vehicle', (m) => bind(m, { space: { floorM2: 15.1 } }), 'over_capacity'],
    ['20 pallets while archived', (m) => bind(m, { pallets: 20, archived: true }), 'ok'],
    ['at the vehicle limits', (m) => bind(m, { pallets: 18, kg: 24000, volumeM3: 40 }), 'ok'],
    [
      'listings not a list',
      (m) => void ((m as unknown as Record<string, unknown>).listings = {}),
      'invalid_market',
    ],
  ])('%s: %s', (_name, change, code) => {
    const input = market() as unknown as Market;
    change(input);
    expect(outcome(() => validateMarket(input, vehicles))).toBe(code);
  });

  function bind(m: Market, change: Record<string, unknown>): void {
    m.offers = [];
    m.agreements = [];
    m.listings = [
      validateListing(sampleListing({ kind: 'capacity', vehicleId: 'vehicle-1', ...change })),
    ];
  }

  it('refuses more than 5000 offers', () => {
    const input = { listings: [], offers: new Array(5001).fill(null), agreements: [] };
    expect(outcome(() => validateMarket(input, vehicles))).toBe('invalid_market');
  });
});

describe('cargoFitsVehicle', () => {
  const vehicleInput = (change: Record<string, unknown>) =>
    sampleVehicle({ roadRequirements: { equipment: ['tail_lift'], minC: 0, maxC: 25 }, ...change });
  const cargo = (change: Record<string, unknown> = {}): Listing =>
    validateListing(sampleListing({ categories: ['machines'], ...change }));

  it.each<[string, Record<string, unknown>, Record<string, unknown>, boolean, boolean]>([
    ['a measured load within every limit', {}, {}, true, false],
    ['a load of unknown weight', { kg: null }, {}, true, true],
    ['pallets of unknown count', { categories: ['pallets'], pallets: null }, {}, true, true],
    ['a volume the vehicle does not state', {}, { volumeM3: null }, true, true],
    [
      'loading metres the vehicle does not state',
      { space: { loadingMetres: 3 } },
      { loadingMetres: undefined },
      true,
      true,
    ],
    ['a vehicle in maintenance', {}, { status: 'maintenance' }, false, false],
    ['another vehicle type', { vehicleType: 'van' }, {}, false, false],
    [
      'equipment the vehicle lacks',
      { roadRequirements: { equipment: ['crane'] } },
      {},
      false,
      false,
    ],
    ['a colder range than offered', { roadRequirements: { minC: -5, maxC: 5 } }, {}, false, false],
    ['a category the vehicle does not carry', { categories: ['furniture'] }, {}, false, false],
    ['customs cargo on a non-customs vehicle', { customs: 'customs' }, {}, false, false],
    ['more than the payload', { kg: 24001 }, {}, false, false],
    ['pallets on a vehicle without pallet spaces', {}, { palletSpaces: null }, false, false],
    ['more volume than the vehicle', { volumeM3: 41 }, {}, false, false],
    ['a capacity listing', { kind: 'capacity' }, {}, false, false],
    ['a sea listing', { mode: 'sea' }, {}, false, false],
  ])('%s', (_name, listingChange, vehicleChange, fits, needsMeasurements) => {
    // A JSON round trip drops the keys set to undefined: the vehicle does not state them.
    const changed = validateVehicle(JSON.parse(JSON.stringify(vehicleInput(vehicleChange))));
    expect(cargoFitsVehicle(cargo(listingChange), changed)).toEqual({ fits, needsMeasurements });
  });
});
