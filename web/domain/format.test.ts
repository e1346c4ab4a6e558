import { beforeEach, describe, expect, it } from 'vitest';
import { DomainError } from './errors';
import {
  currencyMinorDigits,
  formatDateTime,
  formatMoney,
  formatterCaches,
  isKnownCurrency,
  isKnownTimeZone,
} from './format';

// Intl separates numbers from codes with no-break spaces; compare with plain ones.
const plain = (text: string) => text.replace(/[\u00a0\u202f]/g, ' ');

const code = (run: () => unknown) => {
  try {
    run();
  } catch (error) {
    return error instanceof DomainError ? error.code : `not a DomainError: ${String(error)}`;
  }
  return 'no failure';
};

describe('currencyMinorDigits', () => {
  it.each([
    ['EUR', 2],
    ['RSD', 2],
    ['JPY', 0],
    ['BHD', 3],
  ])('%s has %i minor digits', (currency, digits) => {
    expect(currencyMinorDigits(currency)).toBe(digits);
    expect(currencyMinorDigits(currency)).toBe(digits);
  });

  it.each([['XYZ'], ['eur'], [''], ['EURO'], [null], [42], [{ toString: () => 'EUR' }]])(
    'rejects %o with invalid_price',
    (currency) => {
      expect(code(() => currencyMinorDigits(currency))).toBe('invalid_price');
      expect(isKnownCurrency(currency)).toBe(false);
    },
  );
});

describe('formatMoney', () => {
  it.each([
    [123456, 'EUR', 'de', '1.234,56 EUR'],
    [123456, 'EUR', 'sr', '1.234,56 EUR'],
    [123456, 'EUR', 'en', 'EUR 1,234.56'],
    [123456, 'JPY', 'en', 'JPY 123,456'],
    [123450, 'RSD', 'sr', '1.234,50 RSD'],
    [5, 'EUR', 'fr', 'EUR 0.05'],
  ])('%i %s in %s reads %s', (amount, currency, language, expected) => {
    expect(plain(formatMoney(amount, currency, language))).toBe(expected);
  });

  it('refuses an unknown currency', () => {
    expect(code(() => formatMoney(100, 'XYZ', 'en'))).toBe('invalid_price');
  });

  describe('formatter cache', () => {
    beforeEach(() => formatterCaches.money.clear());

    it('evicts the earliest pair when a 65th arrives, even right after a hit', () => {
      const currencies = Intl.supportedValuesOf('currency').slice(0, 64);
      for (const currency of currencies) formatMoney(100, currency, 'en');
      expect(formatterCaches.money.size).toBe(64);
      formatMoney(100, currencies[0] as string, 'en');
      formatMoney(100, 'EUR', 'de');
      expect(formatterCaches.money.size).toBe(64);
      expect(formatterCaches.money.has(`en:${currencies[0]}`)).toBe(false);
      expect(formatterCaches.money.has(`en:${currencies[1]}`)).toBe(true);
      expect(formatterCaches.money.has('de:EUR')).toBe(true);
    });
  });
});

describe('formatDateTime', () => {
  const instant = '2026-03-10T14:05:00Z';

  it.each([
    ['sr', 'UTC', '10. 3. 2026. 14:05'],
    ['de', 'UTC', '10.03.2026, 14:05'],
    ['en', 'UTC', '10 Mar 2026, 14:05'],
    ['en', 'Europe/Belgrade', '10 Mar 2026, 15:05'],
    ['de', 'America/New_York', '10.03.2026, 10:05'],
  ])('in %s and %s reads %s', (language, zone, expected) => {
    expect(plain(formatDateTime(instant, language, zone))).toBe(expected);
  });

  it('uses the device zone without one', () => {
    const device = Intl.DateTimeFormat().resolvedOptions().timeZone;
    expect(formatDateTime(instant, 'en')).toBe(formatDateTime(instant, 'en', device));
  });

  it.each([
    ['not a date', 'UTC'],
    ['', undefined],
    [instant, 'Mars/Base'],
  ])('refuses %o in zone %o with invalid_dates', (value, zone) => {
    expect(code(() => formatDateTime(value, 'en', zone))).toBe('invalid_dates');
  });

  it.each([
    ['Europe/Belgrade', true],
    ['UTC', true],
    ['Mars/Base', false],
    ['', false],
    [3, false],
  ])('knows the zone %o: %s', (zone, known) => {
    expect(isKnownTimeZone(zone)).toBe(known);
  });

  it('keeps at most 32 formatters, first in first out', () => {
    formatterCaches.dateTime.clear();
    const zones = Intl.supportedValuesOf('timeZone').slice(0, 33);
    for (const zone of zones) formatDateTime(instant, 'en', zone);
    expect(formatterCaches.dateTime.size).toBe(32);
    expect(formatterCaches.dateTime.has(`en:${zones[0]}`)).toBe(false);
    expect(formatterCaches.dateTime.has(`en:${zones[32]}`)).toBe(true);
  });
});
