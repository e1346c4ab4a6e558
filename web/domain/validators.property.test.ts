// Random JSON values, and mutations of valid records, fed to every validator of this module
// set: a validator either throws a DomainError or returns a record that satisfies its rules
// (checked independently below) and that it accepts again unchanged.
import { describe, expect, it } from 'vitest';
import { TRANSPORT_MODES } from './enums';
import { DomainError } from './errors';
import { currencyMinorDigits } from './format';
import {
  CHARGE_KINDS,
  CHARGE_STATUSES,
  checkQuoteAgainstRequest,
  FORWARDING_DOCUMENTS,
  FORWARDING_QUOTE_FIELDS,
  FORWARDING_REQUEST_FIELDS,
  validateForwardingQuote,
  validateForwardingRequest,
  type FieldDescriptor,
  type ModeInput,
} from './forwarding';
import {
  ROAD_EQUIPMENT,
  estimateSpace,
  normalizeLoadSpace,
  normalizeRoadRequirements,
  pickSpaceMeasures,
} from './space';
import { isDay, requireIdentifier, requireInstant, requireText } from './validate';

type Json = null | boolean | number | string | Json[] | { [key: string]: Json };

function generator(seed: number) {
  let state = seed >>> 0;
  const next = () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
  const pick = <T>(list: readonly T[]): T => list[Math.floor(next() * list.length)] as T;
  return { next, pick };
}

type Random = ReturnType<typeof generator>;

const NUMBERS = [
  0,
  -0,
  1,
  -1,
  0.001,
  0.01,
  0.5,
  2.5,
  10,
  100,
  101,
  365,
  366,
  1000,
  1001,
  6000,
  100_000,
  1_000_000,
  1_000_000.5,
  1_000_001,
  1e12,
  1e12 + 1,
  2 ** 53,
  -273,
  -274,
  300,
  301,
  1e308,
  -1e-7,
];
const TEXTS = [
  '',
  ' ',
  'x',
  'FOB',
  'fob',
  'sea',
  'road',
  'air',
  'multimodal',
  'RSBEG',
  'BEG',
  '1234567',
  'UN1203',
  'EUR',
  'eur',
  '2026-03-10',
  '2026-02-30',
  '2026-03-10T10:00:00Z',
  'terminal_door',
  'door_terminal',
  'agent_proposal',
  'fcl',
  'lcl',
  'included',
  'crane',
  'yes',
  '__proto__',
  'x'.repeat(301),
  'x'.repeat(1501),
  'Đorđe',
  '40HC',
];

