import { describe, expect, it } from 'vitest';
import {
  LANGUAGE_STORAGE_KEY,
  dateTimeLocale,
  documentLanguage,
  numberLocale,
  readUiLanguage,
  saveUiLanguage,
} from './language';

function throwingStorage(): Storage {
  const fail = () => {
    throw new DOMException('denied', 'SecurityError');
  };
  return {
    length: 0,
    clear: fail,
    getItem: fail,
    key: fail,
    removeItem: fail,
    setItem: fail,
  };
}

describe('interface language', () => {
  it.each([
    ['de', 'de'],
    ['en', 'en'],
    ['sr', 'sr'],
    ['DE', 'sr'],
    ['en-GB', 'sr'],
    [' en', 'sr'],
    ['fr', 'sr'],
    ['', 'sr'],
  ])('stored %o reads as %s', (stored, expected) => {
    localStorage.setItem(LANGUAGE_STORAGE_KEY, stored);
    expect(readUiLanguage()).toBe(expected);
  });

  it('is sr when nothing is stored or storage cannot be read', () => {
    expect(readUiLanguage()).toBe('sr');
    expect(readUiLanguage(null)).toBe('sr');
    expect(readUiLanguage(throwingStorage())).toBe('sr');
  });

  it('saves the choice and reports a refused write', () => {
    expect(saveUiLanguage('de')).toBe(true);
    expect(readUiLanguage()).toBe('de');
    expect(saveUiLanguage('en', throwingStorage())).toBe(false);
  });

  it.each([
    ['sr', 'sr-Latn', 'sr-Latn', 'sr-Latn-RS'],
    ['en', 'en', 'en-GB', 'en-GB'],
    ['de', 'de', 'de-DE', 'de-DE'],
  ] as const)('%s: document %s, numbers %s, dates %s', (language, document, numbers, dates) => {
    expect(documentLanguage(language)).toBe(document);
    expect(numberLocale(language)).toBe(numbers);
    expect(dateTimeLocale(language)).toBe(dates);
  });
});
