// Random JSON values, and random damage to valid records, fed to the validators of listings,
// offers, the market and the workspace: each call either throws a DomainError with a known code,
// or returns a fresh record that its validator accepts again unchanged, without touching its input.
import { describe, expect, it } from 'vitest';
import { DomainError, isErrorCode } from './errors';
import {
  normalizePostalCode,
  parsePriceText,
  validateListing,
  validateOffer,
  validatePhoto,
  validatePlace,
  validatePrice,
} from './listing';
import { emptyMarket, validateMarket } from './market';
import { failureCode } from './test-support';
import { applyWorkspaceCommand, normalizeWorkspace, parseWorkspaceBackup } from './workspace';
import {
  SAMPLE_PHOTO_DATA,
  generateWorkspace,
  sampleCompany,
  sampleDriver,
  sampleListing,
  sampleLoad,
  sampleOffer,
  samplePlace,
  sampleStop,
  sampleTrip,
  sampleVehicle,
  sampleWorkspace,
} from './workspace-fixtures';
import {
  legCapacity,
  validateCompany,
  validateDriver,
  validateTrip,
  validateTripLoad,
  validateTripStop,
  validateVehicle,
} from './workspace-records';

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function random(seed: number) {
  let state = seed >>> 0;
  const next = (): number => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)] as T;
  return { next, pick };
}
type Random = ReturnType<typeof random>;

const NUMBERS = [
  0,
  -0,
  1,
  -1,
  0.0005,
  0.001,
  1.5,
  2,
  12.5,
  18,
  20,
  365,
  366,
  1500,
  1600,
  1601,
  24_000,
  1e6,
  1e6 + 1,
  1e12,
  1e12 + 1,
  2 ** 53,
  -(2 ** 53),
  1e308,
  Number.NaN,
  Infinity,
  -Infinity,
];
const TEXTS = [
  '',
  ' ',
  'x',
  'RS',
  'rs',
  'EUR',
  'JPY',
  'XYZ',
  'road',
  'sea',
  'cargo',
  'capacity',
  'pallets',
  'pickup',
  'delivery',
  'available',
  'vehicle-1',
  'driver-1',
  'listing-1',
  'offer-1',
  's1',
  's2',
  'a b',
  '2026-03-02',
  '2026-02-30',
  '2026-03-01T10:00:00Z',
  '2026-03-01T10:00:00',
  'Europe/Belgrade',
  'Mars/Base',
  '12,5',
  '+381 64 123 4567',
  'ana@example.rs',
  'a@b@c',
  SAMPLE_PHOTO_DATA,
  '__proto__',
  '🚚',
  '\ud800',
  'x'.repeat(501),
  'y'.repeat(5001),
];
const KEYS = [
  'id',
  'kind',
  'type',
  'value',
  'version',
  'previousId',
  'listingId',
  'vehicleId',
  'country',
  'notes',
  'photos',
  'stops',
  'loads',
  'market',
  'company',
  'schemaVersion',
  'revision',
  '__proto__',
  'constructor',
  'toString',
];

/** A record holding `key` as its own property, even `__proto__`. */
function withKey(record: Record<string, Json>, key: string, value: Json): void {
  Object.defineProperty(record, key, {
    value,
    enumerable: true,
    writable: true,
    configurable: true,
  });
}

function deepList(depth: number): Json {
  let value: Json = [];
  for (let level = 0; level < depth; level += 1) value = [value];
  return value;
}

function randomJson(r: Random, depth = 0): Json {
  const roll = r.next();
  if (roll < 0.08) return null;
  if (roll < 0.14) return r.next() < 0.5;
  if (roll < 0.36) return r.pick(NUMBERS);
  if (roll < 0.62) return r.pick(TEXTS);
  if (roll < 0.64) return deepList(2000);
  if (depth > 3 || roll < 0.8) {
    return Array.from({ length: Math.floor(r.next() * 4) }, () => randomJson(r, depth + 1));
  }
  const record: Record<string, Json> = {};
  const size = Math.floor(r.next() * 5);
  for (let index = 0; index < size; index += 1) {
    withKey(record, r.pick(KEYS), randomJson(r, depth + 1));
  }
  return record;
}

