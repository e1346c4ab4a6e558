/**
 * Money and date-time formatting, the pages' only formatters for both. Money is a whole number of
 * minor units with an ISO 4217 currency code.
 */
import { DomainError } from './errors';

/** Locale of numbers, money and the notifications inbox. */
export function numberLocale(language: string): string {
  if (language === 'sr') return 'sr-Latn';
  if (language === 'de') return 'de-DE';
  return 'en-GB';
}

/** Locale of the shared date-and-time formatter. */
export function dateTimeLocale(language: string): string {
  if (language === 'sr') return 'sr-Latn-RS';
  if (language === 'de') return 'de-DE';
  return 'en-GB';
}

/** A first-in, first-out cache: a hit does not refresh an entry. */
export class FifoCache<V> {
  private readonly entries = new Map<string, V>();

  constructor(readonly capacity: number) {}

  get size(): number {
    return this.entries.size;
  }

  has(key: string): boolean {
    return this.entries.has(key);
  }

  getOrCreate(key: string, create: () => V): V {
    const hit = this.entries.get(key);
    if (hit !== undefined) return hit;
    const value = create();
    if (this.entries.size >= this.capacity) {
      const oldest = this.entries.keys().next();
      if (!oldest.done) this.entries.delete(oldest.value);
    }
    this.entries.set(key, value);
    return value;
  }

  clear(): void {
    this.entries.clear();
  }
}

let supportedCurrencies: ReadonlySet<string> | null = null;

function currencyList(): ReadonlySet<string> {
  if (!supportedCurrencies) {
    supportedCurrencies = new Set(
      typeof Intl.supportedValuesOf === 'function' ? Intl.supportedValuesOf('currency') : [],
    );
  }
  return supportedCurrencies;
}

function isSupportedCurrency(code: string): boolean {
  const list = currencyList();
  if (list.size > 0) return list.has(code);
  // A runtime without the list still rejects malformed codes when building a formatter.
  if (!/^[A-Z]{3}$/.test(code)) return false;
  try {
    new Intl.NumberFormat('en', { style: 'currency', currency: code });
    return true;
  } catch {
    return false;
  }
}

const minorDigits = new Map<string, number>();

/**
 * Number of minor-unit digits of a currency (2 for EUR, 0 for JPY), as the runtime's "en"
 * currency format shows it. An unknown or malformed code raises `invalid_price`.
 */
export function currencyMinorDigits(currency: unknown): number {
  if (typeof currency !== 'string') throw new DomainError('invalid_price');
  const cached = minorDigits.get(currency);
  if (cached !== undefined) return cached;
  if (!isSupportedCurrency(currency)) throw new DomainError('invalid_price');
  const digits =
    new Intl.NumberFormat('en', { style: 'currency', currency }).resolvedOptions()
      .maximumFractionDigits ?? 2;
  minorDigits.set(currency, digits);
  return digits;
}

/** True when `currency` is a code that `currencyMinorDigits` accepts. */
export function isKnownCurrency(currency: unknown): currency is string {
  try {
    currencyMinorDigits(currency);
    return true;
  } catch {
    return false;
  }
}

export const MONEY_FORMATTER_LIMIT = 64;
export const DATE_FORMATTER_LIMIT = 32;

const moneyFormatters = new FifoCache<Intl.NumberFormat>(MONEY_FORMATTER_LIMIT);
const dateFormatters = new FifoCache<Intl.DateTimeFormat>(DATE_FORMATTER_LIMIT);

/** The formatter caches, for inspection by tests and diagnostics. */
export const formatterCaches = { money: moneyFormatters, dateTime: dateFormatters } as const;

/**
 * An amount in minor units as money in the language's locale, the currency shown as its code
 * (`formatMoney(123456, 'EUR', 'de')` is "1.234,56 EUR"). An unknown currency raises
 * `invalid_price`.
 */
export function formatMoney(amountMinor: number, currency: string, language: string): string {
  const digits = currencyMinorDigits(currency);
  const formatter = moneyFormatters.getOrCreate(
    `${language}:${currency}`,
    () =>
      new Intl.NumberFormat(numberLocale(language), {
        style: 'currency',
        currency,
        currencyDisplay: 'code',
      }),
  );
  return formatter.format(amountMinor / 10 ** digits);
}

/** True when the date formatter accepts the time-zone name. */
export function isKnownTimeZone(zone: unknown): zone is string {
  if (typeof zone !== 'string' || zone === '') return false;
  try {
    new Intl.DateTimeFormat('en', { timeZone: zone });
    return true;
  } catch {
    return false;
  }
}

/**
 * An ISO instant as a medium date and a short time in the language's locale, in `timeZone` or
 * the device's zone. An unreadable instant or a zone the formatter rejects raises
 * `invalid_dates`.
 */
export function formatDateTime(instant: string, language: string, timeZone?: string): string {
  const time = typeof instant === 'string' ? Date.parse(instant) : Number.NaN;
  if (Number.isNaN(time)) throw new DomainError('invalid_dates');
  if (timeZone !== undefined && !isKnownTimeZone(timeZone)) {
    throw new DomainError('invalid_dates');
  }
  const formatter = dateFormatters.getOrCreate(
    `${language}:${timeZone ?? 'local'}`,
    () =>
      new Intl.DateTimeFormat(dateTimeLocale(language), {
        dateStyle: 'medium',
        timeStyle: 'short',
        ...(timeZone === undefined ? {} : { timeZone }),
      }),
  );
  return formatter.format(time);
}
