import { useCallback, useRef, useState } from 'react';

function localStore(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // Reading the property itself throws when storage is blocked for the page.
    return null;
  }
}

/** The text stored under `key`; null when there is none or storage cannot be read. */
export function readStoredText(key: string): string | null {
  try {
    return localStore()?.getItem(key) ?? null;
  } catch {
    return null;
  }
}

/** Stores `value` as JSON under `key`; a storage that refuses leaves the page's copy alone. */
export function writeStoredJson(key: string, value: unknown): void {
  try {
    localStore()?.setItem(key, JSON.stringify(value));
  } catch {
    // Full or blocked: the demo keeps its state for the page's life.
  }
}

/**
 * A demo's state kept whole under `key`: read once when the demo mounts (`read` turns the stored
 * text, or null, into a state that holds), written whole after every change.
 */
export function useStoredState<T>(
  key: string,
  read: (text: string | null) => T,
): [T, (change: (current: T) => T) => void] {
  const [state, setState] = useState<T>(() => read(readStoredText(key)));
  const current = useRef(state);
  const update = useCallback(
    (change: (current: T) => T) => {
      const next = change(current.current);
      current.current = next;
      setState(next);
      writeStoredJson(key, next);
    },
    [key],
  );
  return [state, update];
}
