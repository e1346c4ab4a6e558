import { describe, expect, it } from 'vitest';
import { germanTexts } from '../../i18n/german';
import { UI_LANGUAGES } from '../../i18n/language';
import type { TextTable } from '../../i18n/texts';
import { EXCHANGE_STATUS_TEXTS, PUBLISHED_EXCHANGE_TEXTS } from './texts';

describe('published exchange texts', () => {
  it.each<[string, TextTable<string>, number]>([
    ['exchange', PUBLISHED_EXCHANGE_TEXTS, 40],
    ['status lines', EXCHANGE_STATUS_TEXTS, 3],
  ])('%s: %i keys with a text in every language', (_name, table, count) => {
    const keys = Object.keys(table.en).sort();
    expect(keys).toHaveLength(count);
    for (const language of UI_LANGUAGES) {
      expect(Object.keys(table[language]).sort()).toEqual(keys);
      for (const key of keys) expect(table[language][key]).toMatch(/\S/);
    }
  });

  it('takes its German from the shared German module', () => {
    expect(PUBLISHED_EXCHANGE_TEXTS.de).toBe(germanTexts('publishedExchange'));
    expect(EXCHANGE_STATUS_TEXTS.de).toBe(germanTexts('publishedStatus'));
  });
});
