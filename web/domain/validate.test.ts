import { describe, expect, it } from 'vitest';
import { failureCode } from './test-support';
import {
  hasKey,
  exceedsLength,
  isDay,
  isEmail,
  isInstant,
  isPhone,
  isRecord,
  own,
  requireAmountMinor,
  requireChoiceList,
  requireEmail,
  requireIdentifier,
  requirePhone,
  requireQuantity,
  requireText,
  requireWhole,
  textLength,
} from './validate';

describe('records', () => {
  it.each([
    [{}, true],
    [[], false],
    [null, false],
    ['{}', false],
    [7, false],
  ])('%o is a record: %s', (value, expected) => {
    expect(isRecord(value)).toBe(expected);
  });

  it('reads only own keys, so a parsed __proto__ key is plain data', () => {
    const parsed = JSON.parse('{"__proto__": {"polluted": true}, "a": 1}') as object;
    expect(hasKey(parsed, '__proto__')).toBe(true);
    expect(own(parsed, '__proto__')).toEqual({ polluted: true });
    expect(({} as { polluted?: boolean }).polluted).toBeUndefined();
    expect(own({}, 'toString')).toBeUndefined();
    expect(own({}, 'constructor')).toBeUndefined();
    expect(hasKey({}, 'hasOwnProperty')).toBe(false);
  });
});

describe('numbers', () => {
  it.each([
    [0, 0, 10, 'passes'],
    [10, 0, 10, 'passes'],
    [11, 0, 10, 'invalid_number'],
    [-1, 0, 10, 'invalid_number'],
    [1.5, 0, 10, 'invalid_number'],
    [2 ** 53, 0, Number.MAX_VALUE, 'invalid_number'],
    [Number.NaN, 0, 10, 'invalid_number'],
    ['5', 0, 10, 'invalid_number'],
    [null, 0, 10, 'invalid_number'],
  ])('whole %o within %i … %d: %s', (value, min, max, expected) => {
    expect(failureCode(() => requireWhole(value, 'invalid_number', min, max))).toBe(expected);
  });

  it.each([
    [1_000_000_000_000, 'passes'],
    [1_000_000_000_001, 'invalid_price'],
    [0, 'passes'],
    [0.5, 'invalid_price'],
  ])('amount in minor units %d: %s', (value, expected) => {
    expect(failureCode(() => requireAmountMinor(value, 'invalid_price'))).toBe(expected);
  });

  it.each([
    [null, false, 'passes'],
    [0.001, false, 'passes'],
    [1_000_000, true, 'passes'],
    [0, false, 'invalid_market'],
    [1_000_000.5, false, 'invalid_market'],
    [2.5, true, 'invalid_market'],
    [undefined, false, 'invalid_market'],
    [Number.POSITIVE_INFINITY, false, 'invalid_market'],
  ])('quantity %o (whole: %s): %s', (value, whole, expected) => {
    expect(failureCode(() => requireQuantity(value, 'invalid_market', whole))).toBe(expected);
  });
});

