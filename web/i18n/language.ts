/**
 * Interface languages and the locales that go with them. Serbian in Latin script is the
 * default; the choice is kept in local storage and read with one rule everywhere.
 */

export const UI_LANGUAGES = ['sr', 'en', 'de'] as const;
export type UiLanguage = (typeof UI_LANGUAGES)[number];

export const LANGUAGE_STORAGE_KEY = 'lornav-language';

/**
 * Window event announcing a language change made in this page; other tabs learn of it through
 * the storage event.
 */
export const LANGUAGE_CHANGE_EVENT = 'lornav-language-change';

/** The stored value `de` gives `de`, `en` gives `en`, anything else gives `sr`. */
export function parseUiLanguage(value: unknown): UiLanguage {
  return value === 'de' || value === 'en' ? value : 'sr';
}

function defaultStorage(): Storage | null {
  try {
    return typeof localStorage === 'undefined' ? null : localStorage;
  } catch {
    // Reading the property itself throws when storage is blocked for the page.
    return null;
  }
}

/** The interface language from local storage; `sr` when absent, unknown or unreadable. */
export function readUiLanguage(storage: Storage | null = defaultStorage()): UiLanguage {
  try {
    return parseUiLanguage(storage?.getItem(LANGUAGE_STORAGE_KEY));
  } catch {
    return 'sr';
  }
}

/** Stores the interface language; false when storage refused it (the choice then lasts a page). */
export function saveUiLanguage(
  language: UiLanguage,
  storage: Storage | null = defaultStorage(),
): boolean {
  if (!storage) return false;
  try {
    storage.setItem(LANGUAGE_STORAGE_KEY, language);
  } catch {
    return false;
  }
  if (typeof window !== 'undefined') window.dispatchEvent(new Event(LANGUAGE_CHANGE_EVENT));
  return true;
}

/** The value of the document's `lang` attribute. */
export function documentLanguage(language: UiLanguage): string {
  return language === 'sr' ? 'sr-Latn' : language;
}

/**
 * Applies the `lang` query parameter of the page's address: exactly `sr`, `en` or `de` is stored
 * (a storage failure is ignored) and becomes the document language; anything else changes nothing.
 */
export function applyAddressLanguage(search: string): void {
  const lang = new URLSearchParams(search).get('lang');
  if (lang !== 'sr' && lang !== 'en' && lang !== 'de') return;
  saveUiLanguage(lang);
  document.documentElement.lang = documentLanguage(lang);
}

// The locales are the domain formatters' rule; the pages read them from here with the language.
export { dateTimeLocale, numberLocale } from '../domain/format';
