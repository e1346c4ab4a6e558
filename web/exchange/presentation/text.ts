/**
 * Plain-text pieces of a listing or an offer, shared by the facts and terms views, the agreement
 * draft's text file and the deals area: the amount, the payment line, the quantities, the listing
 * dates and the route.
 */
import {
  formatMeasure,
  formatMoney,
  isDay,
  numberLocale,
  type Listing,
  type Offer,
  type Place,
} from '../../domain';
import type { ExchangeTextKey } from '../../i18n/exchange-texts';
import type { Texts } from '../../i18n/texts';

/** One language's part of `EXCHANGE_TEXTS`. */
export type ExchangeTexts = Texts<ExchangeTextKey>;

/** The parts of a place that a route shows. */
export type RoutePlace = Pick<Place, 'place' | 'country'> & { postalCode?: string | undefined };

/** Anything with an origin and a destination: a listing, a published row, a prefill. */
export interface RouteEnds {
  origin: RoutePlace;
  destination: RoutePlace;
}

/** The amount of an offer as money in the language's format, with the currency code. */
export function price(offer: Pick<Offer, 'amountMinor' | 'currency'>, language: string): string {
  return formatMoney(offer.amountMinor, offer.currency, language);
}

/** "Immediately" or "30 days", then the trigger and the method, joined by " · ". */
export function payment(
  offer: Pick<Offer, 'paymentDays' | 'paymentTrigger' | 'paymentMethod'>,
  texts: ExchangeTexts,
): string {
  const days = offer.paymentDays === 0 ? texts.immediately : `${offer.paymentDays} ${texts.days}`;
  return [days, texts[offer.paymentTrigger], texts[offer.paymentMethod]].join(' · ');
}

/** Weight, pallet count and volume, each only when known; `unknown` when none is. */
export function quantities(
  listing: Pick<Listing, 'kg' | 'pallets' | 'volumeM3'>,
  texts: ExchangeTexts,
): string {
  const parts: string[] = [];
  if (typeof listing.kg === 'number') parts.push(`${formatMeasure(listing.kg)} kg`);
  if (typeof listing.pallets === 'number') {
    parts.push(`${texts.pallets}: ${formatMeasure(listing.pallets)}`);
  }
  if (typeof listing.volumeM3 === 'number') parts.push(`${formatMeasure(listing.volumeM3)} m³`);
  return parts.length === 0 ? texts.unknown : parts.join(' · ');
}

const dayFormatters = new Map<string, Intl.DateTimeFormat>();

/**
 * A listing date (YYYY-MM-DD) as day, short month and year. The day is read at noon UTC and
 * shown in UTC, so it is the same calendar day in every time zone. A text that is not a day is
 * shown as it is.
 */
export function listingDate(day: string, language: string): string {
  if (!isDay(day)) return day;
  const locale = numberLocale(language);
  let formatter = dayFormatters.get(locale);
  if (!formatter) {
    formatter = new Intl.DateTimeFormat(locale, {
      day: 'numeric',
      month: 'short',
      year: 'numeric',
      timeZone: 'UTC',
    });
    dayFormatters.set(locale, formatter);
  }
  return formatter.format(Date.parse(`${day}T12:00:00Z`));
}

/** The time-zone name of the browser, shown beside local times. */
export function browserTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** "21000 Novi Sad, RS": the postal code and a space when there is one, the place, the country. */
export function placeText(place: RoutePlace): string {
  const code = place.postalCode ? `${place.postalCode} ` : '';
  return `${code}${place.place}, ${place.country}`;
}

/** Both ends of a route in plain text, joined by an arrow. */
export function routeText(value: RouteEnds): string {
  return `${placeText(value.origin)} → ${placeText(value.destination)}`;
}

/** The non-empty parts joined by " · ". */
export function joinDots(parts: readonly string[]): string {
  return parts.filter((part) => part !== '').join(' · ');
}