describe('texts and identifiers', () => {
  it.each([
    ['Beograd', {}, 'passes'],
    ['  ', {}, 'required'],
    ['  ', { optional: true }, 'passes'],
    ['', { optional: true }, 'passes'],
    [undefined, { optional: true }, 'invalid_backup'],
    [null, {}, 'invalid_backup'],
    ['x'.repeat(500), {}, 'passes'],
    ['x'.repeat(501), {}, 'invalid_backup'],
    ['ž'.repeat(10), { limit: 10 }, 'passes'],
    // Ten characters outside the basic plane are twenty UTF-16 units but ten characters.
    ['🚚'.repeat(10), { limit: 10 }, 'passes'],
    ['🚚'.repeat(11), { limit: 10 }, 'invalid_backup'],
  ])('text %o with %o: %s', (value, rule, expected) => {
    expect(
      failureCode(() => requireText(value, 'invalid_backup', { ...rule, blankCode: 'required' })),
    ).toBe(expected);
  });

  // Mixed texts around the limit of 5: the early-stopping count must agree with a full count.
  it.each([
    ['abcde', false],
    ['abcdef', true],
    ['🚚🚚🚚🚚🚚', false],
    ['🚚🚚🚚🚚🚚x', true],
    ['a🚚b🚚c', false],
    ['a🚚b🚚c🚚', true],
    // Lone halves of a surrogate pair count as one character each, as the text iterator does.
    ['\ud83dabcd', false],
    ['\ud83d\ud83dabcd', true],
    ['abcd\ud83d', false],
    ['\ude9a\ud83d', false],
    ['x'.repeat(11), true],
    ['🚚'.repeat(1000), true],
  ])('%o is longer than 5 characters: %s', (text, expected) => {
    expect(exceedsLength(text, 5)).toBe(expected);
    expect(exceedsLength(text, 5)).toBe(textLength(text) > 5);
  });

  it('keeps a text as given, untrimmed', () => {
    expect(requireText('  Novi Sad ', 'invalid_market')).toBe('  Novi Sad ');
  });

  it.each([
    ['veh-1_A', 'passes'],
    ['a'.repeat(64), 'passes'],
    ['a'.repeat(65), 'invalid_backup'],
    ['', 'required'],
    ['   ', 'required'],
    ['id with space', 'invalid_backup'],
    ['ćevap', 'invalid_backup'],
    ['a/b', 'invalid_backup'],
    ['id\n', 'invalid_backup'],
    [17, 'invalid_backup'],
  ])('identifier %o: %s', (value, expected) => {
    expect(failureCode(() => requireIdentifier(value, 'invalid_backup', 'required'))).toBe(
      expected,
    );
  });

  it.each([
    [['crane', 'ramps'], 'passes'],
    [[], 'passes'],
    [['crane', 'crane'], 'duplicate_id'],
    [['Crane'], 'invalid_choice'],
    ['crane', 'invalid_choice'],
    [['crane', 'ramps', 'crane2'], 'invalid_choice'],
  ])('choice list %o: %s', (value, expected) => {
    expect(
      failureCode(() =>
        requireChoiceList(value, ['crane', 'ramps'], 2, 'invalid_choice', 'duplicate_id'),
      ),
    ).toBe(expected);
  });
});

describe('dates', () => {
  it.each([
    ['2026-02-28', true],
    ['2024-02-29', true],
    ['2023-02-29', false],
    ['2000-02-29', true],
    ['1900-02-29', false],
    ['0000-02-29', true],
    ['0100-02-29', false],
    ['2026-02-30', false],
    ['2026-13-01', false],
    ['2026-00-10', false],
    ['2026-04-31', false],
    ['2026-4-01', false],
    [' 2026-04-01', false],
    ['2026-04-01T00:00:00Z', false],
  ])('day %o exists: %s', (value, expected) => {
    expect(isDay(value)).toBe(expected);
  });

  it.each([
    ['2026-03-10T14:05:00Z', true],
    ['2026-03-10T14:05:00.123+02:00', true],
    ['2026-03-10T14:05:00', false],
    ['2026-03-10', false],
    ['2026-02-30T10:00:00Z', false],
    ['2026-03-10T99:99:00Z', false],
    ['2026-03-10Tnonsense+01:00', false],
    ['2024-02-29T23:59:59-01:00', true],
    ['2023-02-29T12:00:00Z', false],
    ['2026-03-10T14:05:00Z\n', false],
  ])('instant %o: %s', (value, expected) => {
    expect(isInstant(value)).toBe(expected);
  });
});

describe('contacts', () => {
  it.each([
    ['+381 11 123 4567', true],
    ['(011) 123-45.67', true],
    ['12345', false],
    ['123456', true],
    ['+381 11 abc', false],
    ['++381111111', false],
    ['1'.repeat(41), false],
  ])('phone %o: %s', (value, expected) => {
    expect(isPhone(value)).toBe(expected);
  });

  it.each([
    ['ana@example.rs', true],
    ['a@b.c', true],
    ['ana@localhost', false],
    ['@example.rs', false],
    ['ana@@example.rs', false],
    ['ana @example.rs', false],
    ['ana@example.', false],
    ['ana@.rs', false],
  ])('e-mail %o: %s', (value, expected) => {
    expect(isEmail(value)).toBe(expected);
  });

  it.each([
    [() => requirePhone('', 'invalid_backup', 'invalid_phone'), 'passes'],
    [() => requirePhone(undefined, 'invalid_backup', 'invalid_phone'), 'invalid_backup'],
    [() => requirePhone('12', 'invalid_backup', 'invalid_phone'), 'invalid_phone'],
    [() => requireEmail('', 'invalid_backup', 'invalid_email'), 'passes'],
    [() => requireEmail(null, 'invalid_backup', 'invalid_email'), 'invalid_backup'],
    [() => requireEmail('x@y', 'invalid_backup', 'invalid_email'), 'invalid_email'],
    [
      () => requireEmail(`${'a'.repeat(250)}@b.rs`, 'invalid_backup', 'invalid_email'),
      'invalid_backup',
    ],
  ])('optional contact %#: %s', (run, expected) => {
    expect(failureCode(run)).toBe(expected);
  });
});
