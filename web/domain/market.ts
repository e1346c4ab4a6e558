/**
 * The local exchange of a fleet workspace: the company's listings, the offers on them in versions
 * and the agreement drafts that freeze one listing version with one offer version. Listings and
 * offers carry a `version`; a command made against a version that has moved on fails with
 * `listing_changed`. Unless a rule names another code, failures are `invalid_market`.
 */
import { fail } from './errors';
import { checkIncotermMode, checkQuoteAgainstRequest } from './forwarding';
import {
  readListing,
  readOffer,
  validateListing,
  validateOffer,
  type Listing,
  type Offer,
} from './listing';
import { roadRequirementsMet, spaceFits, type SpaceMeasures } from './space';
import {
  cloneJson,
  hasKeysInOrder,
  instantTime,
  isRecord,
  own,
  readAll,
  requireBoolean,
  requireIdentifier,
  requireInstant,
  requireList,
  requireRecord,
  requireUnique,
  type JsonRecord,
} from './validate';
import { indexById } from './workspace-fields';
import type { Company, Vehicle } from './workspace-records';

export const MAX_MARKET_LISTINGS = 1000;
export const MAX_MARKET_OFFERS = 5000;
export const MAX_MARKET_AGREEMENTS = 1000;

export interface Agreement {
  id: string;
  listingId: string;
  offerId: string;
  createdAt: string;
  listing: Listing;
  offer: Offer;
}

export interface Market {
  listings: Listing[];
  offers: Offer[];
  agreements: Agreement[];
}

export const MARKET_COMMAND_TYPES = [
  'market_listing',
  'market_archive',
  'market_offer',
  'market_agreement',
] as const;
export type MarketCommandType = (typeof MARKET_COMMAND_TYPES)[number];

export type MarketCommand =
  | { type: 'market_listing'; value: unknown; expectedVersion: number | null }
  | { type: 'market_archive'; id: string; archived: boolean; expectedVersion: number }
  | { type: 'market_offer'; value: unknown }
  | { type: 'market_agreement'; id: string; offerId: string };

/** The part of a workspace document that the market commands read and change. */
export interface MarketDocument {
  company: Company | null;
  vehicles: Vehicle[];
  market: Market;
}

export interface VehicleFit {
  fits: boolean;
  needsMeasurements: boolean;
}

const M = 'invalid_market';

export function emptyMarket(): Market {
  return { listings: [], offers: [], agreements: [] };
}

export function isMarketCommandType(value: unknown): value is MarketCommandType {
  return typeof value === 'string' && (MARKET_COMMAND_TYPES as readonly string[]).includes(value);
}

/** What a listing occupies: the space record's floor and loading metres with its own volume. */
function listingNeed(listing: Listing): SpaceMeasures {
  return {
    floorM2: listing.space?.floorM2 ?? null,
    loadingMetres: listing.space?.loadingMetres ?? null,
    volumeM3: listing.volumeM3,
  };
}

/** True when two normalised records hold the same keys in the same order with equal values. */
function sameJson(left: unknown, right: unknown): boolean {
  if (left === right) return true;
  if (Array.isArray(left)) {
    return (
      Array.isArray(right) &&
      left.length === right.length &&
      left.every((entry, index) => sameJson(entry, right[index]))
    );
  }
  if (!isRecord(left) || !isRecord(right) || Array.isArray(right)) return false;
  const keys = Object.keys(left);
  const otherKeys = Object.keys(right);
  return (
    keys.length === otherKeys.length &&
    keys.every((key, index) => key === otherKeys[index] && sameJson(left[key], right[key]))
  );
}

const AGREEMENT_KEYS = ['id', 'listingId', 'offerId', 'createdAt', 'listing', 'offer'] as const;

/** An agreement; with `adopt`, handed back as given when it is in normal form (see the listing). */
function readAgreement(value: unknown, adopt: boolean): Agreement {
  const input = requireRecord(value, M);
  const id = requireIdentifier(own(input, 'id'), M);
  const listingId = requireIdentifier(own(input, 'listingId'), M);
  const offerId = requireIdentifier(own(input, 'offerId'), M);
  const createdAt = requireInstant(own(input, 'createdAt'), M);
  const listing = readListing(own(input, 'listing'), adopt);
  const offer = readOffer(own(input, 'offer'), adopt);
  if (
    adopt &&
    listing === own(input, 'listing') &&
    offer === own(input, 'offer') &&
    hasKeysInOrder(input, AGREEMENT_KEYS)
  ) {
    return input as unknown as Agreement;
  }
  return { id, listingId, offerId, createdAt, listing, offer };
}

function checkVehicleBinding(listing: Listing, vehicles: ReadonlyMap<string, Vehicle>): void {
  if (listing.vehicleId === null) return;
  const vehicle = vehicles.get(listing.vehicleId);
  if (vehicle === undefined) fail('linked_resource');
  if (listing.archived) return;
  if (listing.kg !== null && listing.kg > vehicle.payloadKg) fail('over_capacity');
  if (
    listing.pallets !== null &&
    (vehicle.palletSpaces === null || listing.pallets > vehicle.palletSpaces)
  ) {
    fail('over_capacity');
  }
  if (!spaceFits(listingNeed(listing), vehicle)) fail('over_capacity');
}

