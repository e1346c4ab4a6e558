import { describe, expect, it } from 'vitest';
import {
  CUSTOMS_PARTIES,
  LISTING_KINDS,
  PAYMENT_TRIGGERS,
  SERVICES,
  TRANSPORT_MODES,
} from '../domain/enums';
import { OFFER_DIRECTIONS, PAYMENT_METHODS, PLACE_KINDS, TAX_OPTIONS } from '../domain/listing';
import { EXCHANGE_TEXTS, PRICE_FIELD_TEXTS } from './exchange-texts';
import { germanTexts } from './german';
import { UI_LANGUAGES } from './language';

describe('exchange text tables', () => {
  it.each([
    ['exchange', EXCHANGE_TEXTS],
    ['price field', PRICE_FIELD_TEXTS],
  ] as const)('%s has the same keys with a text in sr, en and de', (_area, table) => {
    const keys = Object.keys(table.en).sort();
    for (const language of UI_LANGUAGES) {
      expect(Object.keys(table[language]).sort()).toEqual(keys);
      for (const text of Object.values(table[language])) expect(text).toMatch(/\S/);
    }
  });

  it('labels every value of the lists the exchange shows, 133 keys in all', () => {
    const values = [
      ...TRANSPORT_MODES,
      ...SERVICES,
      ...CUSTOMS_PARTIES,
      ...PAYMENT_TRIGGERS,
      ...TAX_OPTIONS,
      ...PAYMENT_METHODS,
      ...OFFER_DIRECTIONS,
      ...PLACE_KINDS,
      ...LISTING_KINDS,
    ];
    expect(Object.keys(EXCHANGE_TEXTS.en)).toEqual(expect.arrayContaining(values));
    expect(Object.keys(EXCHANGE_TEXTS.en)).toHaveLength(133);
  });

  it('reads its German objects from the shared German module', () => {
    expect(EXCHANGE_TEXTS.de).toBe(germanTexts('exchange'));
    expect(PRICE_FIELD_TEXTS.de).toBe(germanTexts('priceField'));
  });
});
