/**
 * The plain-text file of an agreement draft, which the local exchange offers for download. It is
 * built from the agreement's own snapshots of the listing and the offer, so it reads the same
 * however the draft or the offer changed afterwards.
 */
import { formatDateTime, type Agreement, type Place } from '../../domain';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { forwardingSummaryLines } from '../forwarding';
import {
  browserTimeZone,
  joinDots,
  payment,
  placeText,
  price,
  quantities,
  routeText,
  type ExchangeTexts,
} from './text';

/**
 * The text of `agreement`: one line per item, joined by line feeds. `timeZone` is the zone of
 * the creation time and defaults to the browser's.
 */
export function agreementText(
  agreement: Agreement,
  m: ExchangeTexts,
  t: WorkspaceTexts,
  language: string,
  timeZone: string = browserTimeZone(),
): string {
  const { listing, offer } = agreement;
  const label = (key: keyof ExchangeTexts) => `${m[key]}: `;
  const site = (heading: string, place: Place) => [
    '',
    heading,
    `${m[place.kind]} · ${placeText(place)}`,
    joinDots([place.contactName, place.phone]),
    label('reference') + place.reference,
    place.notes,
  ];

  const lines: string[] = [m.agreement.toUpperCase()];
  if (listing.forwarding) {
    const currency = listing.forwarding.valueCurrency || 'EUR';
    lines.push(...forwardingSummaryLines(listing.forwarding, language, false, currency));
  }
  if (offer.forwardingQuote) {
    lines.push(...forwardingSummaryLines(offer.forwardingQuote, language, true, offer.currency));
  }
  lines.push(
    agreement.id,
    m.agreementNote,
    m.noCharges,
    '',
    `${label('created')}${formatDateTime(agreement.createdAt, language, timeZone)} · ${timeZone}`,
    `${label('version')}${listing.version} / ${label('offers')}${offer.version}`,
    listing.title,
    routeText(listing),
    `${listing.fromDate} — ${listing.untilDate}`,
    m.dateHelp,
    [
      m[listing.mode],
      m[listing.service],
      listing.categories.map((category) => t[`cargo_${category}`]).join(', '),
    ].join(' · '),
    quantities(listing, m),
    `${label('customs')}${t[`customs_${listing.customs}`]} · ${m[listing.customsParty]}`,
    m.customsNote,
    listing.container === '' ? '' : label('containerDetails') + listing.container,
    label('contact') + joinDots([listing.contactName, listing.contactPhone, listing.contactEmail]),
    ...site(m.from, listing.origin),
    ...site(m.to, listing.destination),
    listing.notes,
    '',
    `${m[offer.direction]} · ${offer.counterparty}`,
    label('price') + price(offer, language),
    m[offer.tax],
    label('deadline') + payment(offer, m),
    label('payer') + offer.payer,
    label('payee') + offer.payee,
    offer.paymentMethod === 'cash' ? label('cashDetails') + offer.cashDetails : '',
    label('validUntil') + offer.validUntil,
    label('scope') + offer.scope,
    label('excludedCosts') + offer.excluded,
    offer.notes,
    '',
    m.agreementNote,
  );
  return lines.join('\n');
}
