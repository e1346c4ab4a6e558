/**
 * The message history of one conversation at a time (a negotiation thread's `lq_messages`, a
 * job's `lq_job_messages`): the newest page on opening, everything newer on each refresh (page
 * after page, yielding between them), older pages on request. Rows only accumulate while the
 * conversation stays; switching conversation drops them, and no late answer of an earlier
 * conversation or a replaced load is ever applied.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAccountEnvironment } from '../account/environment';
import type { BackendClient } from '../shell/backend';
import {
  MESSAGE_PAGE_SIZE,
  mergeMessages,
  readMessagePage,
  type MessageRow,
  type MessageSource,
} from './history';

export interface MessageHistory {
  rows: MessageRow[];
  /** Older rows may exist. */
  more: boolean;
  loading: boolean;
  error: boolean;
  olderBusy: boolean;
  older: () => void;
  refresh: () => void;
}

interface HistoryState {
  key: string;
  rows: MessageRow[];
  more: boolean;
  loading: boolean;
  error: boolean;
  olderBusy: boolean;
}

function emptyState(key: string, id: string): HistoryState {
  return { key, rows: [], more: false, loading: id !== '', error: false, olderBusy: false };
}

function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/**
 * `relation` and `keyColumn` name the table and its conversation column, `id` the conversation
 * (empty: nothing loads); a change of `refreshTick` asks for newer rows. The backend client is
 * the page's unless one is given.
 */
export function useMessageHistory(
  relation: string,
  keyColumn: string,
  id: string,
  refreshTick: number,
  client?: BackendClient | null,
): MessageHistory {
  const environment = useAccountEnvironment();
  const backend = client === undefined ? environment.client : client;
  const key = `${relation}:${id}`;
  const [state, setState] = useState<HistoryState>(() => emptyState(key, id));
  // What the loads work on, outside React's state so that a load sees the rows of the one before.
  const held = useRef<{ key: string; rows: MessageRow[]; more: boolean }>({
    key: '',
    rows: [],
    more: false,
  });
  const generation = useRef(0);
  const olderRunning = useRef(false);
  const [asked, setAsked] = useState(0);

  useEffect(() => {
    if (held.current.key !== key) {
      held.current = { key, rows: [], more: false };
      generation.current += 1;
      olderRunning.current = false;
      setState(emptyState(key, id));
    }
    if (id === '') return undefined;
    const source: MessageSource = { client: backend, relation, keyColumn, id };
    const controller = new AbortController();
    const current = () => !controller.signal.aborted && held.current.key === key;
    const publish = (loadingDone: boolean) =>
      setState((previous) =>
        previous.key === key
          ? {
              ...previous,
              rows: held.current.rows,
              more: held.current.more,
              loading: loadingDone ? false : previous.loading,
              error: false,
            }
          : previous,
      );
    void (async () => {
      try {
        if (held.current.rows.length === 0) {
          const page = await readMessagePage(source, null, 'older', controller.signal);
          if (!current()) return;
          held.current = { key, rows: page, more: page.length === MESSAGE_PAGE_SIZE };
          publish(true);
          return;
        }
        let cursor = held.current.rows[held.current.rows.length - 1] ?? null;
        for (;;) {
          const page = await readMessagePage(source, cursor, 'newer', controller.signal);
          if (!current()) return;
          held.current = { ...held.current, rows: mergeMessages(held.current.rows, page) };
          publish(true);
          if (page.length < MESSAGE_PAGE_SIZE) return;
          cursor = page[page.length - 1] ?? cursor;
          await nextTask();
          if (!current()) return;
        }
      } catch {
        if (!current()) return;
        setState((previous) =>
          previous.key === key ? { ...previous, loading: false, error: true } : previous,
        );
      }
    })();
    return () => controller.abort();
  }, [backend, relation, keyColumn, id, key, refreshTick, asked]);

  const older = useCallback(() => {
    const oldest = held.current.rows[0];
    if (olderRunning.current || !oldest || held.current.key !== key) return;
    olderRunning.current = true;
    const started = generation.current;
    const same = () => generation.current === started && held.current.key === key;
    setState((previous) => (previous.key === key ? { ...previous, olderBusy: true } : previous));
    const source: MessageSource = { client: backend, relation, keyColumn, id };
    void readMessagePage(source, oldest, 'older').then(
      (page) => {
        if (!same()) return;
        const more = page.length === MESSAGE_PAGE_SIZE;
        held.current = { ...held.current, rows: mergeMessages(held.current.rows, page), more };
        olderRunning.current = false;
        setState((previous) =>
          previous.key === key
            ? { ...previous, rows: held.current.rows, more, error: false, olderBusy: false }
            : previous,
        );
      },
      () => {
        if (!same()) return;
        olderRunning.current = false;
        setState((previous) =>
          previous.key === key ? { ...previous, error: true, olderBusy: false } : previous,
        );
      },
    );
  }, [backend, relation, keyColumn, id, key]);

  const refresh = useCallback(() => setAsked((value) => value + 1), []);

  const shown = state.key === key ? state : emptyState(key, id);
  return { ...shown, older, refresh };
}
