import { act, renderHook } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { EMPTY_FILTERS } from '../board';
import {
  StandInBackend,
  deferred,
  ok,
  refused,
  type Answer,
  type SentRequest,
} from './test-backend';
import type { PublishedListingRow } from './types';
import { usePublishedBoard, type PublishedBoardOptions } from './usePublishedBoard';

const BOARD = 'lq_exchange_listings';

const OPTIONS: PublishedBoardOptions = {
  orgId: 'org-a',
  query: '',
  filters: EMPTY_FILTERS,
  mine: false,
  serviceFilter: '',
  areas: { modes: [], scopes: [] },
  useAreas: true,
  refreshSeconds: 15,
  paused: false,
};

const row = (n: number, title = `Listing ${n}`) =>
  ({ id: `row-${n}`, title, status: 'open' }) as PublishedListingRow;
const rows = (count: number) => Array.from({ length: count }, (_, n) => row(n));

function mount(
  answer: (request: SentRequest) => Answer,
  options: Partial<PublishedBoardOptions> = {},
) {
  const stand = new StandInBackend(answer);
  const hook = renderHook((props: PublishedBoardOptions) => usePublishedBoard(props), {
    initialProps: { ...OPTIONS, ...options },
    wrapper: stand.wrapper,
  });
  const rerender = (change: Partial<PublishedBoardOptions>) =>
    hook.rerender({ ...OPTIONS, ...options, ...change });
  return { stand, result: hook.result, rerender };
}

/** Lets the clock run by `ms` and every answer due meanwhile arrive. */
const pass = (ms = 0) => act(() => vi.advanceTimersByTimeAsync(ms));

const offsetOf = (request: SentRequest | undefined) => request?.params.get('offset');

function setVisibility(state: DocumentVisibilityState) {
  Object.defineProperty(document, 'visibilityState', { value: state, configurable: true });
}

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'],
  });
  vi.setSystemTime(new Date('2026-05-04T10:00:00Z'));
  setVisibility('visible');
});

afterEach(() => {
  vi.useRealTimers();
  setVisibility('visible');
});

