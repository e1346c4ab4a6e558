/**
 * Rules of the browser's alert feed: which rows of a poll are new, what the page remembers of
 * it, and how long to wait before the next poll.
 */

export interface AlertFeedRow {
  id: string;
  created_at: string;
  kind: string;
  org_id: string;
  resource_id: string;
}

export interface FeedMemory {
  /** False until the first successful poll after a mount or a change of user. */
  primed: boolean;
  /** Newest creation time seen, in milliseconds. */
  baseline: number;
  /** Alert ids seen, newest response first, at most `SEEN_LIMIT`. */
  seen: readonly string[];
}

export const SEEN_LIMIT = 1000;

export function freshFeedMemory(): FeedMemory {
  return { primed: false, baseline: -Infinity, seen: [] };
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/**
 * The rows of a feed answer. Anything but an array is refused; a row without a text id is
 * dropped and other fields that are not text count as empty.
 */
export function readFeedRows(answer: unknown): AlertFeedRow[] {
  if (!Array.isArray(answer)) throw new TypeError('alert feed answer is not a list');
  const rows: AlertFeedRow[] = [];
  for (const row of answer) {
    if (row === null || typeof row !== 'object') continue;
    const record = row as Record<string, unknown>;
    if (typeof record.id !== 'string') continue;
    rows.push({
      id: record.id,
      created_at: text(record.created_at),
      kind: text(record.kind),
      org_id: text(record.org_id),
      resource_id: text(record.resource_id),
    });
  }
  return rows;
}

function createdAt(row: AlertFeedRow): number {
  return row.created_at === '' ? NaN : Date.parse(row.created_at);
}

/**
 * Applies one successful poll: the rows not seen before and not older than the newest time
 * seen are new; the first new one is shown, but only once the feed is primed.
 */
export function applyFeed(
  memory: FeedMemory,
  rows: readonly AlertFeedRow[],
): { memory: FeedMemory; show: AlertFeedRow | null } {
  const seen = new Set(memory.seen);
  const fresh = rows.filter((row) => {
    const time = createdAt(row);
    return !seen.has(row.id) && !Number.isNaN(time) && time >= memory.baseline;
  });
  let baseline = memory.baseline;
  for (const row of rows) {
    const time = createdAt(row);
    if (!Number.isNaN(time) && time > baseline) baseline = time;
  }
  const ids = [...new Set([...rows.map((row) => row.id), ...memory.seen])].slice(0, SEEN_LIMIT);
  return {
    memory: { primed: true, baseline, seen: ids },
    show: memory.primed ? (fresh[0] ?? null) : null,
  };
}

export const FEED_BASE_MS = 5_000;
export const FEED_SUBSCRIBED_BASE_MS = 60_000;
export const FEED_MAX_FAILURES = 5;

/** Poll delay: the base doubled per failure (at most 5 times, at most 100 s), plus 0–20 %. */
export function alertBackoffDelay(base: number, attempt: number, random: number): number {
  const exponent = Math.min(FEED_MAX_FAILURES, Math.max(0, attempt));
  return Math.round(Math.min(100_000, base * 2 ** exponent) * (1 + random * 0.2));
}

/**
 * The browser's feed as a state machine. `generation` counts the changes of user: an answer to
 * a poll that began under an earlier generation is dropped.
 */
export interface BrowserFeed {
  user: string | null;
  generation: number;
  memory: FeedMemory;
  /** Consecutive failed polls, 0 to `FEED_MAX_FAILURES`. */
  failures: number;
  /** The realtime channel has reported itself subscribed. */
  subscribed: boolean;
  polling: boolean;
}

export type BrowserFeedEvent =
  | { type: 'user'; user: string | null }
  | { type: 'channel'; subscribed: boolean }
  | { type: 'poll' }
  | {
      type: 'answer';
      generation: number;
      rows: readonly AlertFeedRow[];
      /** The page can still take the answer (mounted, document visible). */
      shown: boolean;
    }
  | { type: 'failed' };

export function freshBrowserFeed(): BrowserFeed {
  return {
    user: null,
    generation: 0,
    memory: freshFeedMemory(),
    failures: 0,
    subscribed: false,
    polling: false,
  };
}

/** The next state of the feed, and the row to show when the event brought a new alert. */
export function stepBrowserFeed(
  feed: BrowserFeed,
  event: BrowserFeedEvent,
): { feed: BrowserFeed; show: AlertFeedRow | null } {
  switch (event.type) {
    case 'user':
      if (event.user === feed.user) return { feed, show: null };
      // A poll still running for the previous user keeps its mark; its answer is dropped.
      return {
        feed: {
          ...freshBrowserFeed(),
          user: event.user,
          generation: feed.generation + 1,
          polling: feed.polling,
        },
        show: null,
      };
    case 'channel':
      return { feed: { ...feed, subscribed: event.subscribed }, show: null };
    case 'poll':
      return { feed: { ...feed, polling: true }, show: null };
    case 'answer': {
      const answered = { ...feed, polling: false, failures: 0 };
      if (event.generation !== feed.generation || !event.shown) {
        return { feed: answered, show: null };
      }
      const outcome = applyFeed(feed.memory, event.rows);
      return { feed: { ...answered, memory: outcome.memory }, show: outcome.show };
    }
    case 'failed':
      return {
        feed: {
          ...feed,
          polling: false,
          failures: Math.min(FEED_MAX_FAILURES, feed.failures + 1),
        },
        show: null,
      };
  }
}

/** Delay before the next poll: the channel's base, lengthened per failure. */
export function browserPollDelay(feed: BrowserFeed, random: number): number {
  return alertBackoffDelay(
    feed.subscribed ? FEED_SUBSCRIBED_BASE_MS : FEED_BASE_MS,
    feed.failures,
    random,
  );
}
