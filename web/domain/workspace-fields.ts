/**
 * Field checks used on every record of a workspace document, written so that reading a document
 * of many thousand records allocates as little as possible: text rules are shared objects.
 */
import type { DomainErrorCode } from './errors';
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

/** Records by their `id`; the last of equal ids wins. */
export function indexById<T extends { id: string }>(records: readonly T[]): Map<string, T> {
  const index = new Map<string, T>();
  for (const entry of records) index.set(entry.id, entry);
  return index;
}
