import { useSyncExternalStore } from 'react';
import { LANGUAGE_CHANGE_EVENT, readUiLanguage, type UiLanguage } from '../../i18n/language';

function subscribe(onChange: () => void): () => void {
  window.addEventListener('storage', onChange);
  window.addEventListener(LANGUAGE_CHANGE_EVENT, onChange);
  return () => {
    window.removeEventListener('storage', onChange);
    window.removeEventListener(LANGUAGE_CHANGE_EVENT, onChange);
  };
}

/**
 * The stored interface language, read on every render and again whenever this page or another
 * tab changes it.
 */
export function useUiLanguage(): UiLanguage {
  return useSyncExternalStore(subscribe, () => readUiLanguage());
}
