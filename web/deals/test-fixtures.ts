/**
 * A road and a sea deal as the deals area reads them: thread labels, bids and agreements. Only
 * tests import this module.
 */
import { validateListing, validateOffer, type ForwardingQuote } from '../domain';
import { sampleListing, sampleOffer, samplePlace } from '../domain/workspace-fixtures';
import type { ThreadLabel } from '../account/organization';
import type { AgreementRow, BidRow } from './deal-rules';

export const OWNER_ORG = 'org-owner';
export const BIDDER_ORG = 'org-bidder';

export function roadThread(change: Partial<ThreadLabel> = {}): ThreadLabel {
  return {
    id: 'thread-road',
    title: 'Pallets Novi Sad → Wien',
    status: 'open',
    owner_org: OWNER_ORG,
    bidder_org: BIDDER_ORG,
    counterparty: 'Prevoz d.o.o.',
    counterparty_account_type: 'business',
    listing_id: 'listing-road',
    listing_mode: 'road',
    version: 3,
    forwarding: null,
    asking_price: { amountMinor: 95000, currency: 'EUR', paymentDays: 30 },
    service_reference: '',
    ...change,
  };
}

export function roadBid(change: Partial<BidRow> = {}): BidRow {
  return {
    id: 'bid-road-2',
    version: 2,
    previous_id: 'bid-road-1',
    listing_version: 3,
    amount_minor: '123450',
    currency: 'EUR',
    valid_until: '2026-03-16T12:00:00.000Z',
    created_at: '2026-03-15T09:00:00.000Z',
    terms: {
      tax: 'excluded',
      paymentMethod: 'bank',
      paymentTrigger: 'delivery',
      paymentDays: 30,
      payer: 'Shipper d.o.o.',
      payee: 'Prevoz d.o.o.',
      cashDetails: '',
      scope: 'Loading, transport and unloading',
      excluded: '',
      notes: '',
    },
    ...change,
  };
}

const seaListing = validateListing(
  sampleListing({
    mode: 'sea',
    service: 'container',
    origin: samplePlace({ place: 'Shanghai', country: 'CN', postalCode: '' }),
    destination: samplePlace({ place: 'Koper', country: 'SI', postalCode: '6000' }),
    kg: null,
    pallets: null,
    volumeM3: null,
    container: '2 × 40HC',
    askingPrice: null,
    forwarding: {
      incoterm: 'FOB',
      namedPlace: 'Shanghai',
      shipment: 'fcl',
      containerType: '40HC',
      containerCount: 2,
      valueCurrency: 'USD',
      declaredValueMinor: 5000000,
    },
  }),
);

const seaQuote = validateOffer(
  sampleOffer({
    currency: 'USD',
    amountMinor: 480000,
    forwardingQuote: {
      incoterm: 'FOB',
      namedPlace: 'Shanghai',
      priceStatus: 'fixed',
      charges: [{ kind: 'main', status: 'included', amountMinor: 480000 }],
    },
  }),
).forwardingQuote as ForwardingQuote;

export function seaThread(change: Partial<ThreadLabel> = {}): ThreadLabel {
  return roadThread({
    id: 'thread-sea',
    title: 'Container Shanghai → Koper',
    counterparty: 'Pacific Forwarding d.o.o.',
    listing_id: 'listing-sea',
    listing_mode: 'sea',
    version: 1,
    forwarding: seaListing.forwarding,
    asking_price: null,
    ...change,
  });
}

export function seaBid(change: Partial<BidRow> = {}): BidRow {
  const base = roadBid();
  return {
    ...base,
    id: 'bid-sea-1',
    version: 1,
    previous_id: null,
    listing_version: 1,
    amount_minor: 480000,
    currency: 'USD',
    terms: {
      ...base.terms,
      paymentTrigger: 'invoice',
      payer: 'Shipper d.o.o.',
      payee: 'Pacific Forwarding d.o.o.',
      scope: 'FOB Shanghai to Koper port',
      excluded: 'Demurrage over 7 days',
      notes: 'Vessel cut-off 20 March.\nSecond line of the note.',
      forwardingQuote: seaQuote,
    },
    ...change,
  };
}

export function seaAgreement(change: Partial<AgreementRow> = {}): AgreementRow {
  return {
    id: 'agreement-sea',
    bid_id: 'bid-sea-1',
    created_at: '2026-03-15T10:05:00.000Z',
    snapshot: {
      listing: { public_details: { forwarding: seaListing.forwarding ?? null } },
      details: {
        origin: {
          place: 'Shanghai',
          postalCode: '',
          country: 'CN',
          contactName: 'Li Wei',
          phone: '+86 21 5555 0101',
          reference: 'PO-778',
          notes: '',
        },
        destination: {
          place: 'Koper',
          postalCode: '6000',
          country: 'SI',
          contactName: '',
          phone: '',
          reference: '',
          notes: 'Terminal gate 2',
        },
        contactName: 'Ana Petrović',
        contactPhone: '+381 64 123 4567',
        contactEmail: 'ana@example.rs',
        notes: 'Call before the vessel arrives.',
      },
    },
    ...change,
  };
}
