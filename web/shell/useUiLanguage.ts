import { useSyncExternalStore } from 'react';
import { readUiLanguage, type UiLanguage } from './language';

function subscribe(onChange: () => void): () => void {
  window.addEventListener('storage', onChange);
  return () => window.removeEventListener('storage', onChange);
}

/**
 * The stored interface language, read on every render and again when another tab changes it.
 */
export function useUiLanguage(): UiLanguage {
  return useSyncExternalStore(subscribe, () => readUiLanguage());
}
