import { currencyMinorDigits } from '../domain/format';
import { parsePriceText, type Price } from '../domain/listing';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import type { UiLanguage } from '../i18n/language';
import { Field } from '../shell/ui/Field';

/** Currency of a new amount. */
export const DEFAULT_CURRENCY = 'EUR';

/**
 * A stored amount as the text the amount field shows: the minor units divided by the currency's
 * minor digits ("950" for 95000 EUR cents, "123.45" for 12345); empty without a price or for an
 * unknown currency.
 */
export function amountText(price: Price | null | undefined): string {
  if (!price || !Number.isSafeInteger(price.amountMinor)) return '';
  let digits: number;
  try {
    digits = currencyMinorDigits(price.currency);
  } catch {
    return '';
  }
  return String(price.amountMinor / 10 ** digits);
}

/** A typed currency code as it is stored: trimmed and upper case. */
export function readCurrency(text: FormDataEntryValue | string | null | undefined): string {
  return typeof text === 'string' ? text.trim().toUpperCase() : '';
}

/**
 * A typed amount (a comma or a point before the decimals) in minor units of the typed currency;
 * an unreadable amount or an unknown currency raises `invalid_price`.
 */
export function readAmount(
  text: FormDataEntryValue | string | null | undefined,
  currency: FormDataEntryValue | string | null | undefined,
): number {
  return parsePriceText(typeof text === 'string' ? text : null, readCurrency(currency));
}

export interface AmountFieldsProps {
  /** Form name of the amount text. */
  amountName: string;
  /** Form name of the three-letter currency code. */
  currencyName: string;
  /** The stored amount shown back; none for a new one. */
  value: Price | null;
  language: UiLanguage;
  required?: boolean;
  /** Label of the amount; the exchange's "Price" by default. */
  label?: string;
  disabled?: boolean;
}

/**
 * The amount entry every form with money uses: a plain decimal text beside a three-letter
 * currency code (EUR unless the stored price has another). `readAmount` reads them back.
 */
export function AmountFields({
  amountName,
  currencyName,
  value,
  language,
  required = false,
  label,
  disabled = false,
}: AmountFieldsProps) {
  const texts = EXCHANGE_TEXTS[language];
  return (
    <div className="amount-fields">
      <Field label={label ?? texts.price}>
        <input
          type="text"
          name={amountName}
          inputMode="decimal"
          autoComplete="off"
          required={required}
          disabled={disabled}
          defaultValue={amountText(value)}
        />
      </Field>
      <Field label={texts.currency}>
        <input
          type="text"
          name={currencyName}
          pattern="[A-Za-z]{3}"
          minLength={3}
          maxLength={3}
          autoComplete="off"
          required
          disabled={disabled}
          defaultValue={value?.currency ?? DEFAULT_CURRENCY}
        />
      </Field>
    </div>
  );
}
