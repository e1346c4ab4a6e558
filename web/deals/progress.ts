/**
 * The forwarding progress of an agreement: the milestones in order, the next one, the bar's
 * value, which answer may replace the shown one, the pending action's record and the window in
 * which a delivered shipment may be rated.
 */
export const FREIGHT_PROGRESS_STATUSES = [
  'accepted',
  'booking_requested',
  'booked',
  'received',
  'departed',
  'arrived',
  'delivered',
] as const;
export type FreightStatus = (typeof FREIGHT_PROGRESS_STATUSES)[number];
export const PROGRESS_MAX = FREIGHT_PROGRESS_STATUSES.length - 1;
export const FREIGHT_ACTION_PREFIX = 'lornav-freight-action:';
export const MAX_ACTION_RECORD_LENGTH = 8_192;
/** How long after delivery a side may rate the other (the backend holds the same rule). */
export const RATING_WINDOW_MS = 14 * 24 * 60 * 60 * 1000;
/** Shortest trimmed note of an issue or a cancellation. */
export const MIN_REASON_LENGTH = 3;

export interface ProgressEvent {
  id: string;
  action: string;
  createdAt: string;
  note: string;
  reference: string;
}

export interface FreightProgress {
  version: number;
  status: string;
  reference: string;
  canUpdate: boolean;
  ownReviews: Array<{ orgId: string; stars: number }>;
  events: ProgressEvent[];
}

export interface ProgressAction {
  p_agreement: string;
  p_action: string;
  p_request: string;
  p_version: number;
  p_note: string;
  p_reference: string;
}

function list<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

/** A progress answer in its expected form. */
export function readProgress(value: unknown): FreightProgress {
  const source = (value !== null && typeof value === 'object' ? value : {}) as Record<
    string,
    unknown
  >;
  return {
    version: Number(source.version),
    status: typeof source.status === 'string' ? source.status : '',
    reference: typeof source.reference === 'string' ? source.reference : '',
    canUpdate: source.canUpdate === true,
    ownReviews: list(source.ownReviews),
    events: list(source.events),
  };
}

/** The milestone after `status`; the first for a status not in the list; none after the last. */
export function nextMilestone(status: string): FreightStatus | null {
  const index = (FREIGHT_PROGRESS_STATUSES as readonly string[]).indexOf(status);
  if (index < 0) return FREIGHT_PROGRESS_STATUSES[0];
  return FREIGHT_PROGRESS_STATUSES[index + 1] ?? null;
}

/** The bar's value: the status's place in the list, 0 for one not in it. */
export function progressValue(status: string): number {
  return Math.max(0, (FREIGHT_PROGRESS_STATUSES as readonly string[]).indexOf(status));
}

/** An answer replaces the shown progress unless it is older than what is shown. */
export function replacesShown(shown: FreightProgress | null, answer: FreightProgress): boolean {
  return shown === null || answer.version >= shown.version;
}

/** When the shipment was delivered (the latest `delivered` event), or null. */
export function deliveredAt(progress: FreightProgress): number | null {
  let latest: number | null = null;
  for (const event of progress.events) {
    if (event?.action !== 'delivered') continue;
    const time = Date.parse(event.createdAt);
    if (!Number.isNaN(time) && (latest === null || time > latest)) latest = time;
  }
  return latest;
}

/**
 * Whether a delivered shipment may still be rated at `now`: within 14 days of its delivery. A
 * delivery whose time the events do not show is left to the backend.
 */
export function ratingOpen(progress: FreightProgress, now: number): boolean {
  if (progress.status !== 'delivered') return false;
  const delivered = deliveredAt(progress);
  return delivered === null || now - delivered < RATING_WINDOW_MS;
}

export function progressActionKey(userId: string, agreementId: string): string {
  return `${FREIGHT_ACTION_PREFIX}${userId}:${agreementId}`;
}

export function isProgressActionFor(agreementId: string) {
  return (value: unknown): value is ProgressAction => {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
    const action = value as Record<string, unknown>;
    return (
      action.p_agreement === agreementId &&
      typeof action.p_action === 'string' &&
      typeof action.p_request === 'string' &&
      Number.isInteger(action.p_version) &&
      typeof action.p_note === 'string' &&
      typeof action.p_reference === 'string'
    );
  };
}
