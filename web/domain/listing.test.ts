import { describe, expect, it } from 'vitest';
import { DomainError } from './errors';
import {
  fitsIndividualLimits,
  normalizePostalCode,
  parsePriceText,
  validateListing,
  validateOffer,
  validatePhoto,
  validatePlace,
  validatePrice,
} from './listing';
import { SAMPLE_PHOTO_DATA, sampleListing, sampleOffer, samplePlace } from './workspace-fixtures';

/** The code a call fails with, or 'ok'. Anything other than a DomainError is rethrown. */
function outcome(run: () => unknown): string {
  try {
    run();
    return 'ok';
  } catch (error) {
    if (error instanceof DomainError) return error.code;
    throw error;
  }
}

describe('parsePriceText', () => {
  it.each([
    [' 12,5 ', 'EUR', 1250],
    ['12.50', 'EUR', 1250],
    ['0012', 'EUR', 1200],
    ['1500', 'JPY', 1500],
    ['9999999999.99', 'EUR', 999_999_999_999],
    ['1.234', 'KWD', 1234],
  ])('reads %j in %s as %d minor units', (text, currency, amount) => {
    expect(parsePriceText(text, currency)).toBe(amount);
  });

  it.each([
    ['12,500.5', 'EUR'], // only the first comma becomes the decimal point
    ['0.001', 'JPY'],
    ['0', 'EUR'],
    ['0.00', 'EUR'],
    ['1.2345', 'EUR'],
    ['12345678901', 'EUR'],
    ['-5', 'EUR'],
    ['1e3', 'EUR'],
    ['١٢', 'EUR'], // digits of other scripts are not accepted
    ['', 'EUR'],
    ['10', 'XYZ'],
    ['10', 'eur'],
    ['9999999999.999', 'KWD'], // above the largest amount
  ])('refuses %j in %s with invalid_price', (text, currency) => {
    expect(outcome(() => parsePriceText(text, currency))).toBe('invalid_price');
  });

  it('refuses a value that is not a text', () => {
    expect(outcome(() => parsePriceText(12, 'EUR'))).toBe('invalid_price');
  });
});

describe('normalizePostalCode', () => {
  it.each([
    [' sw1a 1aa ', 'SW1A 1AA'],
    ['11000', '11000'],
    ['', ''],
    [null, ''],
    [undefined, ''],
    ['   ', ''],
    ['A'.repeat(20), 'A'.repeat(20)],
  ])('normalises %j to %j', (value, expected) => {
    expect(normalizePostalCode(value)).toBe(expected);
  });

  it.each([['-1000'], ['A'.repeat(21)], ['11000/1'], [11000], [{}]])(
    'refuses %j with invalid_postal_code',
    (value) => {
      expect(outcome(() => normalizePostalCode(value))).toBe('invalid_postal_code');
    },
  );
});

describe('validatePlace', () => {
  it('returns the fields in order, drops unknown keys and leaves out an empty postal code', () => {
    const place = validatePlace({ ...samplePlace({ postalCode: '  ' }), extra: 1 });
    expect(Object.keys(place)).toEqual([
      'place',
      'country',
      'kind',
      'contactName',
      'phone',
      'reference',
      'notes',
    ]);
    expect(Object.keys(validatePlace(samplePlace()))).toContain('postalCode');
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['lower-case country', { country: 'rs' }, 'invalid_market'],
    ['missing country', { country: undefined }, 'invalid_market'],
    ['blank place', { place: '  ' }, 'invalid_market'],
    ['bad postal code', { postalCode: '#1' }, 'invalid_postal_code'],
    ['unknown kind', { kind: 'port' }, 'invalid_market'],
    ['short phone', { phone: '12345' }, 'invalid_market'],
    ['missing phone key', { phone: undefined }, 'invalid_market'],
    ['notes over 3000', { notes: 'x'.repeat(3001) }, 'invalid_market'],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validatePlace(samplePlace(change)))).toBe(code);
  });
});

