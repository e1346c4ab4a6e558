/** The NEW mark: a listing published within the last 15 minutes. */

export const NEW_LISTING_MS = 900_000;

/** True while 0 ≤ now − created < 15 min; a creation time in the future or unreadable is not new. */
export function isNewListing(createdAt: string, now: number): boolean {
  const created = Date.parse(createdAt);
  if (Number.isNaN(created)) return false;
  const age = now - created;
  return age >= 0 && age < NEW_LISTING_MS;
}

/**
 * The earliest moment one of the rows stops being new, or none when no row is new now. The board
 * sets its one timer for this moment.
 */
export function newMarkExpiry(createdAts: Iterable<string>, now: number): number | null {
  let earliest: number | null = null;
  for (const createdAt of createdAts) {
    if (!isNewListing(createdAt, now)) continue;
    const end = Date.parse(createdAt) + NEW_LISTING_MS;
    if (earliest === null || end < earliest) earliest = end;
  }
  return earliest;
}
