/**
 * Building blocks of the domain validators. Every input is treated as an arbitrary JSON value:
 * each helper either returns a value that satisfies its rule or throws a `DomainError` with the
 * code its caller chose. Records are read through own properties only (a `__proto__` key of
 * parsed JSON is just an unknown key) and validators build fresh records with literal key order,
 * so unknown keys never reach a result.
 */
import { DomainError, type DomainErrorCode } from './errors';

export type JsonRecord = { readonly [key: string]: unknown };

/** Largest amount in minor units of a currency. */
export const MAX_AMOUNT_MINOR = 1_000_000_000_000;
/** Largest quantity (kilograms, pallets, square or cubic metres, pieces, counts). */
export const MAX_QUANTITY = 1_000_000;
/** Default length limit of a text field. */
export const DEFAULT_TEXT_LIMIT = 500;

export const IDENTIFIER_PATTERN = /^[A-Za-z0-9_-]{1,64}$/;
const DAY_PATTERN = /^(\d{4})-(\d\d)-(\d\d)$/;
const PHONE_PATTERN = /^\+?[\d\s().-]{6,40}$/;
const EMAIL_PATTERN = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;

function raise(code: DomainErrorCode): never {
  throw new DomainError(code);
}

/** An object that is neither null nor a list. */
export function isRecord(value: unknown): value is JsonRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function requireRecord(value: unknown, code: DomainErrorCode): JsonRecord {
  return isRecord(value) ? value : raise(code);
}

/** True when the record has `key` as its own property (inherited names do not count). */
export function hasKey(record: object, key: string): boolean {
  return Object.prototype.hasOwnProperty.call(record, key);
}

/** The record's own value under `key`, or undefined; never an inherited one. */
export function own(record: object, key: string): unknown {
  return hasKey(record, key) ? (record as JsonRecord)[key] : undefined;
}

/**
 * True when the keys that `for...in` gives for the record (its own enumerable keys, then any
 * inherited enumerable ones) are exactly `keys` in that order, where a key whose bit is set in
 * `optional` (bit i for `keys[i]`) may be left out. A record read from JSON that passes has no
 * unknown key and its known ones in their normalised order; walking the keys allocates nothing.
 */
export function hasKeysInOrder(record: object, keys: readonly string[], optional = 0): boolean {
  let next = 0;
  for (const key in record) {
    while (next < keys.length && keys[next] !== key && (optional & (1 << next)) !== 0) next += 1;
    if (next >= keys.length || keys[next] !== key) return false;
    next += 1;
  }
  for (; next < keys.length; next += 1) if ((optional & (1 << next)) === 0) return false;
  return true;
}

/**
 * Every entry read by `read`; with `adopt`, the list itself when each entry came back as it was
 * given.
 */
export function readAll<T>(
  list: readonly unknown[],
  read: (value: unknown, adopt: boolean) => T,
  adopt: boolean,
): T[] {
  let index = 0;
  if (adopt) {
    while (index < list.length && read(list[index], true) === list[index]) index += 1;
    if (index === list.length) return list as T[];
  }
  // The entries already read came back unchanged and are kept as they are.
  const result = list.slice(0, index) as T[];
  for (; index < list.length; index += 1) result.push(read(list[index], adopt));
  return result;
}

/** Absent (no own key) or null. */
export function isMissing(record: object, key: string): boolean {
  const value = own(record, key);
  return value === undefined || value === null;
}

export function isFiniteNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isFinite(value);
}

export function isSafeWhole(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value);
}

/** A finite number within [min, max]. */
export function requireNumberIn(
  value: unknown,
  min: number,
  max: number,
  code: DomainErrorCode,
): number {
  if (!isFiniteNumber(value) || value < min || value > max) raise(code);
  return value;
}

/** A safe integer within [min, max]. */
export function requireWhole(
  value: unknown,
  code: DomainErrorCode,
  min = 0,
  max: number = MAX_QUANTITY,
): number {
  if (!isSafeWhole(value) || value < min || value > max) raise(code);
  return value;
}

/** A whole amount in minor units, within [min, 1,000,000,000,000]. */
export function requireAmountMinor(value: unknown, code: DomainErrorCode, min = 0): number {
  return requireWhole(value, code, min, MAX_AMOUNT_MINOR);
}

/** A positive measure in (0, max]: a finite number, whole when asked. */
export function isPositiveMeasure(value: unknown, whole = false, max = MAX_QUANTITY): boolean {
  return (
    isFiniteNumber(value) && value > 0 && value <= max && (!whole || Number.isSafeInteger(value))
  );
}

