// bid_terms: the arguments of `lq_submit_bid` (p_thread, p_previous, p_amount, p_currency,
// p_terms, p_valid_until) judged as the offer the bid makes, by the pages' own rules: the offer's
// fields with its forwarding quote (`validateOffer`, which also holds the quote's included
// charges to the amount), then the quote against the thread's listing, its forwarding request
// in its mode (`checkQuoteAgainstRequest`).
//
// The listing is read as the caller (`app.bid_terms_context`, only for members of the thread's
// two sides). What was judged goes back to the gateway and on to the function: the listing and
// its version, null when the thread could not be read (the function then refuses the caller by
// its own rules). The expiry against the clock is the function's (`offer_expired`, by the
// database's clock), as are the rights, the bid chain and the listing's state.
import { fail, isDomainError } from '../../../../web/domain/errors';
import { checkQuoteAgainstRequest, type ModeInput } from '../../../../web/domain/forwarding';
import { validateOffer } from '../../../../web/domain/listing';
import { hasKey, isRecord, own, type JsonRecord } from '../../../../web/domain/validate';
import type { Database } from '../db';
import type { Caller } from '../jwt';
import type { ArgumentCheck } from './index';

/** The members of a bid's terms; the offer's other fields come from the call and the thread. */
const TERMS_KEYS: ReadonlySet<string> = new Set([
  'tax',
  'paymentMethod',
  'paymentTrigger',
  'paymentDays',
  'payer',
  'payee',
  'cashDetails',
  'forwardingQuote',
  'scope',
  'excluded',
  'notes',
]);

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

interface ThreadListing {
  listingId: string;
  listingVersion: number;
  mode: string;
  forwarding: unknown;
}

async function threadListing(
  db: Database,
  caller: Caller,
  thread: unknown,
): Promise<ThreadListing | null> {
  if (caller.role !== 'authenticated' || typeof thread !== 'string' || !UUID.test(thread)) {
    return null;
  }
  const result = await db.asCaller(caller, (query) =>
    query('select app.bid_terms_context($1)::text as listing', [thread]),
  );
  const text = (result.rows[0] as { listing: string | null } | undefined)?.listing ?? null;
  return text === null ? null : (JSON.parse(text) as ThreadListing);
}

export const bidTerms: ArgumentCheck = {
  word: 'invalid_offer',
  async judge(db, caller, args) {
    const terms = own(args, 'p_terms');
    if (!isRecord(terms)) fail('invalid_market');
    for (const key of Object.keys(terms)) if (!TERMS_KEYS.has(key)) fail('invalid_market');
    const listing = await threadListing(db, caller, own(args, 'p_thread'));
    const previous = own(args, 'p_previous');
    // The offer as the pages show the stored bid: its terms, the call's price and validity, on
    // the listing's current version. Its id, counterparty and time exist only once it is stored.
    const offer: JsonRecord = {
      ...terms,
      id: 'submitted-bid',
      listingId: listing?.listingId ?? 'unknown-listing',
      listingVersion: listing?.listingVersion ?? 1,
      previousId: previous === undefined ? null : previous,
      direction: 'received',
      counterparty: 'counterparty',
      amountMinor: own(args, 'p_amount'),
      currency: own(args, 'p_currency'),
      validUntil: own(args, 'p_valid_until'),
      version: 1,
      createdAt: new Date().toISOString(),
    };
    try {
      validateOffer(offer);
    } catch (error) {
      // The last rule, reached only when every field holds: the function decides it by the
      // database's clock, with its own word.
      if (!isDomainError(error) || error.code !== 'offer_expired') throw error;
    }
    checkQuoteAgainstRequest(
      listing !== null && isRecord(listing.forwarding)
        ? (listing.forwarding as { modeChoice: 'fixed_mode' | 'agent_proposal' })
        : null,
      hasKey(terms, 'forwardingQuote') ? own(terms, 'forwardingQuote') : null,
      (listing?.mode ?? '') as ModeInput,
    );
    return {
      listingId: listing?.listingId ?? null,
      listingVersion: listing?.listingVersion ?? null,
    };
  },
};
