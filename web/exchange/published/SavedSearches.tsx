/**
 * The user's saved searches of the published board, stored on the backend: choose and apply
 * one, save the current search as a new one or over the chosen one, delete, reload. One
 * operation runs at a time; answers that arrive for an earlier user or load are ignored.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { useAccountEnvironment } from '../../account/environment';
import type { UiLanguage } from '../../i18n/language';
import { callRpc } from '../../shell/backend';
import { SAVED_SEARCH_TEXTS } from './board-texts';
import {
  MAX_SAVED_SEARCHES,
  MAX_SEARCH_NAME,
  normalizeSavedSearch,
  type SavedSearchState,
} from './saved-search';

export interface SavedSearchesProps {
  userId: string;
  language: UiLanguage;
  /** The board's current search. */
  value: SavedSearchState;
  onApply(state: SavedSearchState): void;
}

export interface SavedSearch {
  id: string;
  name: string;
  state: SavedSearchState;
}

type Status = 'saved' | 'deleted' | 'fail' | null;

interface View {
  user: string;
  /** Null until a load succeeded. */
  list: SavedSearch[] | null;
  chosen: string;
  name: string;
  status: Status;
}

const initial = (user: string): View => ({ user, list: null, chosen: '', name: '', status: null });

/** The backend's list; one entry that does not hold a valid search fails the whole list. */
export function readSavedSearches(answer: unknown): SavedSearch[] {
  if (!Array.isArray(answer)) throw new Error('invalid_search');
  return answer.map((entry: unknown) => {
    const item = entry as Partial<Record<'id' | 'name' | 'state', unknown>> | null;
    if (!item || typeof item.id !== 'string' || typeof item.name !== 'string') {
      throw new Error('invalid_search');
    }
    return { id: item.id, name: item.name, state: normalizeSavedSearch(item.state) };
  });
}

export function SavedSearches({ userId, language, value, onApply }: SavedSearchesProps) {
  const { client, newId } = useAccountEnvironment();
  const t = SAVED_SEARCH_TEXTS[language];
  const [stored, setStored] = useState<View>(() => initial(userId));
  const view = stored.user === userId ? stored : initial(userId);
  const [busy, setBusy] = useState(false);
  const running = useRef(false);
  const requests = useRef(0);

  const update = useCallback(
    (user: string, change: Partial<View>) =>
      setStored((previous) => ({
        ...(previous.user === user ? previous : initial(user)),
        ...change,
      })),
    [],
  );

  /** Loads the list for `user`; false when it failed or a newer load replaced it. */
  const load = useCallback(
    (user: string): Promise<boolean> => {
      const request = ++requests.current;
      return callRpc('lq_saved_searches', {}, client)
        .then(readSavedSearches)
        .then(
          (list) => {
            if (request !== requests.current) return false;
            update(user, { list });
            return true;
          },
          () => {
            if (request === requests.current) update(user, { list: null, status: 'fail' });
            return false;
          },
        );
    },
    [client, update],
  );

  useEffect(() => {
    void load(userId);
  }, [load, userId]);

  const chosen = view.list?.find((entry) => entry.id === view.chosen) ?? null;
  const name = view.name.trim();
  const locked = busy || view.list === null;

  async function run(operation: () => Promise<Status>) {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    update(userId, { status: null });
    let status: Status;
    try {
      status = await operation();
    } catch {
      status = 'fail';
    } finally {
      running.current = false;
      setBusy(false);
    }
    update(userId, { status });
  }

  const save = (id: string) =>
    run(async () => {
      const state = normalizeSavedSearch(value);
      await callRpc('lq_saved_search_save', { p_id: id, p_name: name, p_state: state }, client);
      update(userId, { chosen: id });
      return (await load(userId)) ? 'saved' : 'fail';
    });

  const remove = (id: string) =>
    run(async () => {
      await callRpc('lq_saved_search_delete', { p_id: id }, client);
      update(userId, { chosen: '', name: '' });
      return (await load(userId)) ? 'deleted' : 'fail';
    });

  return (
    <details className="saved-searches">
      <summary>{t.title}</summary>
      <p className="hint">{t.hint}</p>
      <label>
        {t.choose}
        <select
          value={chosen ? chosen.id : ''}
          disabled={locked}
          onChange={(event) => {
            const entry = view.list?.find((item) => item.id === event.target.value);
            update(userId, { chosen: entry?.id ?? '', name: entry?.name ?? view.name });
          }}
        >
          <option value="">—</option>
          {(view.list ?? []).map((entry) => (
            <option key={entry.id} value={entry.id}>
              {entry.name}
            </option>
          ))}
        </select>
      </label>
      <button
        type="button"
        className="button secondary"
        disabled={locked || !chosen}
        onClick={() => {
          if (!chosen) return;
          try {
            onApply(normalizeSavedSearch(chosen.state));
          } catch {
            update(userId, { status: 'fail' });
          }
        }}
      >
        {t.apply}
      </button>
      <label>
        {t.name}
        <input
          type="text"
          value={view.name}
          maxLength={MAX_SEARCH_NAME}
          disabled={busy}
          onChange={(event) => update(userId, { name: event.target.value })}
        />
      </label>
      <div className="saved-searches-actions">
        <button
          type="button"
          className="button primary"
          disabled={locked || name === '' || (view.list?.length ?? 0) >= MAX_SAVED_SEARCHES}
          onClick={() => void save(newId())}
        >
          {t.save}
        </button>
        <button
          type="button"
          className="button secondary"
          disabled={locked || !chosen || name === ''}
          onClick={() => chosen && void save(chosen.id)}
        >
          {t.update}
        </button>
        <button
          type="button"
          className="button secondary"
          disabled={locked || !chosen}
          onClick={() => chosen && void remove(chosen.id)}
        >
          {t.remove}
        </button>
        <button
          type="button"
          className="button secondary"
          disabled={busy}
          onClick={() => void run(async () => ((await load(userId)) ? null : 'fail'))}
        >
          {t.load}
        </button>
      </div>
      {view.status ? (
        <p role={view.status === 'fail' ? 'alert' : 'status'}>{t[view.status]}</p>
      ) : null}
    </details>
  );
}

export default SavedSearches;
