import { dateTimeLocale, formatDateTime, formatMoney } from '../../domain/format';
import { validatePrice, type Price } from '../../domain/listing';
import type { UiLanguage } from '../../i18n/language';
import { PaymentTermsNote } from '../ListingPrice';
import { amountText } from '../amount';
import type { PublishedListingRow } from '../published/types';
import { basisKey, serviceState, useMountTime } from './service';
import { SERVICE_OFFER_TEXTS } from './texts';

/** The price when it passes the domain rules, else null. */
export function readServicePrice(value: unknown): Price | null {
  if (value === null || value === undefined) return null;
  try {
    return validatePrice(value);
  } catch {
    return null;
  }
}

/**
 * The advertised rate in one line: "Price on request" without a price or for that kind, else
 * "Fixed tariff" or "From", the money and the basis ("per job" for an unknown basis).
 */
export function serviceRateText(
  pricing: unknown,
  basis: unknown,
  price: Price | null | undefined,
  language: UiLanguage,
): string {
  const texts = SERVICE_OFFER_TEXTS[language];
  const readable = readServicePrice(price);
  if (pricing === 'on_request' || !readable) return texts.on_request;
  const kind = pricing === 'from' ? texts.from : texts.fixed;
  const money = formatMoney(readable.amountMinor, readable.currency, language);
  return `${kind} ${money} ${texts[basisKey(basis)]}`;
}

function localDate(instant: string | null, language: UiLanguage): string | null {
  const time = instant ? Date.parse(instant) : Number.NaN;
  return Number.isNaN(time) ? null : new Date(time).toLocaleDateString(dateTimeLocale(language));
}

function localDateTime(instant: string | null, language: UiLanguage): string | null {
  if (!instant || Number.isNaN(Date.parse(instant))) return null;
  return formatDateTime(instant, language);
}

export type ServiceSummaryRow = Pick<
  PublishedListingRow,
  | 'standing'
  | 'service_paused'
  | 'service_expires_at'
  | 'service_confirmed_at'
  | 'service_basis'
  | 'service_pricing'
>;

export interface ServiceOfferSummaryProps {
  row: ServiceSummaryRow;
  /** The advertised price (the listing's asking price). */
  price?: Price | null;
  language: UiLanguage;
  /** The moment the state is judged at; the time the summary was first shown by default. */
  now?: Date | number;
  /** The board's short form: state, rate and payment terms only. */
  compact?: boolean;
}

/** A standing offer's state, tariff and, in the detail, its validity. */
export function ServiceOfferSummary({
  row,
  price,
  language,
  now,
  compact = false,
}: ServiceOfferSummaryProps) {
  const texts = SERVICE_OFFER_TEXTS[language];
  const mountedAt = useMountTime();
  const state = serviceState(row, now ?? mountedAt);
  const readable = readServicePrice(price);
  const expires = compact ? null : localDateTime(row.service_expires_at, language);
  const confirmed = compact ? null : localDate(row.service_confirmed_at, language);
  return (
    <div className={compact ? 'service-summary compact' : 'service-summary'}>
      <span className={`service-state ${state}`}>{texts[state]}</span>{' '}
      <span className="service-rate">
        {serviceRateText(row.service_pricing, row.service_basis, readable, language)}
      </span>{' '}
      <PaymentTermsNote amount={readable} language={language} />
      {compact ? null : (
        <>
          {expires === null ? null : (
            <p className="service-expires">{`${texts.expires}: ${expires}`}</p>
          )}
          {confirmed === null ? null : (
            <p className="service-confirmed">{`${texts.confirmed}: ${confirmed}`}</p>
          )}
          <p className="service-rate-only">{texts.rateOnly}</p>
        </>
      )}
    </div>
  );
}

/** The tariff an enquiry thread remembers from the standing offer. */
export interface ServiceReferenceValue {
  pricing?: unknown;
  price?: unknown;
  basis?: unknown;
}

export interface ServiceReferenceProps {
  value: ServiceReferenceValue | null | undefined;
  language: UiLanguage;
}

/** The tariff advertised when an enquiry was sent, shown with its thread. */
export function ServiceReference({ value, language }: ServiceReferenceProps) {
  const texts = SERVICE_OFFER_TEXTS[language];
  const price = value?.pricing === 'on_request' ? null : readServicePrice(value?.price);
  let rate: string = texts.on_request;
  if (price) {
    const basis = value?.basis;
    const basisText =
      typeof basis === 'string' && basisKey(basis) === basis
        ? texts[basisKey(basis)]
        : String(basis ?? '');
    const from = value?.pricing === 'from' ? `${texts.from} ` : '';
    rate = `${from}${amountText(price)} ${price.currency} ${basisText}`.trim();
  }
  return (
    <section className="service-reference">
      <h4>{texts.reference}</h4>
      <p>{rate}</p>
      <p className="service-rate-only">{texts.rateOnly}</p>
    </section>
  );
}
