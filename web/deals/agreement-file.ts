/**
 * The booking confirmation: the agreement's private address and contact lines, and the plain
 * text file both sides download, built from the agreement's snapshot and the accepted bid.
 */
import { formatDateTime } from '../domain';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import { dealTexts } from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';
import { forwardingSummaryLines } from '../exchange/forwarding';
import { payment, price } from '../exchange/presentation/text';
import { downloadText } from '../exchange/market/download';
import {
  bidToOffer,
  type AgreementRow,
  type BidRow,
  type DealThread,
  type PrivateListingDetails,
  type PrivatePlace,
} from './deal-rules';

const PLACE_MEMBERS = [
  'place',
  'postalCode',
  'country',
  'contactName',
  'phone',
  'reference',
  'notes',
] as const;

function texts(values: readonly unknown[]): string {
  return values
    .filter((value): value is string => typeof value === 'string' && value.trim() !== '')
    .join(' · ');
}

function isObject<T = PrivatePlace>(value: unknown): value is T {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** The pickup and delivery lines, the contact line and the notes of an agreement's details. */
export function agreementDetailLines(
  details: PrivateListingDetails | null | undefined,
  language: UiLanguage,
): string[] {
  if (!isObject<PrivateListingDetails>(details)) return [];
  const m = EXCHANGE_TEXTS[language];
  const lines: string[] = [];
  for (const [label, end] of [
    [m.from, details.origin],
    [m.to, details.destination],
  ] as const) {
    if (!isObject(end)) continue;
    const line = texts(PLACE_MEMBERS.map((member) => end[member]));
    if (line !== '') lines.push(`${label}: ${line}`);
  }
  lines.push(texts([details.contactName, details.contactPhone, details.contactEmail]));
  if (typeof details.notes === 'string') lines.push(details.notes);
  return lines.filter((line) => line.trim() !== '');
}

export function agreementFileName(agreement: Pick<AgreementRow, 'id'>): string {
  return `lornav-agreement-${agreement.id}.txt`;
}

/**
 * The confirmation's text. `timeZone` is the zone of the creation time, the browser's unless
 * given.
 */
export function agreementConfirmationText(
  agreement: AgreementRow,
  thread: DealThread,
  bid: BidRow,
  language: UiLanguage,
  timeZone?: string,
): string {
  const m = EXCHANGE_TEXTS[language];
  const t = dealTexts[language];
  const offer = bidToOffer(bid, thread);
  const labelled = (label: string, value: string) =>
    value.trim() === '' ? '' : `${label}: ${value}`;
  let created = agreement.created_at;
  try {
    created = formatDateTime(agreement.created_at, language, timeZone);
  } catch {
    // An unreadable time is written as it came.
  }
  const lines: string[] = [
    t.confirmation,
    agreement.id,
    created,
    thread.title,
    thread.counterparty,
    `${m.price}: ${price(offer, language)}`,
    `${m.tax}: ${m[offer.tax] ?? offer.tax}`,
    payment(offer, m),
    labelled(m.payer, offer.payer),
    labelled(m.payee, offer.payee),
    labelled(m.scope, offer.scope),
    labelled(m.excludedCosts, offer.excluded),
    labelled(m.cashDetails, offer.cashDetails),
    offer.notes,
  ];
  if (offer.forwardingQuote) {
    lines.push(...forwardingSummaryLines(offer.forwardingQuote, language, true, offer.currency));
  }
  const request = agreement.snapshot?.listing?.public_details?.forwarding;
  if (request) {
    lines.push(...forwardingSummaryLines(request, language, false, request.valueCurrency || 'EUR'));
  }
  lines.push(...agreementDetailLines(agreement.snapshot?.details, language), t.confirmText);
  return lines.filter((line) => line.trim() !== '').join('\n');
}

/** Saves the confirmation as a UTF-8 text file through the page's download path. */
export function downloadAgreementText(
  agreement: AgreementRow,
  thread: DealThread,
  bid: BidRow,
  language: UiLanguage,
): void {
  downloadText(
    agreementFileName(agreement),
    agreementConfirmationText(agreement, thread, bid, language),
  );
}
