import { describe, expect, it } from 'vitest';
import type { Offer } from '../../domain';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import { listingDate, payment, placeText, price, quantities, routeText } from './text';

const en = EXCHANGE_TEXTS.en;

describe('payment line', () => {
  it.each<[string, Pick<Offer, 'paymentDays' | 'paymentTrigger' | 'paymentMethod'>, string]>([
    [
      'immediately on delivery in cash',
      { paymentDays: 0, paymentTrigger: 'delivery', paymentMethod: 'cash' },
      `${en.immediately} · ${en.delivery} · ${en.cash}`,
    ],
    [
      'days after invoice by bank transfer',
      { paymentDays: 30, paymentTrigger: 'invoice', paymentMethod: 'bank' },
      `30 ${en.days} · ${en.invoice} · ${en.bank}`,
    ],
  ])('%s', (_name, offer, expected) => {
    expect(payment(offer, en)).toBe(expected);
  });
});

describe('quantities', () => {
  it.each<[string, { kg: number | null; pallets: number | null; volumeM3: number | null }, string]>(
    [
      ['all three', { kg: 1200, pallets: 4, volumeM3: 8.5 }, `1200 kg · ${en.pallets}: 4 · 8.5 m³`],
      ['only the volume', { kg: null, pallets: null, volumeM3: 0.125 }, '0.125 m³'],
      ['only pallets', { kg: null, pallets: 6, volumeM3: null }, `${en.pallets}: 6`],
      ['none', { kg: null, pallets: null, volumeM3: null }, en.unknown],
    ],
  )('%s', (_name, listing, expected) => {
    expect(quantities(listing, en)).toBe(expected);
  });
});

describe('listing dates', () => {
  it('is the stored calendar day whatever the hour and zone', () => {
    // Noon UTC is the same day from UTC−11 to UTC+11; the first and last day of a year stay.
    expect(listingDate('2026-01-01', 'en')).toBe('1 Jan 2026');
    expect(listingDate('2025-12-31', 'de')).toMatch(/^31\. Dez\.? 2025$/);
    expect(listingDate('2026-03-02', 'sr')).toMatch(/^2\. mar\.? 2026\.?$/);
  });

  it.each(['', '2026-02-30', 'soon'])('shows %j, which is no day, as it is', (day) => {
    expect(listingDate(day, 'en')).toBe(day);
  });
});

describe('amounts and places', () => {
  it('formats the amount in the currency minor units of each currency', () => {
    expect(price({ amountMinor: 95000, currency: 'EUR' }, 'en')).toMatch(/^EUR\s950\.00$/);
    expect(price({ amountMinor: 95000, currency: 'JPY' }, 'en')).toMatch(/^JPY\s95,000$/);
    expect(price({ amountMinor: 123456, currency: 'EUR' }, 'de')).toMatch(/^1\.234,56\sEUR$/);
  });

  it('writes a postal code only when there is one', () => {
    const origin = { place: 'Beograd', country: 'RS', postalCode: '11000' };
    const destination = { place: 'Wien', country: 'AT' };
    expect(placeText(destination)).toBe('Wien, AT');
    expect(routeText({ origin, destination })).toBe('11000 Beograd, RS → Wien, AT');
  });
});
