import { describe, expect, it } from 'vitest';
import { dealRefusalTexts, dealTexts } from '../i18n/deal-texts';
import {
  acceptState,
  bidToOffer,
  canWriteDeals,
  dealFailureText,
  readThread,
  type BidRow,
} from './deal-rules';

const NOW = Date.parse('2026-03-15T12:00:00.000Z');

export const BID: BidRow = {
  id: 'bid-2',
  version: 2,
  previous_id: 'bid-1',
  listing_version: 3,
  amount_minor: '125000',
  currency: 'EUR',
  valid_until: '2026-03-16T12:00:00.000Z',
  created_at: '2026-03-15T09:00:00.000Z',
  terms: {
    tax: 'excluded',
    paymentMethod: 'bank',
    paymentTrigger: 'delivery',
    paymentDays: 30,
    payer: 'Owner d.o.o.',
    payee: 'Bidder GmbH',
    cashDetails: '',
    scope: 'Door to door',
    excluded: '',
    notes: '',
  },
};

const THREAD = readThread({
  id: 'thread-1',
  title: 'Pallets Novi Sad → Wien',
  status: 'open',
  owner_org: 'org-owner',
  bidder_org: 'org-bidder',
  counterparty: 'Bidder GmbH',
  listing_id: 'listing-1',
  version: 3,
});

const indicative = {
  ...BID,
  terms: { ...BID.terms, forwardingQuote: { priceStatus: 'indicative' } },
} as unknown as BidRow;
const firm = {
  ...BID,
  terms: { ...BID.terms, forwardingQuote: { priceStatus: 'firm' } },
} as unknown as BidRow;

describe('which bid may be accepted, and by whom', () => {
  const owner = { orgId: 'org-owner', canAccept: true, agreement: false, now: NOW };
  it.each([
    ['a current, valid bid on the owner side with the right', {}, 'accept'],
    ['a bid for an earlier listing version', { bid: { ...BID, listing_version: 2 } }, 'stale'],
    ['a bid whose validity ended a moment ago', { now: Date.parse(BID.valid_until) }, 'stale'],
    [
      'a bid that is valid one more millisecond',
      { now: Date.parse(BID.valid_until) - 1 },
      'accept',
    ],
    ['a bid with an indicative forwarding quote', { bid: indicative }, 'stale'],
    ['a bid with a firm forwarding quote', { bid: firm }, 'accept'],
    ['a bid in a closed thread', { thread: { ...THREAD, status: 'closed' as const } }, 'stale'],
    ['a dispatcher without the acceptance right', { canAccept: false }, 'noAccept'],
    ['the bidding side, whatever its right', { orgId: 'org-bidder' }, 'nothing'],
    [
      'the bidding side with a stale bid',
      { orgId: 'org-bidder', bid: { ...BID, listing_version: 2 } },
      'stale',
    ],
    ['a bid already accepted', { agreement: true }, 'nothing'],
    [
      'a stale bid once an agreement exists',
      { agreement: true, now: NOW + 2 * 86_400_000 },
      'nothing',
    ],
  ])('%s', (_name, change, expected) => {
    expect(acceptState({ bid: BID, thread: THREAD, ...owner, ...change })).toBe(expected);
  });

  it.each([
    ['owner', true],
    ['dispatcher', true],
    ['viewer', false],
    ['billing', false],
    ['driver', false],
    [undefined, false],
  ] as const)('gives the write forms to %s: %s', (role, expected) => {
    expect(canWriteDeals(role)).toBe(expected);
  });
});

describe('a bid as an offer', () => {
  it('reads a text amount as a number and takes the thread’s listing and counterparty', () => {
    expect(bidToOffer(BID, THREAD)).toMatchObject({
      id: 'bid-2',
      amountMinor: 125000,
      listingId: 'listing-1',
      listingVersion: 3,
      previousId: 'bid-1',
      direction: 'received',
      counterparty: 'Bidder GmbH',
      validUntil: BID.valid_until,
      paymentDays: 30,
      version: 2,
    });
  });

  // The backend keeps the terms as sent; the rules accept a quote or request that leaves out
  // members with a default, and the views read every member of it.
  it('fills a stored forwarding quote and request in as the domain rules read them', () => {
    const partial = {
      ...BID,
      terms: {
        ...BID.terms,
        forwardingQuote: {
          actualMode: 'sea',
          routePlan: 'Rijeka to Shanghai',
          priceStatus: 'fixed',
          charges: [{ kind: 'main', status: 'included', amountMinor: 100000 }],
        },
      },
    } as unknown as BidRow;
    const quote = bidToOffer(partial, THREAD).forwardingQuote;
    expect(quote).toMatchObject({ routePlan: 'Rijeka to Shanghai', priceStatus: 'fixed' });
    expect(typeof quote?.scope).toBe('string');
    expect(typeof quote?.namedPlace).toBe('string');

    const sea = readThread({
      id: 'thread-2',
      title: 'Container Rijeka → Shanghai',
      status: 'open',
      listing_mode: 'sea',
      forwarding: {
        incoterm: 'FOB',
        namedPlace: 'Rijeka',
        shipment: 'fcl',
        containerType: '40HC',
        containerCount: 1,
      },
    });
    expect(sea.forwarding).toMatchObject({ incoterm: 'FOB', packages: [], documents: [] });
    expect(typeof sea.forwarding?.originCode).toBe('string');
  });

  it('shows no forwarding terms the rules refuse', () => {
    const refused = {
      ...BID,
      terms: { ...BID.terms, forwardingQuote: { priceStatus: 'fixed', surprise: true } },
    } as unknown as BidRow;
    expect(bidToOffer(refused, THREAD).forwardingQuote).toBeUndefined();
    expect(readThread({ id: 't', listing_mode: 'sea', forwarding: 'cheap' }).forwarding).toBeNull();
  });
});

describe('the text of a failed action', () => {
  it.each([
    [{ code: 'P0001', message: 'verification_required' }, dealTexts.en.verification],
    [{ code: 'P0001', message: 'bid_stale' }, dealRefusalTexts.en.bid_stale],
    [{ code: 'P0001', message: 'thread_closed' }, dealRefusalTexts.en.thread_closed],
    [{ code: 'P0001', message: 'offer_expired' }, dealRefusalTexts.en.offer_expired],
    [{ code: 'P0001', message: 'ambiguous_side' }, dealRefusalTexts.en.ambiguous_side],
    [{ code: '22023', message: 'invalid_offer' }, dealRefusalTexts.en.invalid_offer],
    [{ code: '42501', message: 'permission denied for function' }, dealRefusalTexts.en.not_allowed],
    [new Error('Failed to fetch'), dealTexts.en.failed],
    ['verification_required', dealTexts.en.verification],
  ])('%o', (error, text) => {
    expect(dealFailureText(error, 'en')).toBe(text);
  });
});
