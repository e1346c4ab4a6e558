import { describe, expect, it } from 'vitest';
import { UI_LANGUAGES } from './language';
import { SPACE_TEXTS } from './space-texts';

describe('space texts', () => {
  it.each(UI_LANGUAGES)('%s has every key with a text', (language) => {
    expect(Object.keys(SPACE_TEXTS[language]).sort()).toEqual(Object.keys(SPACE_TEXTS.en).sort());
    for (const text of Object.values(SPACE_TEXTS[language])) expect(text).toMatch(/\S/);
  });
});
