import { useCallback, useEffect, useState } from 'react';
import {
  documentLanguage,
  LANGUAGE_CHANGE_EVENT,
  LANGUAGE_STORAGE_KEY,
  readUiLanguage,
  saveUiLanguage,
  type UiLanguage,
} from '../../i18n/language';

/**
 * The demos' interface language: the stored choice at first, then each choice made in the page.
 * A choice the storage refuses still holds for the page's life; a choice stored by this page or
 * another tab is followed. The document's `lang` follows the language.
 */
export function useDemoLanguage(): [UiLanguage, (language: UiLanguage) => void] {
  const [language, setLanguage] = useState<UiLanguage>(() => readUiLanguage());
  useEffect(() => {
    // Both mean a stored choice, so the storage holds the language to follow; another tab's
    // change of some other key says nothing about the language.
    const follow = () => setLanguage(readUiLanguage());
    const followOtherTab = (event: StorageEvent) => {
      if (event.key === LANGUAGE_STORAGE_KEY || event.key === null) follow();
    };
    window.addEventListener('storage', followOtherTab);
    window.addEventListener(LANGUAGE_CHANGE_EVENT, follow);
    return () => {
      window.removeEventListener('storage', followOtherTab);
      window.removeEventListener(LANGUAGE_CHANGE_EVENT, follow);
    };
  }, []);
  useEffect(() => {
    document.documentElement.lang = documentLanguage(language);
  }, [language]);
  const choose = useCallback((next: UiLanguage) => {
    setLanguage(next);
    saveUiLanguage(next);
  }, []);
  return [language, choose];
}
