/**
 * Loading and refreshing the published board. Word search and filter edits apply 250 ms after
 * the last keystroke; every change of what is asked for is a load (loading text, no error, no
 * update time), asking again for the same thing is a refresh that keeps the rows on screen. A
 * refresh runs on the user's interval and when the window comes back (focus, online, visible),
 * never over a running load, an open dialog or a busy action.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAccountEnvironment } from '../../account/environment';
import type { CompanyAreas } from '../../account/member-profile';
import type { BackendClient } from '../../shell/backend';
import type { BoardFilters } from '../board';
import {
  BOARD_REQUEST_MS,
  buildBoardQuery,
  fetchBoardPage,
  type BoardQueryInput,
  type ServiceFilter,
} from './board-query';
import type { PublishedListingRow } from './types';

/** Filter and word-search edits take effect this long after the last one. */
export const FILTER_DEBOUNCE_MS = 250;
/** Timer refreshes closer than this to the previous refresh are skipped. */
const MIN_REFRESH_GAP_MS = 1000;

export interface PublishedBoardOptions {
  orgId: string;
  query: string;
  filters: BoardFilters;
  mine: boolean;
  serviceFilter: ServiceFilter;
  /** The organisation's company areas; null while unknown, and nothing is requested then. */
  areas: CompanyAreas | null;
  useAreas: boolean;
  refreshSeconds: number;
  /** A listing detail or enquiry is open or an action runs: no refresh of any kind. */
  paused: boolean;
}

export interface PublishedBoard {
  rows: PublishedListingRow[];
  /** From 0. */
  page: number;
  setPage(page: number): void;
  hasNext: boolean;
  /** A load (not a refresh) is running or waits for the company areas. */
  loading: boolean;
  /** The last load (not a refresh) failed: the rows are empty and the failure text shows. */
  failed: boolean;
  /** The last request failed or timed out; the rows shown are older. */
  stale: boolean;
  /** When the rows last arrived (milliseconds), null until then and during a load. */
  updatedAt: number | null;
  /** Refreshes now, whatever runs. */
  refresh(): void;
}

interface BoardState {
  rows: PublishedListingRow[];
  hasNext: boolean;
  loading: boolean;
  failed: boolean;
  stale: boolean;
  updatedAt: number | null;
}

const EMPTY: PublishedListingRow[] = [];

/**
 * The new page's rows with every unchanged row kept as the same object, and the previous list
 * itself when nothing changed, so that the table renders nothing again.
 */
export function reuseRows(
  previous: readonly PublishedListingRow[],
  next: readonly PublishedListingRow[],
): PublishedListingRow[] {
  const known = new Map(previous.map((row) => [row.id, row]));
  let same = previous.length === next.length;
  const rows = next.map((row, index) => {
    const old = known.get(row.id);
    if (old && JSON.stringify(old) === JSON.stringify(row)) {
      if (previous[index] !== old) same = false;
      return old;
    }
    same = false;
    return row;
  });
  return same ? (previous as PublishedListingRow[]) : rows;
}

class BoardLoader {
  private counter = 0;
  private controller: AbortController | null = null;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private lastSuccess: string | null = null;
  private lastRefresh = Number.NEGATIVE_INFINITY;
  inFlight = false;

  constructor(
    private readonly client: BackendClient | null,
    private readonly update: (change: (state: BoardState) => BoardState) => void,
  ) {}

  load(input: BoardQueryInput | null, refreshing: boolean): void {
    if (refreshing) this.lastRefresh = Date.now();
    if (!input) {
      this.stop();
      this.update((state) => ({ ...state, loading: true, failed: false, updatedAt: null }));
      return;
    }
    const key = JSON.stringify(input);
    const query = buildBoardQuery(input);
    if (!query) {
      // Filters that cannot match (a bad limit or temperature, a reversed period).
      this.stop();
      this.lastSuccess = null;
      this.update(() => ({
        rows: EMPTY,
        hasNext: false,
        loading: false,
        failed: false,
        stale: false,
        updatedAt: null,
      }));
      return;
    }
    const refresh = key === this.lastSuccess;
    if (!refresh) {
      this.update((state) => ({ ...state, loading: true, failed: false, updatedAt: null }));
    }
    this.stop();
    const id = ++this.counter;
    const controller = new AbortController();
    this.controller = controller;
    this.timer = setTimeout(() => controller.abort(), BOARD_REQUEST_MS);
    this.inFlight = true;
    const client = this.client;
    const request = client
      ? fetchBoardPage(client, query, controller.signal)
      : Promise.reject(new Error('cloud_not_connected'));
    request.then(
      (page) => {
        if (id !== this.counter) return;
        this.settle();
        this.lastSuccess = key;
        this.update((state) => ({
          rows: reuseRows(state.rows, page.rows),
          hasNext: page.hasNext,
          loading: false,
          failed: false,
          stale: false,
          updatedAt: Date.now(),
        }));
      },
      () => {
        if (id !== this.counter) return;
        this.settle();
        this.update((state) =>
          refresh
            ? { ...state, stale: true }
            : {
                rows: EMPTY,
                hasNext: false,
                loading: false,
                failed: true,
                stale: true,
                updatedAt: null,
              },
        );
      },
    );
  }