describe('validatePhoto', () => {
  const photo = { id: 'p1', dataUrl: SAMPLE_PHOTO_DATA, width: 1600, height: 900 };

  it('accepts a JPEG data address up to 1600 px', () => {
    expect(validatePhoto(photo)).toEqual(photo);
  });

  it.each<[string, Record<string, unknown>]>([
    ['too wide', { width: 1601 }],
    ['zero height', { height: 0 }],
    ['fractional width', { width: 10.5 }],
    ['PNG data', { dataUrl: 'data:image/png;base64,iVBORw0KGgo=' }],
    ['not a JPEG stream', { dataUrl: 'data:image/jpeg;base64,AAAA' }],
    ['over 350,000 characters', { dataUrl: SAMPLE_PHOTO_DATA + 'A'.repeat(350_000) }],
    ['bad id', { id: 'p 1' }],
  ])('%s fails', (_name, change) => {
    expect(outcome(() => validatePhoto({ ...photo, ...change }))).toBe('invalid_market');
  });
});

describe('validatePrice', () => {
  it('keeps optional payment terms only when given, in order', () => {
    expect(
      Object.keys(validatePrice({ amountMinor: 100, currency: 'EUR', paymentDays: null })),
    ).toEqual(['amountMinor', 'currency']);
    expect(
      validatePrice({
        paymentMethod: 'cash',
        paymentTrigger: 'delivery',
        paymentDays: 0,
        currency: 'RSD',
        amountMinor: 1,
      }),
    ).toStrictEqual({
      amountMinor: 1,
      currency: 'RSD',
      paymentDays: 0,
      paymentTrigger: 'delivery',
      paymentMethod: 'cash',
    });
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['unknown currency', { currency: 'XYZ' }, 'invalid_price'],
    ['currency not a text', { currency: 978 }, 'invalid_price'],
    ['zero amount', { amountMinor: 0 }, 'invalid_market'],
    ['amount over the limit', { amountMinor: 1_000_000_000_001 }, 'invalid_market'],
    ['fractional amount', { amountMinor: 10.5 }, 'invalid_market'],
    ['payment days over 365', { paymentDays: 366 }, 'invalid_market'],
    ['unknown trigger', { paymentTrigger: 'weekly' }, 'invalid_market'],
    ['unknown method', { paymentMethod: 'card' }, 'invalid_market'],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validatePrice({ amountMinor: 100, currency: 'EUR', ...change }))).toBe(
      code,
    );
  });
});

