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
 * The next moment a row's mark changes: the earliest end of a shown mark, or the creation time of
 * a row stamped ahead of this clock (it turns new then). None when no mark will change. The board
 * sets its one timer for this moment.
 */
export function nextNewMarkChange(createdAts: Iterable<string>, now: number): number | null {
  let earliest: number | null = null;
  for (const createdAt of createdAts) {
    const created = Date.parse(createdAt);
    if (Number.isNaN(created)) continue;
    let change: number | null = null;
    if (created > now) change = created;
    else if (now - created < NEW_LISTING_MS) change = created + NEW_LISTING_MS;
    if (change !== null && (earliest === null || change < earliest)) earliest = change;
  }
  return earliest;
}