/**
 * A market checked with every link between its parts, against the vehicles of its document.
 * Returns fresh normalised lists.
 */
export function validateMarket(value: unknown, vehicles: readonly Vehicle[]): Market {
  return readMarket(value, vehicles, false);
}

/**
 * `validateMarket`; with `adopt`, records of `value` already in normal form become part of the
 * result as they are, which only a caller that holds the sole reference to `value` may ask.
 */
export function readMarket(value: unknown, vehicles: readonly Vehicle[], adopt: boolean): Market {
  const input = requireRecord(value, M);
  const listings = readAll(
    requireList(own(input, 'listings'), MAX_MARKET_LISTINGS, M),
    readListing,
    adopt,
  );
  const offers = readAll(requireList(own(input, 'offers'), MAX_MARKET_OFFERS, M), readOffer, adopt);

  requireUnique(listings, M, (listing) => listing.id);
  requireUnique(offers, M, (offer) => offer.id);
  requireUnique(
    offers.filter((offer) => offer.previousId !== null),
    M,
    (offer) => offer.previousId,
  );

  const vehicleById = indexById(vehicles);
  for (const listing of listings) checkVehicleBinding(listing, vehicleById);

  const listingById = indexById(listings);
  const offerById = indexById(offers);
  for (const offer of offers) {
    const listing = listingById.get(offer.listingId);
    if (listing === undefined || offer.listingVersion > listing.version) fail(M);
    if (offer.previousId === null) {
      if (offer.version !== 1) fail(M);
    } else {
      const previous = offerById.get(offer.previousId);
      if (
        previous === undefined ||
        previous.listingId !== offer.listingId ||
        previous.version !== offer.version - 1
      ) {
        fail(M);
      }
    }
  }

  const agreements = readAll(
    requireList(own(input, 'agreements'), MAX_MARKET_AGREEMENTS, M),
    readAgreement,
    adopt,
  );
  for (const agreement of agreements) {
    const { listing, offer } = agreement;
    const current = offerById.get(agreement.offerId);
    if (
      !listingById.has(agreement.listingId) ||
      listing.id !== agreement.listingId ||
      offer.listingId !== agreement.listingId ||
      offer.listingVersion !== listing.version ||
      offer.id !== agreement.offerId ||
      current === undefined ||
      !sameJson(offer, current) ||
      listing.archived
    ) {
      fail(M);
    }
    const created = instantTime(agreement.createdAt);
    if (created < instantTime(offer.createdAt) || created >= instantTime(offer.validUntil)) {
      fail(M);
    }
  }
  requireUnique(agreements, M, (agreement) => agreement.id);
  requireUnique(agreements, M, (agreement) => agreement.offerId);

  return { listings, offers, agreements };
}

/**
 * The open offers of a listing: the newest version of each chain (the offers that no other offer
 * revises), in stored order.
 */
export function openOffers(market: Market, listingId: string): Offer[] {
  const revised = new Set<string>();
  for (const offer of market.offers) {
    if (offer.previousId !== null) revised.add(offer.previousId);
  }
  return market.offers.filter((offer) => offer.listingId === listingId && !revised.has(offer.id));
}

function isRevised(market: Market, offerId: string): boolean {
  return market.offers.some((offer) => offer.previousId === offerId);
}

function expiredAt(offer: Offer, now: string): boolean {
  return instantTime(offer.validUntil) <= Date.parse(now);
}

function applyListing(document: MarketDocument, command: JsonRecord, now: string): void {
  const { listings } = document.market;
  const value = requireRecord(own(command, 'value'), M);
  const id = own(value, 'id');
  const index = listings.findIndex((listing) => listing.id === id);
  const current = index < 0 ? undefined : listings[index];
  if ((current?.version ?? null) !== own(command, 'expectedVersion')) fail('listing_changed');
  if (current?.archived) fail('listing_closed');

  const input: Record<string, unknown> = { ...value };
  const vehicleId = own(value, 'vehicleId');
  const vehicle =
    own(value, 'kind') === 'capacity' && typeof vehicleId === 'string'
      ? document.vehicles.find((entry) => entry.id === vehicleId)
      : undefined;
  if (vehicle !== undefined) {
    // A capacity bound to a vehicle offers what the vehicle is and carries.
    input.vehicleType = vehicle.type;
    if (vehicle.roadRequirements === undefined) delete input.roadRequirements;
    else input.roadRequirements = vehicle.roadRequirements;
  }
  const listing = validateListing({
    ...input,
    version: (current?.version ?? 0) + 1,
    archived: false,
    createdAt: current?.createdAt ?? now,
    updatedAt: now,
  });
  if (current === undefined) listings.push(listing);
  else listings[index] = listing;
}