/** One to three random changes at random places of a copy of a valid record. */
function damage(r: Random, valid: unknown): Json {
  const copy = JSON.parse(JSON.stringify(valid)) as Json;
  const changes = 1 + Math.floor(r.next() * 3);
  for (let change = 0; change < changes; change += 1) {
    let node: Json = copy;
    for (;;) {
      const children: [string | number, Json][] = Array.isArray(node)
        ? node.map((child, index) => [index, child])
        : node !== null && typeof node === 'object'
          ? Object.entries(node)
          : [];
      const containers = children.filter(
        ([, child]) => child !== null && typeof child === 'object',
      );
      if (containers.length === 0 || r.next() < 0.35) break;
      node = r.pick(containers)[1];
    }
    if (Array.isArray(node)) {
      const roll = r.next();
      if (roll < 0.4 && node.length > 0) node.splice(Math.floor(r.next() * node.length), 1);
      else if (roll < 0.7 && node.length > 0) node.push(JSON.parse(JSON.stringify(r.pick(node))));
      else node.push(randomJson(r));
    } else if (node !== null && typeof node === 'object') {
      const record = node;
      const keys = Object.keys(record);
      const roll = r.next();
      const key = keys.length > 0 ? r.pick(keys) : 'id';
      if (roll < 0.2) Reflect.deleteProperty(record, key);
      else if (roll < 0.3) withKey(record, r.pick(KEYS), randomJson(r));
      else withKey(record, key, randomJson(r));
    }
  }
  return copy;
}

/**
 * A copy of a valid value with one record changed in a way most rules let through: a key moved
 * to the end, or an unknown key added.
 */
function reshape(r: Random, valid: unknown): Json {
  const copy = JSON.parse(JSON.stringify(valid)) as Json;
  const records: Record<string, Json>[] = [];
  const collect = (node: Json): void => {
    if (Array.isArray(node)) node.forEach(collect);
    else if (node !== null && typeof node === 'object') {
      records.push(node);
      Object.values(node).forEach(collect);
    }
  };
  collect(copy);
  const record = r.pick(records);
  const keys = Object.keys(record);
  if (keys.length > 1 && r.next() < 0.5) {
    const key = r.pick(keys.slice(0, -1));
    const value = record[key] as Json;
    Reflect.deleteProperty(record, key);
    withKey(record, key, value);
  } else {
    withKey(record, r.pick(['remark', '__proto__', 'toString']), 'x');
  }
  return copy;
}

/** True when some record inside the value holds `__proto__` as its own key. */
function hasProtoKey(value: unknown): boolean {
  if (Array.isArray(value)) return value.some(hasProtoKey);
  if (value === null || typeof value !== 'object') return false;
  return (
    Object.prototype.hasOwnProperty.call(value, '__proto__') ||
    Object.values(value).some(hasProtoKey)
  );
}

function expectDomainError(error: unknown): void {
  if (!(error instanceof DomainError)) throw error;
  expect(isErrorCode(error.code)).toBe(true);
}

/**
 * Runs `validate` on random and damaged inputs. Whatever it returns must be accepted again, from
 * its JSON text, into the same JSON text; the input must be left as it was.
 */
function checkValidator(
  seed: number,
  runs: number,
  sample: () => unknown,
  validate: (value: unknown) => unknown,
): { accepted: number; refused: number } {
  const r = random(seed);
  let accepted = 0;
  let refused = 0;
  for (let run = 0; run < runs; run += 1) {
    const input = r.next() < 0.25 ? randomJson(r) : damage(r, sample());
    const before = JSON.stringify(input);
    let result: unknown;
    try {
      result = validate(input);
    } catch (error) {
      expectDomainError(error);
      refused += 1;
      continue;
    }
    accepted += 1;
    expect(JSON.stringify(input)).toBe(before);
    const text = JSON.stringify(result);
    expect(JSON.stringify(validate(JSON.parse(text)))).toBe(text);
    expect(hasProtoKey(result)).toBe(false);
  }
  return { accepted, refused };
}

const vehicles = [validateVehicle(sampleVehicle())];
const drivers = [validateDriver(sampleDriver())];