describe('validateListing', () => {
  it('accepts the sample and returns the stored keys in order', () => {
    const listing = validateListing({ ...sampleListing(), unknownKey: 'dropped' });
    expect(Object.keys(listing)).toEqual([
      'id',
      'kind',
      'title',
      'origin',
      'destination',
      'fromDate',
      'untilDate',
      'mode',
      'service',
      'categories',
      'askingPrice',
      'kg',
      'pallets',
      'volumeM3',
      'customs',
      'customsParty',
      'vehicleId',
      'contactName',
      'contactPhone',
      'contactEmail',
      'container',
      'notes',
      'photos',
      'version',
      'archived',
      'createdAt',
      'updatedAt',
    ]);
  });

  it('places the optional records before the kind and survives a second pass unchanged', () => {
    const input = sampleListing({
      vehicleType: 'van',
      space: { floorM2: 4, pieces: 4, stackable: 'no' },
      roadRequirements: { equipment: ['tail_lift'] },
      forwarding: { incoterm: 'DAP', namedPlace: 'Novi Sad' },
      photos: [{ id: 'p1', dataUrl: SAMPLE_PHOTO_DATA, width: 10, height: 10 }],
    });
    const listing = validateListing(input);
    expect(Object.keys(listing).slice(0, 6)).toEqual([
      'id',
      'vehicleType',
      'space',
      'roadRequirements',
      'forwarding',
      'kind',
    ]);
    const again = validateListing(JSON.parse(JSON.stringify(listing)));
    expect(JSON.stringify(again)).toBe(JSON.stringify(listing));
  });

  it('omits an empty vehicle type and a missing price, and keeps a null price', () => {
    const withoutPrice = sampleListing({ vehicleType: '' });
    delete withoutPrice.askingPrice;
    const listing = validateListing(withoutPrice);
    expect('vehicleType' in listing).toBe(false);
    expect('askingPrice' in listing).toBe(false);
    expect(validateListing(sampleListing({ askingPrice: null })).askingPrice).toBeNull();
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['no contact at all', { contactPhone: '', contactEmail: '' }, 'invalid_market'],
    ['only a five-digit phone', { contactPhone: '12345', contactEmail: '' }, 'invalid_market'],
    ['missing contact e-mail key', { contactEmail: undefined }, 'invalid_market'],
    ['e-mail without a dotted domain', { contactEmail: 'ana@example' }, 'invalid_market'],
    ['e-mail with two at signs', { contactEmail: 'a@b@c.rs' }, 'invalid_market'],
    ['cargo with two categories', { categories: ['pallets', 'machines'] }, 'invalid_market'],
    [
      'repeated category',
      { kind: 'capacity', categories: ['pallets', 'pallets'] },
      'invalid_market',
    ],
    ['no category', { categories: [] }, 'invalid_market'],
    ['missing vehicleId key', { vehicleId: undefined }, 'invalid_market'],
    ['vehicle on a cargo listing', { vehicleId: 'v1' }, 'invalid_market'],
    [
      'vehicle on a capacity listing by sea',
      { kind: 'capacity', mode: 'sea', vehicleId: 'v1' },
      'invalid_market',
    ],
    ['until before from', { untilDate: '2026-03-01' }, 'invalid_market'],
    ['a day that does not exist', { fromDate: '2026-02-30' }, 'invalid_market'],
    ['updated before created', { updatedAt: '2026-02-27T08:00:00Z' }, 'invalid_market'],
    ['instant without a zone', { createdAt: '2026-02-28T08:00:00' }, 'invalid_market'],
    ['archived missing', { archived: undefined }, 'invalid_market'],
    ['archived as text', { archived: 'false' }, 'invalid_market'],
    [
      'container service without container',
      { service: 'container', container: ' ' },
      'invalid_market',
    ],
    ['fractional pallets', { pallets: 2.5 }, 'invalid_market'],
    ['zero kg', { kg: 0 }, 'invalid_market'],
    ['missing kg key', { kg: undefined }, 'invalid_market'],
    ['version zero', { version: 0 }, 'invalid_market'],
    ['title over 160', { title: 'x'.repeat(161) }, 'invalid_market'],
    [
      'five photos',
      {
        photos: Array.from({ length: 5 }, (_, i) => ({
          id: `p${i}`,
          dataUrl: SAMPLE_PHOTO_DATA,
          width: 1,
          height: 1,
        })),
      },
      'invalid_market',
    ],
    [
      'repeated photo id',
      {
        photos: [
          { id: 'p', dataUrl: SAMPLE_PHOTO_DATA, width: 1, height: 1 },
          { id: 'p', dataUrl: SAMPLE_PHOTO_DATA, width: 2, height: 2 },
        ],
      },
      'invalid_market',
    ],
    [
      'unknown currency in price',
      { askingPrice: { amountMinor: 1, currency: 'ABC' } },
      'invalid_price',
    ],
    [
      'bad origin postal code',
      { origin: samplePlace({ postalCode: '-1' }) },
      'invalid_postal_code',
    ],
    ['bad space', { space: { floorM2: -1 } }, 'invalid_number'],
    ['bad equipment', { roadRequirements: { equipment: ['wings'] } }, 'invalid_choice'],
    [
      'sea Incoterm on a road listing',
      { forwarding: { incoterm: 'FOB', namedPlace: 'Bar' } },
      'invalid_market',
    ],
    ['unknown forwarding key', { forwarding: { color: '' } }, 'invalid_market'],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validateListing(sampleListing(change)))).toBe(code);
  });

  it.each<[string, Record<string, unknown>]>([
    [
      'phone with plus, spaces and twelve digits',
      { contactPhone: '+381 64 123 45 67', contactEmail: '' },
    ],
    ['only an e-mail', { contactPhone: '' }],
    ['capacity with two categories', { kind: 'capacity', categories: ['pallets', 'machines'] }],
    ['equal from and until dates', { untilDate: '2026-03-02' }],
    ['unknown quantities', { kg: null, pallets: null, volumeM3: null }],
    ['road capacity bound to a vehicle', { kind: 'capacity', vehicleId: 'v1' }],
    ['sea Incoterm by sea', { mode: 'sea', forwarding: { incoterm: 'FOB', namedPlace: 'Bar' } }],
  ])('%s passes', (_name, change) => {
    expect(outcome(() => validateListing(sampleListing(change)))).toBe('ok');
  });

  it('reports a broken field before a later one', () => {
    const listing = sampleListing({
      space: { floorM2: 0 },
      origin: samplePlace({ postalCode: '-x' }),
    });
    expect(outcome(() => validateListing(listing))).toBe('invalid_number');
  });

  it('reports a broken later field in its own place when the forwarding terms depend on it', () => {
    // The forwarding terms need the mode; a broken origin comes before the mode in field order.
    const listing = sampleListing({
      mode: 'boat',
      forwarding: { incoterm: '' },
      origin: samplePlace({ postalCode: '-x' }),
    });
    expect(outcome(() => validateListing(listing))).toBe('invalid_postal_code');
  });

  it('checks forwarding terms with the listing kind, weight and volume', () => {
    const air = { mode: 'air', forwarding: { pieces: 3 } };
    expect(outcome(() => validateListing(sampleListing(air)))).toBe('ok');
    expect(outcome(() => validateListing(sampleListing({ ...air, kg: null })))).toBe(
      'invalid_market',
    );
  });
});

