/**
 * Field checks used on every record of a workspace document, written so that reading a document
 * of many thousand records allocates as little as possible: text rules are shared objects, and the
 * instant check reads characters instead of running a backtracking pattern.
 */
import { fail, type DomainErrorCode } from './errors';
import { requireText, type TextRule } from './validate';

// Rules by blank code ('' for the main code), then by limit.
const requiredRules = new Map<string, Map<number, TextRule>>();
const optionalRules = new Map<number, TextRule>();

function requiredRule(limit: number, blankCode: DomainErrorCode | undefined): TextRule {
  let byLimit = requiredRules.get(blankCode ?? '');
  if (byLimit === undefined) {
    byLimit = new Map();
    requiredRules.set(blankCode ?? '', byLimit);
  }
  let rule = byLimit.get(limit);
  if (rule === undefined) {
    rule = blankCode === undefined ? { limit } : { limit, blankCode };
    byLimit.set(limit, rule);
  }
  return rule;
}

function optionalRule(limit: number): TextRule {
  let rule = optionalRules.get(limit);
  if (rule === undefined) {
    rule = { limit, optional: true };
    optionalRules.set(limit, rule);
  }
  return rule;
}

/** A required text (not blank) of at most `limit` characters; a blank one gives `blankCode`. */
export function requiredText(
  value: unknown,
  code: DomainErrorCode,
  limit = 500,
  blankCode?: DomainErrorCode,
): string {
  return requireText(value, code, requiredRule(limit, blankCode));
}

/** A text that may be empty, of at most `limit` characters; it must still be present. */
export function optionalText(value: unknown, code: DomainErrorCode, limit = 500): string {
  return requireText(value, code, optionalRule(limit));
}

function isDigitAt(text: string, index: number): boolean {
  const unit = text.charCodeAt(index);
  return unit >= 0x30 && unit <= 0x39;
}

function isLineTerminator(unit: number): boolean {
  return unit === 0x0a || unit === 0x0d || unit === 0x2028 || unit === 0x2029;
}

const DATE_DIGITS = [0, 1, 2, 3, 5, 6, 8, 9];
const ZONE_DIGITS = [1, 2, 4, 5];

/**
 * An ISO date-time with a zone: YYYY-MM-DDT, then anything on one line, then Z or ±hh:mm, and
 * readable by `Date.parse`. Returns its time in milliseconds, or null.
 */
export function instantTimeOf(value: unknown): number | null {
  if (typeof value !== 'string' || value.length < 12) return null;
  for (const index of DATE_DIGITS) if (!isDigitAt(value, index)) return null;
  if (value[4] !== '-' || value[7] !== '-' || value[10] !== 'T') return null;
  let end = value.length - 1;
  if (value[end] !== 'Z') {
    end = value.length - 6;
    const sign = value[end];
    if (end < 11 || (sign !== '+' && sign !== '-') || value[end + 3] !== ':') return null;
    for (const index of ZONE_DIGITS) if (!isDigitAt(value, end + index)) return null;
  }
  for (let index = 11; index < end; index += 1) {
    if (isLineTerminator(value.charCodeAt(index))) return null;
  }
  const time = Date.parse(value);
  return Number.isNaN(time) ? null : time;
}

/** An ISO date-time with a zone (see `instantTimeOf`), else `code`. */
export function requireIsoInstant(value: unknown, code: DomainErrorCode): string {
  if (instantTimeOf(value) === null) fail(code);
  return value as string;
}

/** Records by their `id`; the last of equal ids wins. */
export function indexById<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  const index = new Map<string, T>();
  for (const entry of records) index.set(entry.id, entry);
  return index;
}
