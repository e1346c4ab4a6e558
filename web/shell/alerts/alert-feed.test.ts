import { describe, expect, it } from 'vitest';
import {
  SEEN_LIMIT,
  alertBackoffDelay,
  applyFeed,
  freshFeedMemory,
  readFeedRows,
  type AlertFeedRow,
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