describe('validateOffer', () => {
  it('accepts the sample with its keys in order and drops unknown ones', () => {
    const offer = validateOffer({ ...sampleOffer(), extra: true });
    expect(Object.keys(offer)).toEqual(Object.keys(sampleOffer()));
  });

  it('places a forwarding quote after the listing id and checks it against the amount', () => {
    const quote = { charges: [{ kind: 'main', status: 'included', amountMinor: 24000 }] };
    const offer = validateOffer(sampleOffer({ forwardingQuote: quote }));
    expect(Object.keys(offer).slice(0, 3)).toEqual(['id', 'listingId', 'forwardingQuote']);
    expect(
      outcome(() => validateOffer(sampleOffer({ forwardingQuote: quote, amountMinor: 23999 }))),
    ).toBe('invalid_market');
  });

  it.each<[string, Record<string, unknown>, string]>([
    ['valid until equal to creation', { validUntil: '2026-02-28T09:00:00Z' }, 'offer_expired'],
    ['valid until before creation', { validUntil: '2026-02-01T09:00:00+01:00' }, 'offer_expired'],
    ['cash without details', { paymentMethod: 'cash', cashDetails: '  ' }, 'invalid_market'],
    ['unknown currency', { currency: 'EURO' }, 'invalid_price'],
    ['missing previousId key', { previousId: undefined }, 'invalid_market'],
    ['bad previousId', { previousId: '' }, 'invalid_market'],
    ['listing version zero', { listingVersion: 0 }, 'invalid_market'],
    ['unknown direction', { direction: 'sideways' }, 'invalid_market'],
    ['unknown tax', { tax: 'vat' }, 'invalid_market'],
    ['blank payer', { payer: '' }, 'invalid_market'],
    ['scope over 3000', { scope: 'x'.repeat(3001) }, 'invalid_market'],
    ['payment days as text', { paymentDays: '30' }, 'invalid_market'],
    ['unsafe amount', { amountMinor: 2 ** 53 }, 'invalid_market'],
    ['NaN version', { version: Number.NaN }, 'invalid_market'],
  ])('%s fails with %s', (_name, change, code) => {
    expect(outcome(() => validateOffer(sampleOffer(change)))).toBe(code);
  });

  it('passes an offer valid one second after its creation, and cash with details', () => {
    expect(outcome(() => validateOffer(sampleOffer({ validUntil: '2026-02-28T09:00:01Z' })))).toBe(
      'ok',
    );
    expect(
      outcome(() =>
        validateOffer(sampleOffer({ paymentMethod: 'cash', cashDetails: 'On pickup' })),
      ),
    ).toBe('ok');
  });
});

describe('fitsIndividualLimits', () => {
  const small = {
    mode: 'road',
    service: 'parcel',
    categories: ['parcels'],
    kg: 1500,
    pallets: 6,
    volumeM3: 20,
  };

  it.each<[string, Record<string, unknown>, boolean]>([
    ['at every limit', {}, true],
    ['unknown quantities', { kg: null, pallets: null, volumeM3: null }, true],
    ['groupage in a van', { service: 'groupage', vehicleType: 'van' }, true],
    ['1501 kg', { kg: 1501 }, false],
    ['7 pallets', { pallets: 7 }, false],
    ['20.5 m³', { volumeM3: 20.5 }, false],
    ['machines', { categories: ['parcels', 'machines'] }, false],
    ['no category', { categories: [] }, false],
    ['rigid truck', { vehicleType: 'rigid' }, false],
    ['full load', { service: 'full_load' }, false],
    ['by rail', { mode: 'rail' }, false],
  ])('%s → %s', (_name, change, expected) => {
    expect(fitsIndividualLimits({ ...small, ...change })).toBe(expected);
  });

  it('answers false for something that is not a listing', () => {
    expect(fitsIndividualLimits(null)).toBe(false);
    expect(fitsIndividualLimits([small])).toBe(false);
  });
});