  /** Whether a timer refresh may run now (the other triggers only need the load to be idle). */
  refreshDue(fromTimer: boolean): boolean {
    if (this.inFlight) return false;
    return !fromTimer || Date.now() - this.lastRefresh >= MIN_REFRESH_GAP_MS;
  }

  private settle(): void {
    clearTimeout(this.timer);
    this.controller = null;
    this.inFlight = false;
  }

  /** Aborts the running request; its answer is ignored. */
  stop(): void {
    this.counter += 1;
    this.controller?.abort();
    this.settle();
  }
}

export function usePublishedBoard(options: PublishedBoardOptions): PublishedBoard {
  const { client } = useAccountEnvironment();
  const { orgId, query, filters, mine, serviceFilter, areas, useAreas, refreshSeconds, paused } =
    options;

  // The word search and filters in effect: they follow the typed ones after a pause.
  const [applied, setApplied] = useState(() => ({ query, filters }));
  const editKey = JSON.stringify([query, filters]);
  const latestEdit = useRef({ query, filters });
  useEffect(() => {
    latestEdit.current = { query, filters };
  });
  useEffect(() => {
    const timer = setTimeout(() => {
      const edit = latestEdit.current;
      setApplied((previous) =>
        JSON.stringify([previous.query, previous.filters]) ===
        JSON.stringify([edit.query, edit.filters])
          ? previous
          : edit,
      );
    }, FILTER_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [editKey]);

  // Any change of what is asked for (other than the page) returns to page 0.
  const resetKey = JSON.stringify([
    orgId,
    applied.query,
    applied.filters,
    mine,
    serviceFilter,
    useAreas,
  ]);
  const [paging, setPaging] = useState({ key: resetKey, page: 0 });
  const page = paging.key === resetKey ? paging.page : 0;
  const setPage = useCallback(
    (next: number) => setPaging({ key: resetKey, page: Math.max(0, Math.trunc(next)) }),
    [resetKey],
  );

  const input: BoardQueryInput | null = areas
    ? {
        orgId,
        query: applied.query,
        filters: applied.filters,
        mine,
        serviceFilter,
        areas: { modes: areas.modes, scopes: areas.scopes },
        useAreas,
        page,
      }
    : null;
  const inputKey = JSON.stringify(input);

  const [state, setState] = useState<BoardState>({
    rows: EMPTY,
    hasNext: false,
    loading: true,
    failed: false,
    stale: false,
    updatedAt: null,
  });
  const loaderRef = useRef<BoardLoader | null>(null);
  const latest = useRef({ input, paused });
  useEffect(() => {
    latest.current = { input, paused };
  });

  useEffect(() => {
    const loader = new BoardLoader(client, (change) => setState(change));
    loaderRef.current = loader;
    return () => loader.stop();
  }, [client]);

  useEffect(() => {
    loaderRef.current?.load(latest.current.input, false);
  }, [inputKey, client]);

  useEffect(() => {
    const attempt = (fromTimer: boolean) => {
      const loader = loaderRef.current;
      if (!loader || latest.current.paused || document.visibilityState === 'hidden') return;
      if (!navigator.onLine || !loader.refreshDue(fromTimer)) return;
      loader.load(latest.current.input, true);
    };
    const onEvent = () => attempt(false);
    const onVisibility = () => {
      if (document.visibilityState === 'visible') attempt(false);
    };
    const interval = setInterval(() => attempt(true), refreshSeconds * 1000);
    window.addEventListener('focus', onEvent);
    window.addEventListener('online', onEvent);
    document.addEventListener('visibilitychange', onVisibility);
    return () => {
      clearInterval(interval);
      window.removeEventListener('focus', onEvent);
      window.removeEventListener('online', onEvent);
      document.removeEventListener('visibilitychange', onVisibility);
    };
  }, [refreshSeconds]);

  const refresh = useCallback(() => loaderRef.current?.load(latest.current.input, true), []);

  return { ...state, page, setPage, refresh };
}