/**
 * A quantity: null, or a finite number in (0, 1,000,000], whole when asked. The key itself must
 * be present: undefined fails.
 */
export function requireQuantity(
  value: unknown,
  code: DomainErrorCode,
  whole = false,
): number | null {
  if (value === null) return null;
  if (!isPositiveMeasure(value, whole)) raise(code);
  return value as number;
}

export interface TextRule {
  /** Largest length in characters (UTF-16 code units are not what is counted). Default 500. */
  limit?: number;
  /** An optional text may be empty or blank; it must still be present and a text. */
  optional?: boolean;
  /** Code for a required text that is blank; defaults to the main code. */
  blankCode?: DomainErrorCode;
}

/** Length in characters (code points), as a user counts them. */
export function textLength(text: string): number {
  let count = 0;
  for (const _ of text) count += 1;
  return count;
}

/**
 * True when the text has more than `limit` characters (code points). Counting stops as soon as
 * the limit is passed, so an over-long text is never walked to its end.
 */
export function exceedsLength(text: string, limit: number): boolean {
  if (text.length <= limit) return false;
  // A character takes one or two UTF-16 units.
  if (text.length > limit * 2) return true;
  let count = 0;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    if (unit >= 0xd800 && unit <= 0xdbff) {
      const next = text.charCodeAt(index + 1);
      if (next >= 0xdc00 && next <= 0xdfff) index += 1;
    }
    count += 1;
    if (count > limit) return true;
  }
  return false;
}

export function isBlank(value: unknown): boolean {
  return typeof value !== 'string' || value.trim() === '';
}

/** A text as given (not trimmed): present, a string, within its limit, not blank unless optional. */
export function requireText(value: unknown, code: DomainErrorCode, rule: TextRule = {}): string {
  const limit = rule.limit ?? DEFAULT_TEXT_LIMIT;
  if (typeof value !== 'string') raise(code);
  if (exceedsLength(value, limit)) raise(code);
  if (!rule.optional && value.trim() === '') raise(rule.blankCode ?? code);
  return value;
}

export function isIdentifier(value: unknown): value is string {
  return typeof value === 'string' && IDENTIFIER_PATTERN.test(value);
}

/** At most 64 letters, digits, underscores and hyphens; a blank value may get its own code. */
export function requireIdentifier(
  value: unknown,
  code: DomainErrorCode,
  blankCode: DomainErrorCode = code,
): string {
  if (isIdentifier(value)) return value;
  if (typeof value === 'string' && value.trim() === '') raise(blankCode);
  return raise(code);
}

export function requireChoice<T extends string>(
  value: unknown,
  choices: readonly T[],
  code: DomainErrorCode,
): T {
  if (typeof value !== 'string' || !(choices as readonly string[]).includes(value)) raise(code);
  return value as T;
}

export function requireBoolean(value: unknown, code: DomainErrorCode): boolean {
  return typeof value === 'boolean' ? value : raise(code);
}

/** A list of at most `max` entries. */
export function requireList(
  value: unknown,
  max: number,
  code: DomainErrorCode,
): readonly unknown[] {
  if (!Array.isArray(value) || value.length > max) raise(code);
  return value;
}

/** Fails when two entries (or two keys picked from them) are equal. */
export function requireUnique<T>(
  entries: readonly T[],
  code: DomainErrorCode,
  keyOf: (entry: T) => unknown = (entry) => entry,
): void {
  const seen = new Set<unknown>();
  for (const entry of entries) {
    const key = keyOf(entry);
    if (seen.has(key)) raise(code);
    seen.add(key);
  }
}

/** A list of distinct choice values, at most `max` long. */
export function requireChoiceList<T extends string>(
  value: unknown,
  choices: readonly T[],
  max: number,
  code: DomainErrorCode,
  duplicateCode: DomainErrorCode = code,
): T[] {
  const list = requireList(value, max, code);
  const result = list.map((entry) => requireChoice(entry, choices, code));
  requireUnique(result, duplicateCode);
  return result;
}

const MONTH_DAYS = [31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31];

/** Days of a month (1-12) in the proleptic Gregorian calendar, years 0000 to 9999 included. */
function daysInMonth(year: number, month: number): number {
  const leap = year % 4 === 0 && (year % 100 !== 0 || year % 400 === 0);
  return month === 2 && leap ? 29 : (MONTH_DAYS[month - 1] ?? 0);
}