function randomJson(random: Random, keys: readonly string[], depth = 0): Json {
  const roll = random.next();
  if (depth > 2 || roll < 0.35) return random.pick(NUMBERS);
  if (roll < 0.65) return random.pick(TEXTS);
  if (roll < 0.72) return random.pick([null, true, false]);
  if (roll < 0.86) {
    const length = Math.floor(random.next() * 5);
    return Array.from({ length }, () => randomJson(random, keys, depth + 1));
  }
  const record: { [key: string]: Json } = {};
  const count = Math.floor(random.next() * 5);
  for (let index = 0; index < count; index += 1) {
    Object.defineProperty(record, random.pick(keys), {
      value: randomJson(random, keys, depth + 1),
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  return record;
}

/** A valid record with a few keys replaced, removed or added. */
function mutate(random: Random, base: Record<string, Json>, keys: readonly string[]): Json {
  if (random.next() < 0.15) return randomJson(random, keys);
  const copy: { [key: string]: Json } = JSON.parse(JSON.stringify(base));
  const changes = 1 + Math.floor(random.next() * 3);
  for (let index = 0; index < changes; index += 1) {
    const key = random.pick(keys);
    if (random.next() < 0.2) delete copy[key];
    else
      Object.defineProperty(copy, key, {
        value: randomJson(random, keys, 1),
        enumerable: true,
        writable: true,
        configurable: true,
      });
  }
  // Sometimes a key from parsed JSON that must stay plain data.
  if (random.next() < 0.05)
    return JSON.parse(JSON.stringify(copy).replace(/^\{/, '{"__proto__":{"a":1},'));
  return copy;
}

function outcome<T>(run: () => T): { value: T } | { error: DomainError } {
  try {
    return { value: run() };
  } catch (error) {
    if (error instanceof DomainError) return { error };
    throw error;
  }
}

function runProperty<T>(
  name: string,
  count: number,
  input: (random: Random) => () => T,
  check: (value: T) => void,
) {
  it(`${name}: only DomainError, and results that keep the rules`, () => {
    let accepted = 0;
    for (let seed = 1; seed <= count; seed += 1) {
      const random = generator(seed);
      const run = input(random);
      let result: ReturnType<typeof outcome<T>>;
      try {
        result = outcome(run);
      } catch (error) {
        throw new Error(`seed ${seed}: threw ${String(error)}`);
      }
      if ('value' in result) {
        accepted += 1;
        try {
          check(result.value);
        } catch (error) {
          throw new Error(`seed ${seed}: ${String(error)}\n${JSON.stringify(result.value)}`);
        }
      }
    }
    // The generator must reach the accepting paths too, or the checks above prove nothing.
    expect(accepted).toBeGreaterThan(count / 20);
  }, 60_000);
}

function assertPlainRecord(value: object, keys: readonly string[]) {
  expect(Object.getPrototypeOf(value)).toBe(Object.prototype);
  expect(Object.keys(value)).toEqual(keys);
}

function assertField(field: FieldDescriptor, value: unknown) {
  if (field.kind === 'number') {
    if (value === null) return;
    expect(typeof value).toBe('number');
    const number = value as number;
    expect(number).toBeGreaterThanOrEqual(field.min ?? 0);
    expect(number).toBeLessThanOrEqual(field.max ?? 1_000_000);
    if (field.integer) expect(Number.isSafeInteger(number)).toBe(true);
    return;
  }
  expect(typeof value).toBe('string');
  const text = value as string;
  expect(text).toBe(text.trim());
  if (field.kind === 'choice') expect(field.choices).toContain(text);
  if (field.kind === 'text') expect([...text].length).toBeLessThanOrEqual(field.limit ?? 300);
  if (field.kind === 'date' && text !== '') expect(isDay(text)).toBe(true);
}

const MODES: readonly ModeInput[] = [...TRANSPORT_MODES, '', null];

describe('validators under random input', () => {
  const roadKeys = ['equipment', 'minC', 'maxC', 'other', '__proto__'];
  runProperty(
    'normalizeRoadRequirements',
    1500,
    (random) => {
      const value = mutate(random, { equipment: ['crane', 'ramps'], minC: -5, maxC: 5 }, roadKeys);
      return () => normalizeRoadRequirements(value);
    },
    (result) => {
      assertPlainRecord(result, ['equipment', 'minC', 'maxC']);
      expect(new Set(result.equipment).size).toBe(result.equipment.length);
      for (const entry of result.equipment) expect(ROAD_EQUIPMENT).toContain(entry);
      expect(result.minC === null).toBe(result.maxC === null);
      if (result.minC !== null && result.maxC !== null) {
        expect(result.minC).toBeGreaterThanOrEqual(-100);
        expect(result.maxC).toBeLessThanOrEqual(100);
        expect(result.minC).toBeLessThanOrEqual(result.maxC);
      }
      expect(normalizeRoadRequirements(result)).toEqual(result);
    },
  );

  const spaceKeys = [
    'floorM2',
    'loadingMetres',
    'pieces',
    'lengthCm',
    'widthCm',
    'heightCm',
    'deckWidthM',
    'stackable',
    'volumeM3',
    '__proto__',
  ];
  runProperty(
    'normalizeLoadSpace',
    1500,
    (random) => {
      const value = mutate(
        random,
        { floorM2: 9.6, pieces: 10, lengthCm: 120, widthCm: 80, deckWidthM: 2.4, stackable: 'no' },
        spaceKeys,
      );
      return () => normalizeLoadSpace(value);
    },
    (result) => {
      const keys = ['floorM2', 'loadingMetres', 'pieces', 'lengthCm', 'widthCm', 'heightCm'];
      assertPlainRecord(result, [
        ...keys,
        ...('deckWidthM' in result ? ['deckWidthM'] : []),
        'stackable',
      ]);
      for (const key of keys) {
        const value = result[key as keyof typeof result] as number | null;
        if (value === null) continue;
        expect(value).toBeGreaterThan(0);
        expect(value).toBeLessThanOrEqual(1_000_000);
      }
      if (result.pieces !== null) expect(Number.isSafeInteger(result.pieces)).toBe(true);
      if (result.deckWidthM !== undefined) {
        expect(result.deckWidthM).toBeGreaterThan(0);
        expect(result.deckWidthM).toBeLessThanOrEqual(10);
      }
      expect(['unknown', 'yes', 'no']).toContain(result.stackable);
      expect(normalizeLoadSpace(result)).toEqual(result);
    },
  );

  runProperty(
    'pickSpaceMeasures',
    2000,
    (random) => {
      const value = mutate(random, { floorM2: 1, loadingMetres: null }, spaceKeys);
      return () => pickSpaceMeasures(value);
    },
    (result) => {
      for (const [key, value] of Object.entries(result)) {
        expect(['floorM2', 'loadingMetres', 'volumeM3']).toContain(key);
        if (value !== null) expect(value > 0 && value <= 1_000_000).toBe(true);
      }
    },
  );

  runProperty(
    'estimateSpace',
    2000,
    (random) => {
      const arg = () =>
        random.next() < 0.6 ? random.pick([120, 80, 2.45, 10, 1]) : random.pick(NUMBERS);
      const args = [arg(), arg(), random.next() < 0.3 ? null : arg(), arg(), arg()] as const;
      return () => estimateSpace(...args);
    },
    (result) => {
      for (const value of [result.floorM2, result.loadingMetres, result.volumeM3]) {
        if (value === null) continue;
        expect(Number.isFinite(value)).toBe(true);
        expect(value).toBeLessThanOrEqual(1_000_000);
        expect(Math.round(value * 10_000) / 10_000).toBeCloseTo(value, 10);
      }
    },
  );

  const requestKeys = [
    ...FORWARDING_REQUEST_FIELDS.map((field) => field.key),
    'packages',
    'documents',
    'charges',
    '__proto__',
  ];
  const packageKeys = ['count', 'lengthCm', 'widthCm', 'heightCm', 'label'];
  runProperty(
    'validateForwardingRequest',
    1500,
    (random) => {
      const base: Record<string, Json> = {
        incoterm: 'FCA',
        namedPlace: 'Beograd',
        scope: 'door_door',
        pieces: 2,
        packages: [{ count: 2, lengthCm: 120, widthCm: 80, heightCm: 100 }],
        documents: ['invoice'],
      };
      const value = mutate(random, base, requestKeys);
      if (random.next() < 0.2 && typeof value === 'object' && value && !Array.isArray(value)) {
        (value as Record<string, Json>).packages = [
          mutate(random, { count: 2, lengthCm: 1, widthCm: 1, heightCm: 1 }, packageKeys),
        ];
      }
      const mode = random.pick(MODES);
      const kind = random.pick(['cargo', 'capacity'] as const);
      const kg = random.pick([null, 100, 0.5]);
      const volume = random.pick([null, 2]);
      return () => ({
        result: validateForwardingRequest(value, mode, kind, kg, volume),
        mode,
        kind,
        kg,
        volume,
      });
    },
    ({ result, mode, kind, kg, volume }) => {
      assertPlainRecord(result, [
        ...FORWARDING_REQUEST_FIELDS.map((field) => field.key),
        'packages',
        'documents',
      ]);
      for (const field of FORWARDING_REQUEST_FIELDS) {
        assertField(field, result[field.key as keyof typeof result]);
      }
      expect(result.packages.length).toBeLessThanOrEqual(20);
      for (const entry of result.packages) {
        assertPlainRecord(entry, ['count', 'lengthCm', 'widthCm', 'heightCm']);
      }
      expect(new Set(result.documents).size).toBe(result.documents.length);
      for (const entry of result.documents) expect(FORWARDING_DOCUMENTS).toContain(entry);
      if (result.incoterm !== '') expect(result.namedPlace).not.toBe('');
      expect(validateForwardingRequest(result, mode, kind, kg, volume)).toEqual(result);
    },
  );

  const quoteKeys = [...FORWARDING_QUOTE_FIELDS.map((field) => field.key), 'charges', 'packages'];
  const chargeKeys = ['kind', 'status', 'amountMinor', 'memo'];
  runProperty(
    'validateForwardingQuote',
    1500,
    (random) => {
      const base: Record<string, Json> = {
        incoterm: 'DAP',
        namedPlace: 'Hamburg',
        actualMode: 'agreement',
        etd: '2026-03-10',
        cutoffDate: '2026-03-09',
        charges: [{ kind: 'main', status: 'included', amountMinor: 300 }],
      };
      const value = mutate(random, base, quoteKeys);
      if (random.next() < 0.2 && typeof value === 'object' && value && !Array.isArray(value)) {
        (value as Record<string, Json>).charges = [
          mutate(random, { kind: 'fuel', status: 'estimated', amountMinor: null }, chargeKeys),
        ];
      }
      const mode = random.pick(MODES);
      const amount = random.pick([undefined, null, 400, 1000]);
      return () => ({ result: validateForwardingQuote(value, mode, amount), mode, amount });
    },
    ({ result, mode, amount }) => {
      assertPlainRecord(result, [...FORWARDING_QUOTE_FIELDS.map((field) => field.key), 'charges']);
      for (const field of FORWARDING_QUOTE_FIELDS) {
        assertField(field, result[field.key as keyof typeof result]);
      }
      for (const entry of result.charges) {
        assertPlainRecord(entry, ['kind', 'status', 'amountMinor']);
        expect(CHARGE_KINDS).toContain(entry.kind);
        expect(CHARGE_STATUSES).toContain(entry.status);
      }
      if (typeof amount === 'number') {
        const included = result.charges
          .filter((entry) => entry.status === 'included')
          .reduce((sum, entry) => sum + (entry.amountMinor ?? 0), 0);
        expect(included).toBeLessThanOrEqual(amount);
      }
      expect(validateForwardingQuote(result, mode, amount)).toEqual(result);
    },
  );

  runProperty(
    'checkQuoteAgainstRequest',
    1000,
    (random) => {
      const request = random.pick([
        null,
        { modeChoice: 'agent_proposal' as const },
        { modeChoice: 'fixed_mode' as const },
      ]);
      const quote =
        random.next() < 0.2
          ? null
          : mutate(random, { actualMode: 'rail', routePlan: 'Bar–Beograd' }, quoteKeys);
      const mode = random.pick(MODES);
      return () => {
        checkQuoteAgainstRequest(request, quote, mode);
        return { request, quote };
      };
    },
    ({ request, quote }) => {
      if (request?.modeChoice === 'agent_proposal') {
        const answer = quote as { actualMode?: unknown; routePlan?: unknown };
        expect(answer.actualMode).not.toBe('agreement');
        expect(String(answer.routePlan).trim()).not.toBe('');
      }
    },
  );

  runProperty(
    'currencyMinorDigits',
    1000,
    (random) => {
      const value =
        random.next() < 0.5 ? random.pick(['EUR', 'JPY', 'RSD', 'KWD']) : randomJson(random, ['a']);
      return () => currencyMinorDigits(value);
    },
    (digits) => {
      expect([0, 2, 3]).toContain(digits);
    },
  );

  runProperty(
    'field helpers',
    3000,
    (random) => {
      const value = randomJson(random, ['a']);
      const which = random.pick(['text', 'identifier', 'instant'] as const);
      return () => {
        if (which === 'text')
          return { which, value: requireText(value, 'invalid_market', { limit: 10 }) };
        if (which === 'identifier')
          return { which, value: requireIdentifier(value, 'invalid_backup') };
        return { which, value: requireInstant(value, 'invalid_market') };
      };
    },
    ({ which, value }) => {
      expect(typeof value).toBe('string');
      if (which === 'text') expect(value.trim()).not.toBe('');
      if (which === 'identifier') expect(value).toMatch(/^[A-Za-z0-9_-]{1,64}$/);
      if (which === 'instant') expect(Number.isNaN(Date.parse(value))).toBe(false);
    },
  );
});