describe('usePublishedBoard', () => {
  describe('loading', () => {
    it('shows the first 20 rows and the next-page flag, with the time they arrived', async () => {
      const { stand, result } = mount(() => ok(rows(21)));
      expect(result.current.loading).toBe(true);
      await pass();
      expect(stand.to(BOARD)).toHaveLength(1);
      expect(result.current.rows).toEqual(rows(20));
      expect(result.current).toMatchObject({
        hasNext: true,
        loading: false,
        failed: false,
        stale: false,
      });
      expect(result.current.updatedAt).toBe(Date.now());
    });

    it('asks nothing until the company areas are known', async () => {
      const { stand, result, rerender } = mount(() => ok(rows(2)), { areas: null });
      await pass(60_000);
      expect(stand.sent).toHaveLength(0);
      expect(result.current.loading).toBe(true);
      rerender({ areas: { modes: ['road'], scopes: [] } });
      await pass();
      expect(stand.to(BOARD)).toHaveLength(1);
      expect(result.current.rows).toHaveLength(2);
    });

    it('applies word search and filter edits 250 ms after the last one, on page 0', async () => {
      const { stand, result, rerender } = mount(() => ok(rows(21)));
      await pass();
      act(() => result.current.setPage(2));
      await pass();
      expect(offsetOf(stand.to(BOARD)[1])).toBe('40');

      rerender({ query: 'fri' });
      await pass(200);
      rerender({ query: 'frigo', filters: { ...EMPTY_FILTERS, kind: 'cargo' } });
      await pass(249);
      expect(stand.to(BOARD)).toHaveLength(2);
      await pass(1);
      const requests = stand.to(BOARD);
      expect(requests).toHaveLength(3);
      expect(offsetOf(requests[2])).toBe('0');
      expect(requests[2]!.params.get('search_text')).toBe('ilike.%frigo%');
      expect(requests[2]!.params.get('kind')).toBe('eq.cargo');
      expect(result.current.page).toBe(0);
    });

    it.each([
      ['only my listings', { mine: true }],
      ['the kind of offer', { serviceFilter: 'standing' }],
      ['the company-area switch', { useAreas: false }],
    ] as const)('%s returns to page 0 at once', async (_name, change) => {
      const { stand, result, rerender } = mount(() => ok(rows(21)));
      await pass();
      act(() => result.current.setPage(3));
      await pass();
      rerender(change);
      expect(result.current.page).toBe(0);
      await pass();
      expect(stand.sent.map(offsetOf)).toEqual(['0', '60', '0']);
    });

    it('empties the board without a request for filters that cannot match', async () => {
      const { stand, result, rerender } = mount(() => ok(rows(3)));
      await pass();
      rerender({ filters: { ...EMPTY_FILTERS, limitKg: 'abc' } });
      await pass(250);
      expect(stand.sent).toHaveLength(1);
      expect(result.current).toMatchObject({
        rows: [],
        hasNext: false,
        loading: false,
        failed: false,
      });
    });
  });

  describe('load and refresh', () => {
    it('refreshes on the interval without the loading text, keeping unchanged rows as they are', async () => {
      let answer = rows(3);
      const { stand, result } = mount(() => ok(answer));
      await pass();
      const shown = result.current.rows;
      const pending = deferred<{ body: unknown }>();
      stand.answer = () => pending.promise;
      await pass(15_000);
      expect(stand.to(BOARD)).toHaveLength(2);
      expect(result.current.loading).toBe(false);
      expect(result.current.rows).toBe(shown);
      await act(async () => pending.resolve(ok(rows(3))));
      expect(result.current.rows).toBe(shown);
      expect(result.current.updatedAt).toBe(Date.now());

      answer = [row(0), row(1, 'Changed'), row(2)];
      stand.answer = () => ok(answer);
      await pass(15_000);
      expect(result.current.rows).not.toBe(shown);
      expect(result.current.rows[0]).toBe(shown[0]);
      expect(result.current.rows[1]).toEqual(row(1, 'Changed'));
      expect(result.current.rows[2]).toBe(shown[2]);
    });

    it('a changed search is a load: loading text, no update time, error cleared', async () => {
      const { stand, result, rerender } = mount(() => ok(rows(3)));
      await pass();
      stand.answer = () => new Promise(() => undefined);
      rerender({ mine: true });
      await pass();
      expect(result.current).toMatchObject({ loading: true, failed: false, updatedAt: null });
    });

    it('a failed load empties the board and shows the failure; a failed refresh keeps the rows, stale', async () => {
      const { stand, result } = mount(() => refused('57014'));
      await pass();
      expect(result.current).toMatchObject({ rows: [], failed: true, stale: true, loading: false });

      stand.answer = () => ok(rows(2));
      await pass(15_000);
      expect(result.current).toMatchObject({ failed: false, stale: false });
      const shown = result.current.rows;
      const updatedAt = result.current.updatedAt;

      stand.answer = () => refused('57014');
      await pass(15_000);
      expect(result.current.rows).toBe(shown);
      expect(result.current).toMatchObject({ failed: false, stale: true, updatedAt });
    });

    it('aborts a request after 12 s', async () => {
      const { stand, result } = mount(() => new Promise(() => undefined), { refreshSeconds: 900 });
      await pass(11_999);
      expect(result.current.loading).toBe(true);
      expect(stand.sent[0]!.signal!.aborted).toBe(false);
      await pass(1);
      expect(stand.sent[0]!.signal!.aborted).toBe(true);
      expect(result.current).toMatchObject({ loading: false, failed: true, stale: true });
    });

    it('a newer load aborts the older one, whose answer is ignored', async () => {
      const first = deferred<{ body: unknown }>();
      const { stand, result, rerender } = mount(() => first.promise);
      await pass();
      stand.answer = () => ok([row(7)]);
      rerender({ mine: true });
      await pass();
      expect(stand.sent[0]!.signal!.aborted).toBe(true);
      expect(result.current.rows).toEqual([row(7)]);
      await act(async () => first.resolve(ok(rows(5))));
      expect(result.current.rows).toEqual([row(7)]);
    });
  });

  describe('refresh triggers', () => {
    it('skips interval ticks while a request is in flight', async () => {
      const { stand } = mount(() => ok(rows(1)), { refreshSeconds: 15 });
      await pass(10_000);
      stand.answer = () => new Promise(() => undefined);
      act(() => window.dispatchEvent(new Event('focus')));
      await pass(5_000);
      expect(stand.sent).toHaveLength(2);
      expect(stand.sent[1]!.signal!.aborted).toBe(false);
      // Aborted at 22 s; the tick at 30 s runs.
      await pass(15_000);
      expect(stand.sent).toHaveLength(3);
    });

    it.each([
      ['focus', () => window.dispatchEvent(new Event('focus'))],
      ['online', () => window.dispatchEvent(new Event('online'))],
      ['visible', () => document.dispatchEvent(new Event('visibilitychange'))],
    ])('refreshes at once on %s', async (_name, trigger) => {
      const { stand } = mount(() => ok(rows(1)), { refreshSeconds: 900 });
      await pass();
      act(trigger);
      await pass();
      expect(stand.sent).toHaveLength(2);
    });

    it('a timer tick within 1 s of the last refresh is skipped', async () => {
      const { stand } = mount(() => ok(rows(1)), { refreshSeconds: 15 });
      await pass(14_500);
      act(() => window.dispatchEvent(new Event('focus')));
      await pass(500);
      expect(stand.sent).toHaveLength(2);
      await pass(15_000);
      expect(stand.sent).toHaveLength(3);
    });

    it.each<[string, Partial<PublishedBoardOptions>, () => void]>([
      ['a dialog or action pauses the board', { paused: true }, () => undefined],
      ['the page is hidden', {}, () => setVisibility('hidden')],
      [
        'the browser is offline',
        {},
        () => void vi.spyOn(navigator, 'onLine', 'get').mockReturnValue(false),
      ],
    ])('no refresh while %s', async (_name, change, arrange) => {
      const { stand, rerender } = mount(() => ok(rows(1)), { refreshSeconds: 15 });
      await pass();
      rerender(change);
      arrange();
      await pass(60_000);
      act(() => {
        window.dispatchEvent(new Event('focus'));
        window.dispatchEvent(new Event('online'));
      });
      await pass();
      expect(stand.sent).toHaveLength(1);
    });

    it('the Refresh button refreshes at once, also over a running request', async () => {
      const { stand, result } = mount(() => new Promise(() => undefined), { refreshSeconds: 900 });
      await pass();
      stand.answer = () => ok(rows(4));
      act(() => result.current.refresh());
      await pass();
      expect(stand.sent).toHaveLength(2);
      expect(stand.sent[0]!.signal!.aborted).toBe(true);
      expect(result.current.rows).toHaveLength(4);
    });
  });
});
