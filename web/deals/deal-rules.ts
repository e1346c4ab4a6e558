/**
 * What the deals area reads and decides on its own: a thread label as the panel uses it, a bid
 * row and its offer, the agreement row, which bid may be accepted and by whom, who gets the write
 * forms, and the text of a refusal.
 */
import {
  validateForwardingQuote,
  validateForwardingRequest,
  type ForwardingQuote,
  type ForwardingRequest,
  type ModeInput,
  type Offer,
  type PaymentMethod,
  type PaymentTrigger,
  type Price,
  type TaxOption,
} from '../domain';
import type { MemberRole, ThreadLabel } from '../account/organization';
import {
  DEAL_REFUSAL_WORDS,
  dealRefusalTexts,
  dealTexts,
  type DealRefusalWord,
} from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';

/** Transport modes whose agreements are followed through the forwarding progress. */
export const FORWARDING_MODES: readonly string[] = ['sea', 'air', 'rail', 'multimodal'];

export interface DealThread {
  id: string;
  title: string;
  status: 'open' | 'closed';
  owner_org: string;
  bidder_org: string;
  counterparty: string;
  counterparty_account_type: 'business' | 'individual';
  listing_id: string;
  listing_mode: string;
  version: number;
  forwarding: ForwardingRequest | null;
  asking_price: Price | null;
  service_reference: unknown;
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

function record<T>(value: unknown): T | null {
  return value !== null && typeof value === 'object' && !Array.isArray(value) ? (value as T) : null;
}

/**
 * A stored forwarding request or quote as the domain rules read it: the backend keeps the terms
 * as they were sent, and the rules leave out what has its default, so every member the views
 * read is filled in here. Terms the rules refuse are not shown at all.
 */
function forwardingTerms<T>(value: unknown, read: (value: unknown) => T): T | null {
  if (record(value) === null) return null;
  try {
    return read(value);
  } catch {
    return null;
  }
}

/** A thread label as the backend sent it, with every member in its expected form. */
export function readThread(label: ThreadLabel): DealThread {
  return {
    id: label.id,
    title: text(label.title),
    status: label.status === 'open' ? 'open' : 'closed',
    owner_org: text(label.owner_org),
    bidder_org: text(label.bidder_org),
    counterparty: text(label.counterparty),
    counterparty_account_type:
      label.counterparty_account_type === 'individual' ? 'individual' : 'business',
    listing_id: text(label.listing_id),
    listing_mode: text(label.listing_mode),
    version: Number(label.version),
    // The label has no weight or volume: read as a capacity listing's, which needs neither.
    forwarding: forwardingTerms<ForwardingRequest>(label.forwarding, (value) =>
      validateForwardingRequest(value, text(label.listing_mode) as ModeInput, 'capacity'),
    ),
    asking_price: record<Price>(label.asking_price),
    service_reference: label.service_reference ?? '',
  };
}

export interface BidTerms {
  tax: TaxOption;
  paymentMethod: PaymentMethod;
  paymentTrigger: PaymentTrigger;
  paymentDays: number;
  payer: string;
  payee: string;
  cashDetails: string;
  forwardingQuote?: ForwardingQuote;
  scope: string;
  excluded: string;
  notes: string;
}

export interface BidRow {
  id: string;
  version: number;
  previous_id: string | null;
  listing_version: number;
  /** Minor units; large values may arrive as text. */
  amount_minor: number | string;
  currency: string;
  valid_until: string;
  created_at: string;
  terms: BidTerms;
}

export interface PrivatePlace {
  place?: unknown;
  postalCode?: unknown;
  country?: unknown;
  contactName?: unknown;
  phone?: unknown;
  reference?: unknown;
  notes?: unknown;
}

export interface PrivateListingDetails {
  origin?: PrivatePlace | null;
  destination?: PrivatePlace | null;
  contactName?: unknown;
  contactPhone?: unknown;
  contactEmail?: unknown;
  notes?: unknown;
}

export interface AgreementRow {
  id: string;
  bid_id: string;
  created_at: string;
  snapshot: {
    listing?: { public_details?: { forwarding?: ForwardingRequest | null } | null } | null;
    details?: PrivateListingDetails | null;
  } | null;
}

/** A bid as the offer the terms view and the rules take. */
export function bidToOffer(
  bid: BidRow,
  thread: Pick<DealThread, 'listing_id' | 'counterparty'>,
): Offer {
  const quote = forwardingTerms<ForwardingQuote>(bid.terms?.forwardingQuote, (value) =>
    validateForwardingQuote(value),
  );
  const { forwardingQuote: _stored, ...terms } = bid.terms ?? ({} as BidTerms);
  return {
    ...terms,
    ...(quote ? { forwardingQuote: quote } : {}),
    id: bid.id,
    listingId: thread.listing_id,
    listingVersion: Number(bid.listing_version),
    previousId: bid.previous_id,
    direction: 'received',
    counterparty: thread.counterparty,
    amountMinor: Number(bid.amount_minor),
    currency: bid.currency,
    validUntil: bid.valid_until,
    createdAt: bid.created_at,
    version: Number(bid.version),
  };
}

/**
 * A bid may be accepted while its thread is open, it was made for the listing's current
 * version, it is still valid at `now` and its forwarding quote, if any, is firm.
 */
export function isAcceptableBid(
  bid: Pick<BidRow, 'listing_version' | 'valid_until' | 'terms'>,
  thread: Pick<DealThread, 'status' | 'version'>,
  now: number,
): boolean {
  const until = Date.parse(bid.valid_until);
  return (
    thread.status === 'open' &&
    Number(bid.listing_version) === thread.version &&
    !Number.isNaN(until) &&
    until > now &&
    bid.terms?.forwardingQuote?.priceStatus !== 'indicative'
  );
}

/** Only owners and dispatchers write in the deals: messages, offers, documents, progress, ratings. */
export function canWriteDeals(role: MemberRole | null | undefined): boolean {
  return role === 'owner' || role === 'dispatcher';
}

/**
 * What the offer section shows under the newest bid: the accept button, the note that only an
 * owner or authorised dispatcher may accept, the hint that the bid is stale, or nothing.
 */
export type AcceptState = 'accept' | 'noAccept' | 'stale' | 'nothing';

export function acceptState(input: {
  bid: Pick<BidRow, 'listing_version' | 'valid_until' | 'terms'>;
  thread: Pick<DealThread, 'status' | 'version' | 'owner_org'>;
  orgId: string;
  canAccept: boolean;
  agreement: boolean;
  now: number;
}): AcceptState {
  if (!isAcceptableBid(input.bid, input.thread, input.now)) {
    return input.agreement ? 'nothing' : 'stale';
  }
  if (input.agreement || input.thread.owner_org !== input.orgId) return 'nothing';
  return input.canAccept ? 'accept' : 'noAccept';
}

function errorText(error: unknown): string {
  if (typeof error === 'string') return error;
  if (error instanceof Error) return error.message;
  const message = record<{ message?: unknown }>(error)?.message;
  return typeof message === 'string' ? message : String(error);
}

/** The refusal word of a backend error, or null when it carries none this area knows. */
export function refusalWord(error: unknown): DealRefusalWord | null {
  const message = errorText(error);
  const word = DEAL_REFUSAL_WORDS.find((candidate) => message.includes(candidate));
  if (word) return word;
  return record<{ code?: unknown }>(error)?.code === '42501' ? 'not_allowed' : null;
}

/** The panel's text for a failed action: the refusal's own text, else the general failure. */
export function dealFailureText(error: unknown, language: UiLanguage): string {
  const word = refusalWord(error);
  if (word === 'verification_required') return dealTexts[language].verification;
  return word ? dealRefusalTexts[language][word] : dealTexts[language].failed;
}
