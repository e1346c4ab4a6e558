import { describe, expect, it } from 'vitest';
import {
  SEEN_LIMIT,
  alertBackoffDelay,
  applyFeed,
  browserPollDelay,
  freshBrowserFeed,
  freshFeedMemory,
  readFeedRows,
  stepBrowserFeed,
  type AlertFeedRow,
  type BrowserFeed,
  type BrowserFeedEvent,
} from './alert-feed';

const row = (id: string, created_at: string, kind = 'bid'): AlertFeedRow => ({
  id,
  created_at,
  kind,
  org_id: 'o1',
  resource_id: 'r1',
});

describe('applyFeed', () => {
  it('primes silently, then shows the first new row once', () => {
    const first = applyFeed(freshFeedMemory(), [
      row('a', '2026-01-01T10:00:00Z'),
      row('b', '2026-01-01T09:00:00Z'),
      row('c', '2026-01-01T08:00:00Z'),
    ]);
    expect(first.show).toBeNull();
    expect(first.memory.primed).toBe(true);

    const newer = [row('d', '2026-01-01T10:05:00Z'), row('e', '2026-01-01T10:04:00Z')];
    const second = applyFeed(first.memory, [...newer, row('a', '2026-01-01T10:00:00Z')]);
    expect(second.show).toEqual(newer[0]);
    expect(second.memory.seen.slice(0, 3)).toEqual(['d', 'e', 'a']);

    const third = applyFeed(second.memory, [row('d', '2026-01-01T10:05:00Z')]);
    expect(third.show).toBeNull();
  });

  it('does not show a new row older than the newest seen, but remembers it', () => {
    const primed = applyFeed(freshFeedMemory(), [row('a', '2026-01-01T10:00:00Z')]).memory;
    const late = applyFeed(primed, [row('old', '2026-01-01T09:59:59Z')]);
    expect(late.show).toBeNull();
    expect(late.memory.seen).toContain('old');
    const sameTime = applyFeed(late.memory, [row('twin', '2026-01-01T10:00:00Z')]);
    expect(sameTime.show?.id).toBe('twin');
  });

  it('never shows a row whose time does not parse', () => {
    const primed = applyFeed(freshFeedMemory(), []).memory;
    expect(primed.primed).toBe(true);
    const outcome = applyFeed(primed, [
      row('x', 'yesterday'),
      row('y', ''),
      row('z', '2026-01-01T00:00:00Z'),
    ]);
    expect(outcome.show?.id).toBe('z');
    expect(outcome.memory.baseline).toBe(Date.parse('2026-01-01T00:00:00Z'));
  });

  it('keeps at most the newest 1000 ids, this answer first', () => {
    let memory = freshFeedMemory();
    const many = Array.from({ length: 990 }, (_, i) => row(`old-${i}`, '2026-01-01T00:00:00Z'));
    memory = applyFeed(memory, many).memory;
    const batch = Array.from({ length: 20 }, (_, i) => row(`new-${i}`, '2026-01-02T00:00:00Z'));
    memory = applyFeed(memory, batch).memory;
    expect(memory.seen).toHaveLength(SEEN_LIMIT);
    expect(memory.seen[0]).toBe('new-0');
    expect(memory.seen.at(-1)).toBe('old-979');
  });
});

describe('readFeedRows', () => {
  it.each([null, {}, 'rows', 42, { data: [] }])('refuses an answer of %j', (answer) => {
    expect(() => readFeedRows(answer)).toThrow(TypeError);
  });

  it('drops rows without a text id and blanks fields that are not text', () => {
    expect(
      readFeedRows([
        null,
        'x',
        { id: 7, kind: 'bid' },
        { created_at: '2026-01-01T00:00:00Z' },
        {
          id: 'a',
          created_at: '2026-01-01T00:00:00Z',
          kind: 'bid',
          org_id: 5,
          resource_id: { x: 1 },
        },
      ]),
    ).toEqual([
      { id: 'a', created_at: '2026-01-01T00:00:00Z', kind: 'bid', org_id: '', resource_id: '' },
    ]);
  });
});

describe('alertBackoffDelay', () => {
  it.each([
    ['channel down, no failures', 5_000, 0, 5_000, 6_000],
    ['channel down, 5 failures', 5_000, 5, 100_000, 120_000],
    ['channel down, more than 5 failures', 5_000, 9, 100_000, 120_000],
    ['channel down, a negative count', 5_000, -3, 5_000, 6_000],
    ['subscribed, no failures', 60_000, 0, 60_000, 72_000],
    ['subscribed, 2 failures', 60_000, 2, 100_000, 120_000],
  ])('%s', (_name, base, failures, low, high) => {
    expect(alertBackoffDelay(base, failures, 0)).toBe(low);
    expect(alertBackoffDelay(base, failures, 1)).toBe(high);
    const middle = alertBackoffDelay(base, failures, 0.37);
    expect(middle).toBeGreaterThan(low);
    expect(middle).toBeLessThan(high);
  });
});

describe('stepBrowserFeed', () => {
  const primed = (): BrowserFeed => {
    let feed = stepBrowserFeed(freshBrowserFeed(), { type: 'user', user: 'u1' }).feed;
    feed = stepBrowserFeed(feed, { type: 'poll' }).feed;
    const rows = [row('a', '2026-01-01T10:00:00Z')];
    return stepBrowserFeed(feed, { type: 'answer', generation: feed.generation, rows, shown: true })
      .feed;
  };
  const fresh = [row('b', '2026-01-01T10:05:00Z')];

  it('counts failures up to five and clears them with any answer', () => {
    let feed = primed();
    for (let i = 0; i < 7; i += 1) feed = stepBrowserFeed(feed, { type: 'failed' }).feed;
    expect(feed).toMatchObject({ failures: 5, polling: false });
    expect(browserPollDelay(feed, 0)).toBe(100_000);
    feed = stepBrowserFeed(feed, { type: 'channel', subscribed: true }).feed;
    const stale: BrowserFeedEvent = {
      type: 'answer',
      generation: feed.generation - 1,
      rows: fresh,
      shown: true,
    };
    const answered = stepBrowserFeed(feed, stale).feed;
    expect(answered.failures).toBe(0);
    expect(browserPollDelay(answered, 0)).toBe(60_000);
  });

  it.each([
    ['an earlier generation', -1, true, null],
    ['a page that can no longer show it', 0, false, null],
    ['the current generation on a shown page', 0, true, 'b'],
  ])('takes an answer of %s', (_name, offset, shown, expected) => {
    const feed = primed();
    const step = stepBrowserFeed(feed, {
      type: 'answer',
      generation: feed.generation + offset,
      rows: fresh,
      shown,
    });
    expect(step.show?.id ?? null).toBe(expected);
    expect(step.feed.memory).toEqual(expected ? applyFeed(feed.memory, fresh).memory : feed.memory);
  });

  it('starts over for another user, keeping only the mark of a poll still running', () => {
    const running = stepBrowserFeed(primed(), { type: 'poll' }).feed;
    const same = stepBrowserFeed(running, { type: 'user', user: 'u1' });
    expect(same.feed).toBe(running);
    const other = stepBrowserFeed(running, { type: 'user', user: 'u2' }).feed;
    expect(other).toEqual({
      ...freshBrowserFeed(),
      user: 'u2',
      generation: running.generation + 1,
      polling: true,
    });
  });
});
