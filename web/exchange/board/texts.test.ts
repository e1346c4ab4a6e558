import { describe, expect, it } from 'vitest';
import { BOARD_COLUMN_KEYS } from './columns';
import {
  AVAILABILITY_TEXTS,
  BOARD_TEXTS,
  COLUMN_CONTROL_TEXTS,
  COLUMN_TITLES,
  POSTAL_CODE_TEXTS,
} from '../../i18n/board-texts';
import { UI_LANGUAGES } from '../../i18n/language';

describe('board texts', () => {
  it.each([
    ['board', BOARD_TEXTS],
    ['availability', AVAILABILITY_TEXTS],
    ['postal code', POSTAL_CODE_TEXTS],
    ['column titles', COLUMN_TITLES],
    ['column controls', COLUMN_CONTROL_TEXTS],
  ] as const)('%s has every key with a text in every language', (_area, table) => {
    const keys = Object.keys(table.en).sort();
    for (const language of UI_LANGUAGES) {
      expect(Object.keys(table[language]).sort()).toEqual(keys);
      for (const text of Object.values(table[language])) expect(text).toMatch(/\S/);
    }
  });

  it('titles every column', () => {
    expect(Object.keys(COLUMN_TITLES.en).sort()).toEqual([...BOARD_COLUMN_KEYS].sort());
  });
});