const CASES: [string, () => unknown, (value: unknown) => unknown][] = [
  ['validatePlace', () => samplePlace(), validatePlace],
  [
    'validatePhoto',
    () => ({ id: 'p1', dataUrl: SAMPLE_PHOTO_DATA, width: 10, height: 10 }),
    validatePhoto,
  ],
  [
    'validatePrice',
    () => ({ amountMinor: 100, currency: 'EUR', paymentDays: 30, paymentMethod: 'bank' }),
    validatePrice,
  ],
  [
    'validateListing',
    () =>
      sampleListing({
        space: { floorM2: 4, pieces: 2 },
        roadRequirements: { equipment: ['crane'], minC: 2, maxC: 8 },
        forwarding: { incoterm: 'DAP', namedPlace: 'Novi Sad', packages: [] },
      }),
    validateListing,
  ],
  ['validateOffer', () => sampleOffer({ forwardingQuote: { charges: [] } }), validateOffer],
  [
    'validateMarket',
    () => ({ listings: [sampleListing()], offers: [sampleOffer()], agreements: [] }),
    (value) => validateMarket(value, vehicles),
  ],
  ['validateCompany', () => sampleCompany(), validateCompany],
  [
    'validateVehicle',
    () => sampleVehicle({ roadRequirements: { equipment: [], minC: null, maxC: null } }),
    validateVehicle,
  ],
  ['validateDriver', () => sampleDriver(), validateDriver],
  ['validateTripStop', () => sampleStop('s1', 'pickup'), validateTripStop],
  ['validateTripLoad', () => sampleLoad('l1', 's1', 's2', { volumeM3: 1 }), validateTripLoad],
  ['validateTrip', () => sampleTrip(), (value) => validateTrip(value, { vehicles, drivers })],
  ['normalizeWorkspace', () => sampleWorkspace(), normalizeWorkspace],
];

