import { describe, expect, it } from 'vitest';
import { ROAD_EQUIPMENT } from '../domain/space';
import { UI_LANGUAGES } from './language';
import { ROAD_EQUIPMENT_TEXTS } from './road-equipment-texts';

describe('road equipment texts', () => {
  it.each(UI_LANGUAGES)('%s has every key with a text and a label per equipment', (language) => {
    const texts = ROAD_EQUIPMENT_TEXTS[language];
    expect(Object.keys(texts).sort()).toEqual(Object.keys(ROAD_EQUIPMENT_TEXTS.en).sort());
    for (const text of Object.values(texts)) expect(text).toMatch(/\S/);
    for (const equipment of ROAD_EQUIPMENT) expect(texts[equipment]).toMatch(/\S/);
  });
});