function applyArchive(document: MarketDocument, command: JsonRecord, now: string): void {
  const { market } = document;
  const id = own(command, 'id');
  const listing = market.listings.find((entry) => entry.id === id);
  if (listing === undefined || listing.version !== own(command, 'expectedVersion')) {
    fail('listing_changed');
  }
  const archived = requireBoolean(own(command, 'archived'), M);
  listing.archived = archived;
  if (archived) {
    listing.photos = [];
    for (const agreement of market.agreements) {
      if (agreement.listingId === listing.id) agreement.listing.photos = [];
    }
  }
  listing.version += 1;
  listing.updatedAt = now;
}

function applyOffer(document: MarketDocument, command: JsonRecord, now: string): void {
  const { market } = document;
  const value = requireRecord(own(command, 'value'), M);
  const listing = market.listings.find((entry) => entry.id === own(value, 'listingId'));
  if (listing === undefined || listing.version !== own(value, 'listingVersion')) {
    fail('listing_changed');
  }
  if (listing.archived) fail('listing_closed');
  const previousId = own(value, 'previousId');
  let previous: Offer | undefined;
  if (previousId !== null && previousId !== undefined) {
    previous = market.offers.find((entry) => entry.id === previousId);
    if (previous === undefined || isRevised(market, previous.id)) fail('offer_replaced');
  }
  const offer = validateOffer({
    ...value,
    version: previous === undefined ? 1 : previous.version + 1,
    createdAt: now,
  });
  if (expiredAt(offer, now)) fail('offer_expired');
  checkIncotermMode(listing.mode, offer.forwardingQuote?.incoterm ?? '');
  checkQuoteAgainstRequest(listing.forwarding ?? null, offer.forwardingQuote ?? null, listing.mode);
  market.offers.push(offer);
}

function applyAgreement(document: MarketDocument, command: JsonRecord, now: string): void {
  const { market } = document;
  const offerId = own(command, 'offerId');
  const offer = market.offers.find((entry) => entry.id === offerId);
  const listing =
    offer === undefined ? undefined : market.listings.find((entry) => entry.id === offer.listingId);
  if (offer === undefined || listing === undefined) fail(M);
  if (offer.forwardingQuote?.priceStatus === 'indicative') fail(M);
  if (listing.archived) fail('listing_closed');
  if (offer.listingVersion !== listing.version) fail('listing_changed');
  if (isRevised(market, offer.id)) fail('offer_replaced');
  if (expiredAt(offer, now)) fail('offer_expired');
  if (market.agreements.some((agreement) => agreement.offerId === offer.id)) {
    fail('duplicate_agreement');
  }
  market.agreements.push({
    id: requireIdentifier(own(command, 'id'), M),
    listingId: listing.id,
    offerId: offer.id,
    createdAt: now,
    listing: cloneJson(listing),
    offer: cloneJson(offer),
  });
}

/**
 * Applies one market command to a working copy of a normalised workspace document, changing it in
 * place. The caller validates the whole document afterwards.
 */
export function applyMarketCommand(document: MarketDocument, command: unknown, now: string): void {
  const input = requireRecord(command, M);
  if (document.company === null) fail('missing_company');
  switch (own(input, 'type')) {
    case 'market_listing':
      applyListing(document, input, now);
      return;
    case 'market_archive':
      applyArchive(document, input, now);
      return;
    case 'market_offer':
      applyOffer(document, input, now);
      return;
    case 'market_agreement':
      applyAgreement(document, input, now);
      return;
    default:
      fail(M);
  }
}

/**
 * Whether a cargo listing fits a vehicle of the company. A measure unknown on either side does
 * not stop a fit; `needsMeasurements` then asks for a manual check.
 */
export function cargoFitsVehicle(listing: Listing, vehicle: Vehicle): VehicleFit {
  const need = listingNeed(listing);
  const states = (key: keyof SpaceMeasures): boolean => typeof vehicle[key] === 'number';
  const needsMeasurements =
    (need.floorM2 !== null && !states('floorM2')) ||
    (need.loadingMetres !== null && !states('loadingMetres')) ||
    (need.volumeM3 !== null && !states('volumeM3')) ||
    listing.kg === null ||
    (listing.categories.includes('pallets') && listing.pallets === null);
  const fits =
    listing.kind === 'cargo' &&
    listing.mode === 'road' &&
    vehicle.status === 'available' &&
    (listing.vehicleType === undefined || listing.vehicleType === vehicle.type) &&
    roadRequirementsMet(listing.roadRequirements, vehicle.roadRequirements) &&
    spaceFits(need, vehicle) &&
    listing.categories.every((category) => vehicle.cargo.includes(category)) &&
    vehicle.customs.includes(listing.customs) &&
    (listing.kg === null || listing.kg <= vehicle.payloadKg) &&
    (listing.pallets === null ||
      (vehicle.palletSpaces !== null && listing.pallets <= vehicle.palletSpaces));
  return { fits, needsMeasurements };
}