/** True for YYYY-MM-DD naming a day that exists (2026-02-30 does not). */
export function isDay(value: unknown): value is string {
  if (typeof value !== 'string') return false;
  const match = DAY_PATTERN.exec(value);
  if (!match) return false;
  const year = Number(match[1]);
  const month = Number(match[2]);
  const day = Number(match[3]);
  if (month < 1 || month > 12 || day < 1) return false;
  return day <= daysInMonth(year, month);
}

export function requireDay(value: unknown, code: DomainErrorCode): string {
  return isDay(value) ? value : raise(code);
}

function digitAt(text: string, index: number): number {
  const value = text.charCodeAt(index) - 0x30;
  return value >= 0 && value <= 9 ? value : -1;
}

/** The number written by the ASCII digits from `start` to `end`, or -1 when one is not a digit. */
function digitsAt(text: string, start: number, end: number): number {
  let value = 0;
  for (let index = start; index < end; index += 1) {
    const digit = digitAt(text, index);
    if (digit < 0) return -1;
    value = value * 10 + digit;
  }
  return value;
}

function isLineTerminator(unit: number): boolean {
  return unit === 0x0a || unit === 0x0d || unit === 0x2028 || unit === 0x2029;
}

/**
 * The time in milliseconds of an ISO date-time with a zone, or null: YYYY-MM-DD naming a day that
 * exists, a T, anything on one line, then Z or ±hh:mm, and readable by `Date.parse` (whose reader
 * would roll 2026-02-30 over into March). Reads characters instead of running a pattern, as
 * documents hold many thousands of instants.
 */
export function instantTimeOf(value: unknown): number | null {
  if (typeof value !== 'string' || value.length < 12) return null;
  if (value[4] !== '-' || value[7] !== '-' || value[10] !== 'T') return null;
  const year = digitsAt(value, 0, 4);
  const month = digitsAt(value, 5, 7);
  const day = digitsAt(value, 8, 10);
  if (year < 0 || month < 1 || month > 12 || day < 1 || day > daysInMonth(year, month)) {
    return null;
  }
  let end = value.length - 1;
  if (value[end] !== 'Z') {
    end = value.length - 6;
    const sign = value[end];
    if (end < 11 || (sign !== '+' && sign !== '-') || value[end + 3] !== ':') return null;
    if (digitsAt(value, end + 1, end + 3) < 0 || digitsAt(value, end + 4, end + 6) < 0) {
      return null;
    }
  }
  for (let index = 11; index < end; index += 1) {
    if (isLineTerminator(value.charCodeAt(index))) return null;
  }
  const time = Date.parse(value);
  return Number.isNaN(time) ? null : time;
}

/** An ISO date-time with a zone (see `instantTimeOf`). */
export function isInstant(value: unknown): value is string {
  return instantTimeOf(value) !== null;
}

export function requireInstant(value: unknown, code: DomainErrorCode): string {
  return isInstant(value) ? value : raise(code);
}

/** Milliseconds of an instant already checked with `isInstant`. */
export function instantTime(value: string): number {
  return Date.parse(value);
}

export function isPhone(value: string): boolean {
  return PHONE_PATTERN.test(value);
}

export function isEmail(value: string): boolean {
  return EMAIL_PATTERN.test(value);
}

/**
 * An optional phone number (limit 40): empty, or off the phone pattern -> `patternCode`.
 * Absent or not a text -> `code`.
 */
const PHONE_TEXT: TextRule = { limit: 40, optional: true };

export function requirePhone(
  value: unknown,
  code: DomainErrorCode,
  patternCode: DomainErrorCode = code,
): string {
  const text = requireText(value, code, PHONE_TEXT);
  if (text !== '' && !isPhone(text)) raise(patternCode);
  return text;
}

/**
 * An optional e-mail address (limit 254): empty, or one at sign with text before it and a dotted
 * domain after it, without white space. Absent or not a text -> `code`.
 */
export function requireEmail(
  value: unknown,
  code: DomainErrorCode,
  patternCode: DomainErrorCode = code,
): string {
  const text = requireText(value, code, { limit: 254, optional: true });
  if (text !== '' && !isEmail(text)) raise(patternCode);
  return text;
}

/** A deep copy of a JSON value (records keep their own enumerable keys in order). */
export function cloneJson<T>(value: T): T {
  return structuredClone(value);
}