describe('validators on random and damaged input', () => {
  it.each(CASES)(
    '%s refuses with a DomainError or returns a stable record',
    (name, sample, validate) => {
      const seed = [...name].reduce((sum, char) => sum + char.charCodeAt(0), 0);
      const { accepted, refused } = checkValidator(seed, 400, sample, validate);
      // Both outcomes must occur, or the damage is too mild or too harsh to test anything.
      expect(accepted).toBeGreaterThan(0);
      expect(refused).toBeGreaterThan(0);
    },
  );

  it('reads price texts and postal codes of any value', () => {
    const r = random(7);
    for (let run = 0; run < 2000; run += 1) {
      const value = randomJson(r);
      const currency = r.pick(['EUR', 'JPY', 'KWD', 'XYZ', '']);
      for (const read of [
        () => parsePriceText(value, currency),
        () => normalizePostalCode(value),
      ]) {
        try {
          const result = read();
          expect(typeof result === 'number' ? Number.isSafeInteger(result) : typeof result).toBe(
            typeof result === 'number' ? true : 'string',
          );
        } catch (error) {
          expectDomainError(error);
        }
      }
    }
  });

  it('computes trip legs from damaged stops, loads and vehicles, or refuses them', () => {
    const r = random(5);
    const valid = {
      stops: [sampleStop('s1', 'pickup'), sampleStop('s2', 'pickup'), sampleStop('s3', 'delivery')],
      loads: [sampleLoad('l1', 's1', 's3', { floorM2: 2 }), sampleLoad('l2', 's2', 's3')],
      vehicle: sampleVehicle(),
    };
    let computed = 0;
    for (let run = 0; run < 1000; run += 1) {
      const input = damage(r, valid) as { stops: never; loads: never; vehicle: never };
      try {
        const legs = legCapacity(input.stops, input.loads, input.vehicle);
        computed += 1;
        for (const leg of legs) {
          for (const value of [leg.kg, leg.pallets, leg.freeKg, leg.freePallets, leg.floorM2]) {
            expect(value === null || Number.isFinite(value)).toBe(true);
          }
          expect(leg.freeKg).toBeGreaterThanOrEqual(0);
        }
      } catch (error) {
        expectDomainError(error);
      }
    }
    expect(computed).toBeGreaterThan(0);
  });

  it('reads backup texts of damaged documents, migrating the older versions', () => {
    const r = random(11);
    for (let run = 0; run < 300; run += 1) {
      const document = damage(r, sampleWorkspace({ schemaVersion: r.pick([1, 2, 3]) }));
      try {
        const restored = parseWorkspaceBackup(JSON.stringify(document));
        expect(restored.schemaVersion).toBe(3);
        const text = JSON.stringify(restored);
        expect(JSON.stringify(parseWorkspaceBackup(text))).toBe(text);
      } catch (error) {
        expectDomainError(error);
      }
    }
  });

  // A backup text's records that are already in normal form are taken into the result as parsed;
  // the others are copied. Either way the result, or the first failure, must be the one that
  // checking a separate copy of the same value gives.
  it('reads a backup text to the document and failure of a copied reading', () => {
    const r = random(17);
    // Loads of the generated document hold their measures after the other keys.
    const generated = generateWorkspace({ records: 2, stopsPerTrip: 4 });
    const normalised = normalizeWorkspace(generated);
    const samples = [
      () => sampleWorkspace({ schemaVersion: r.pick([1, 2, 3]) }),
      () => generated,
      () => normalised,
    ];
    const copied = (text: string): unknown => {
      const value = JSON.parse(text) as Record<string, unknown>;
      if (value === null || typeof value !== 'object' || Array.isArray(value)) {
        return normalizeWorkspace(value);
      }
      const version = Object.hasOwn(value, 'schemaVersion') ? value.schemaVersion : undefined;
      if (version === 1)
        return normalizeWorkspace({ ...value, schemaVersion: 3, market: emptyMarket() });
      if (version === 2) return normalizeWorkspace({ ...value, schemaVersion: 3 });
      return normalizeWorkspace(value);
    };
    let accepted = 0;
    for (let run = 0; run < 250; run += 1) {
      const sample = r.pick(samples)();
      const roll = r.next();
      const text = JSON.stringify(
        roll < 0.15 ? sample : roll < 0.6 ? reshape(r, sample) : damage(r, sample),
      );
      const code = failureCode(() => parseWorkspaceBackup(text));
      expect(code).toBe(failureCode(() => copied(text)));
      if (code !== 'passes') continue;
      accepted += 1;
      const restored = parseWorkspaceBackup(text);
      const reference = copied(text);
      expect(JSON.stringify(restored)).toBe(JSON.stringify(reference));
      expect(restored).toStrictEqual(reference);
      expect(hasProtoKey(restored)).toBe(false);
    }
    expect(accepted).toBeGreaterThan(20);
  });

  it('applies random commands to a document without changing it, one revision at a time', () => {
    const r = random(13);
    const document = normalizeWorkspace(sampleWorkspace());
    const before = JSON.stringify(document);
    const commands = [
      () => ({ type: 'vehicle', value: sampleVehicle({ id: 'v2', plate: 'NS 2' }) }),
      () => ({ type: 'driver', value: sampleDriver() }),
      () => ({ type: 'trip', value: sampleTrip({ id: 'trip-2' }) }),
      () => ({ type: 'company', value: sampleCompany() }),
      () => ({ type: 'remove', entity: 'trips', id: 'trip-1' }),
      () => ({ type: 'market_listing', value: sampleListing(), expectedVersion: 1 }),
      () => ({ type: 'market_archive', id: 'listing-1', archived: true, expectedVersion: 1 }),
      () => ({
        type: 'market_offer',
        value: sampleOffer({ id: 'offer-2', previousId: 'offer-1' }),
      }),
      () => ({ type: 'market_agreement', id: 'agreement-1', offerId: 'offer-1' }),
    ];
    let accepted = 0;
    for (let run = 0; run < 400; run += 1) {
      const command = r.next() < 0.2 ? randomJson(r) : damage(r, r.pick(commands)());
      try {
        const next = applyWorkspaceCommand(document, command, '2026-03-01T10:00:00Z');
        accepted += 1;
        expect(next.revision).toBe(document.revision + 1);
        const text = JSON.stringify(next);
        expect(JSON.stringify(normalizeWorkspace(JSON.parse(text)))).toBe(text);
      } catch (error) {
        expectDomainError(error);
      }
      expect(JSON.stringify(document)).toBe(before);
    }
    expect(accepted).toBeGreaterThan(0);
    expect(({} as Record<string, unknown>).polluted).toBeUndefined();
  });
});
