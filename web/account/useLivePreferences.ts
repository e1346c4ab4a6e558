/**
 * The signed-in user's live preferences, read once per user and after each retry. Until they
 * have loaded the defaults apply and `loaded` is false; a failed load is silent.
 */
import { useCallback, useEffect, useState } from 'react';
import {
  DEFAULT_LIVE_PREFERENCES,
  readLivePreferences,
  type LivePreferences,
} from './board-preferences';
import { callRpc } from '../shell/backend/client';

export interface LivePreferencesState {
  value: LivePreferences;
  loaded: boolean;
  /** Takes a value the backend confirmed as stored. */
  saved(value: LivePreferences): void;
  retry(): void;
}

export function useLivePreferences(userId: string): LivePreferencesState {
  const [value, setValue] = useState<LivePreferences>(DEFAULT_LIVE_PREFERENCES);
  // The load whose answer is shown: the user and the retry round it was asked for.
  const [loadedFor, setLoadedFor] = useState<string | null>(null);
  const [round, setRound] = useState(0);
  const loadKey = `${round}:${userId}`;

  useEffect(() => {
    let current = true;
    callRpc('lq_live_preferences').then(
      (answer) => {
        if (!current) return;
        let next: LivePreferences;
        try {
          next = readLivePreferences(answer);
        } catch {
          return;
        }
        setValue(next);
        setLoadedFor(loadKey);
      },
      () => undefined,
    );
    return () => {
      current = false;
    };
  }, [loadKey]);

  const saved = useCallback(
    (next: LivePreferences) => {
      setValue(next);
      setLoadedFor(loadKey);
    },
    [loadKey],
  );
  const retry = useCallback(() => setRound((n) => n + 1), []);

  return { value, loaded: loadedFor === loadKey, saved, retry };
}
