/**
 * The user's board column layout, kept on the backend. Each user (and each reload) starts a new
 * generation: answers and queued saves of an older generation are dropped. Saves run one after
 * another and only the newest queued layout is sent, so fast edits cost one request.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAccountEnvironment } from '../../account/environment';
import { callRpc } from '../../shell/backend';
import { DEFAULT_COLUMN_LAYOUT, normalizeColumnLayout, type ColumnLayout } from '../board';

export type ColumnSaveStatus = 'idle' | 'saving' | 'saved' | 'error';

export interface ColumnLayoutPrefs {
  value: ColumnLayout;
  loaded: boolean;
  failed: boolean;
  saveStatus: ColumnSaveStatus;
  saving: boolean;
  /** Shows the layout at once and saves it; false when refused, dropped or failed. */
  persist(layout: unknown): Promise<boolean>;
  /** The layout shown now (the last one asked for), to hand to a new `persist`. */
  retrySave(): ColumnLayout;
  reload(): void;
}

interface LayoutState {
  /** The load this state belongs to; another key means "not loaded yet". */
  key: string;
  value: ColumnLayout;
  loaded: boolean;
  failed: boolean;
  saveStatus: ColumnSaveStatus;
}

const initial = (key: string): LayoutState => ({
  key,
  value: DEFAULT_COLUMN_LAYOUT,
  loaded: false,
  failed: false,
  saveStatus: 'idle',
});

export function useColumnLayout(userId: string): ColumnLayoutPrefs {
  const { client } = useAccountEnvironment();
  const [round, setRound] = useState(0);
  const loadKey = `${round}:${userId}`;
  const [stored, setStored] = useState<LayoutState>(() => initial(loadKey));
  const state = stored.key === loadKey ? stored : initial(loadKey);

  const generation = useRef(0);
  const keyOf = useRef(loadKey);
  const loaded = useRef(false);
  const shown = useRef<ColumnLayout>(DEFAULT_COLUMN_LAYOUT);
  const queue = useRef<Promise<unknown>>(Promise.resolve());
  const newest = useRef(0);

  useEffect(() => {
    const current = ++generation.current;
    keyOf.current = loadKey;
    loaded.current = false;
    shown.current = DEFAULT_COLUMN_LAYOUT;
    queue.current = Promise.resolve();
    const settle = (next: Partial<LayoutState>) =>
      setStored((previous) => ({
        ...(previous.key === loadKey ? previous : initial(loadKey)),
        ...next,
      }));
    callRpc('lq_exchange_columns_for_user', { p_user: userId }, client).then(
      (answer) => {
        if (current !== generation.current) return;
        let layout: ColumnLayout;
        try {
          layout = answer === null ? DEFAULT_COLUMN_LAYOUT : normalizeColumnLayout(answer);
        } catch {
          settle({ failed: true });
          return;
        }
        loaded.current = true;
        shown.current = layout;
        settle({ value: layout, loaded: true, failed: false });
      },
      () => {
        if (current === generation.current) settle({ failed: true });
      },
    );
  }, [client, userId, loadKey]);

  const persist = useCallback(
    (layout: unknown): Promise<boolean> => {
      const current = generation.current;
      const key = keyOf.current;
      const update = (next: Partial<LayoutState>) =>
        setStored((previous) =>
          current === generation.current
            ? { ...(previous.key === key ? previous : initial(key)), ...next }
            : previous,
        );
      let normalized: ColumnLayout;
      try {
        if (!loaded.current) throw new Error('layout_not_loaded');
        normalized = normalizeColumnLayout(layout);
      } catch {
        update({ saveStatus: 'error' });
        return Promise.resolve(false);
      }
      shown.current = normalized;
      update({ value: normalized, saveStatus: 'saving' });
      const ticket = ++newest.current;
      const run = queue.current.then(async (): Promise<boolean> => {
        if (current !== generation.current) return false;
        // A newer layout waits behind this one and replaces it entirely.
        if (ticket !== newest.current) return true;
        try {
          const answer = await callRpc(
            'lq_exchange_columns_save_for_user',
            { p_layout: normalized, p_user: userId },
            client,
          );
          const saved = normalizeColumnLayout(answer);
          if (current !== generation.current) return false;
          if (ticket === newest.current) {
            shown.current = saved;
            update({ value: saved, saveStatus: 'saved' });
          }
          return true;
        } catch {
          if (current !== generation.current) return false;
          if (ticket === newest.current) update({ saveStatus: 'error' });
          return false;
        }
      });
      queue.current = run.catch(() => false);
      return run;
    },
    [client, userId],
  );

  const retrySave = useCallback(() => shown.current, []);
  const reload = useCallback(() => setRound((n) => n + 1), []);

  return {
    value: state.value,
    loaded: state.loaded,
    failed: state.failed,
    saveStatus: state.saveStatus,
    saving: state.saveStatus === 'saving',
    persist,
    retrySave,
    reload,
  };
}
