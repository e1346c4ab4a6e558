import { Banknote, MessagesSquare } from 'lucide-react';
import type { ListingKind } from '../domain/enums';
import { formatMoney } from '../domain/format';
import { validatePrice, type Price } from '../domain/listing';
import { EXCHANGE_TEXTS, PRICE_FIELD_TEXTS } from '../i18n/exchange-texts';
import type { UiLanguage } from '../i18n/language';

/**
 * The payment terms of a price as one line ("30 days · Delivery · Cash"); null when the price
 * states no payment days. Bank transfer, the usual method, is not named.
 */
export function paymentTermsText(
  amount: Price | null | undefined,
  language: UiLanguage,
): string | null {
  const days = amount?.paymentDays;
  if (typeof days !== 'number') return null;
  const texts = EXCHANGE_TEXTS[language];
  const parts = [days === 0 ? texts.immediately : `${days} ${texts.days}`];
  const trigger = amount?.paymentTrigger;
  if (trigger && Object.hasOwn(texts, trigger)) parts.push(texts[trigger]);
  if (amount?.paymentMethod === 'cash') parts.push(texts.cash);
  return parts.join(' · ');
}

export interface PaymentTermsNoteProps {
  amount?: Price | null;
  language: UiLanguage;
}

/** The payment terms of a price as a small line, or nothing without payment days. */
export function PaymentTermsNote({ amount, language }: PaymentTermsNoteProps) {
  const text = paymentTermsText(amount, language);
  return text === null ? null : <small className="payment-terms">{text}</small>;
}

/** The price when it passes the domain rules, else null (an unreadable price is negotiable). */
function readablePrice(value: unknown): Price | null {
  if (value === null || value === undefined) return null;
  try {
    return validatePrice(value);
  } catch {
    return null;
  }
}

export interface ListingPriceProps {
  value?: Price | null;
  kind: ListingKind;
  language: UiLanguage;
}

/**
 * The price badge of a listing: the amount with its payment terms (a budget for a cargo, an
 * asking price for a capacity), or "negotiable" when there is no readable price.
 */
export function ListingPrice({ value, kind, language }: ListingPriceProps) {
  const texts = PRICE_FIELD_TEXTS[language];
  const price = readablePrice(value);
  if (!price) {
    return (
      <span className="price-badge negotiable" title={texts.negotiable}>
        <MessagesSquare aria-hidden="true" size={14} />
        {texts.negotiable}
      </span>
    );
  }
  const tooltip = kind === 'capacity' ? texts.asking : texts.budget;
  return (
    <span className="listing-price">
      <span className="price-badge priced" title={tooltip}>
        <Banknote aria-hidden="true" size={14} />
        {formatMoney(price.amountMinor, price.currency, language)}
      </span>
      <PaymentTermsNote amount={price} language={language} />
    </span>
  );
}
