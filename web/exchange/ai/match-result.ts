/** The load matcher's ranking as the page reads it from a reply. */
import { isUuid } from './pending';

export const MAX_MATCHES = 12;

export const MATCH_REASONS = [
  'same_route',
  'date_overlap',
  'weight_fits',
  'pallets_fit',
  'space_fits',
  'equipment_fits',
] as const;
export type MatchReason = (typeof MATCH_REASONS)[number];

export interface MatchResult {
  capacityId: string;
  scanned: number;
  eligible: number;
  matches: Array<{ id: string; reasons: MatchReason[] }>;
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

function count(value: unknown): number | null {
  return Number.isSafeInteger(value) && (value as number) >= 0 ? (value as number) : null;
}

/**
 * The ranking in a reply, or null when it is not one for `capacityId`: another capacity, more
 * than 12 matches, a listing id that is not a UUID or repeated. Unknown reason codes are left
 * out; the listing texts are read from the board, never from the reply.
 */
export function readMatchResult(value: unknown, capacityId: string): MatchResult | null {
  if (!isRecord(value) || value.capacityId !== capacityId) return null;
  const scanned = count(value.scanned);
  const eligible = count(value.eligible);
  if (scanned === null || eligible === null || !Array.isArray(value.matches)) return null;
  if (value.matches.length > MAX_MATCHES) return null;
  const matches: MatchResult['matches'] = [];
  const seen = new Set<string>();
  for (const match of value.matches) {
    if (!isRecord(match) || !isUuid(match.id) || seen.has(match.id)) return null;
    seen.add(match.id);
    const reasons = Array.isArray(match.reasons)
      ? MATCH_REASONS.filter((reason) => (match.reasons as unknown[]).includes(reason))
      : [];
    matches.push({ id: match.id, reasons });
  }
  return { capacityId, scanned, eligible, matches };
}
