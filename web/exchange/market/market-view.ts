/**
 * What the local exchange shows, worked out from the workspace document and the page's view
 * state: which drafts a tab lists and in which order, what state an offer is in, which offers are
 * current and which are history. No rendering here, so the rules can be checked on their own.
 */
import {
  cargoFitsVehicle,
  instantTime,
  openOffers,
  type Agreement,
  type Listing,
  type ListingKind,
  type Market,
  type Offer,
  type Vehicle,
} from '../../domain';
import {
  EMPTY_FILTERS,
  compareListings,
  listingMatchesFilters,
  type BoardFilters,
  type BoardSort,
} from '../board';

/** The board's filter values plus the exchange's own: pickup day, matched vehicle and status. */
export interface MarketFilters extends BoardFilters {
  /** A pickup day (YYYY-MM-DD) the draft's period must contain, or empty. */
  day: string;
  /** The id of the workspace vehicle cargo drafts must fit, or empty. */
  vehicle: string;
  /** Lists archived drafts instead of active ones. */
  archived: boolean;
}

export type MarketFilterKey = Exclude<keyof MarketFilters, 'archived'>;

export const INITIAL_MARKET_FILTERS: Readonly<MarketFilters> = Object.freeze({
  ...EMPTY_FILTERS,
  day: '',
  vehicle: '',
  archived: false,
});

/** How often the offers' expiry tags are re-evaluated while the page is open. */
export const EXPIRY_CLOCK_MS = 30_000;
/** Drafts on one page of the list. */
export const LISTING_PAGE_SIZE = 20;
/** Offers and agreement drafts on one page of the detail view. */
export const DETAIL_PAGE_SIZE = 10;

/** The board's part of the exchange's filter values. */
export function boardFilters(filters: MarketFilters): BoardFilters {
  const board: Record<string, unknown> = {};
  for (const key of Object.keys(EMPTY_FILTERS)) {
    board[key] = filters[key as keyof BoardFilters];
  }
  return board as unknown as BoardFilters;
}

/** How many filter values differ from their initial value; the sort is not a filter. */
export function countSetFilters(filters: MarketFilters): number {
  let count = 0;
  for (const key of Object.keys(INITIAL_MARKET_FILTERS) as (keyof MarketFilters)[]) {
    if (key !== 'sort' && filters[key] !== INITIAL_MARKET_FILTERS[key]) count += 1;
  }
  return count;
}

function boardAtStart(filters: MarketFilters): boolean {
  return (Object.keys(EMPTY_FILTERS) as (keyof BoardFilters)[]).every(
    (key) => filters[key] === EMPTY_FILTERS[key],
  );
}

/**
 * The drafts of `kind` that the filters let through, in the order of the chosen sort: the status
 * must match, the board's matching applies once any board filter is set, a pickup day must lie in
 * the draft's period, and on the cargo tab a chosen vehicle must be able to carry the draft.
 */
export function selectDrafts(
  listings: readonly Listing[],
  kind: ListingKind,
  filters: MarketFilters,
  vehicles: readonly Vehicle[],
): Listing[] {
  const board = boardAtStart(filters) ? null : boardFilters(filters);
  const vehicle =
    kind === 'cargo' && filters.vehicle !== ''
      ? vehicles.find((entry) => entry.id === filters.vehicle)
      : undefined;
  return listings
    .filter(
      (listing) =>
        listing.kind === kind &&
        listing.archived === filters.archived &&
        (board === null || listingMatchesFilters(board, listing)) &&
        (filters.day === '' ||
          (listing.fromDate <= filters.day && filters.day <= listing.untilDate)) &&
        (vehicle === undefined || cargoFitsVehicle(listing, vehicle).fits),
    )
    .sort((a, b) => compareListings(a, b, filters.sort));
}

function dayTime(day: string): number {
  const time = Date.parse(`${day}T00:00:00Z`);
  return Number.isNaN(time) ? 0 : time;
}

/**
 * The rank of a draft in the paged list (ascending), given its position in the sorted drafts:
 * the start date for `pickup`, the negated start date for `latest`, the position for `service`
 * and the negated creation time for `newest`. Equal ranks keep the sorted order.
 */
export function draftRank(listing: Listing, position: number, sort: BoardSort): number {
  switch (sort) {
    case 'pickup':
      return dayTime(listing.fromDate);
    case 'latest':
      return -dayTime(listing.fromDate);
    case 'service':
      return position;
    default:
      return -instantTime(listing.createdAt);
  }
}

/** Drafts per kind that are not archived, for the tab counts. */
export function activeCounts(listings: readonly Listing[]): Record<ListingKind, number> {
  const counts: Record<ListingKind, number> = { cargo: 0, capacity: 0 };
  for (const listing of listings) if (!listing.archived) counts[listing.kind] += 1;
  return counts;
}

/** An offer's state tag: past its validity, made for another listing version, or a draft. */
export type OfferTag = 'expired' | 'changed' | 'draft';

export function offerTag(offer: Offer, listing: Listing, now: number): OfferTag {
  if (instantTime(offer.validUntil) <= now) return 'expired';
  if (offer.listingVersion !== listing.version) return 'changed';
  return 'draft';
}

/** Why an offer cannot become an agreement draft now, or null when it can. */
export type AgreementBlock = 'busy' | 'archived' | OfferTag | 'prepared';

export function agreementBlock(
  offer: Offer,
  listing: Listing,
  agreements: readonly Agreement[],
  now: number,
  busy: boolean,
): Exclude<AgreementBlock, 'draft'> | null {
  if (agreements.some((agreement) => agreement.offerId === offer.id)) return 'prepared';
  if (busy) return 'busy';
  if (listing.archived) return 'archived';
  const tag = offerTag(offer, listing, now);
  return tag === 'draft' ? null : tag;
}

export interface ListingOffers {
  /** The newest version of each offer chain, newest first. */
  current: Offer[];
  /** Versions that a newer one replaced, newest first. */
  history: Offer[];
}

function newestFirst<T extends { createdAt: string }>(items: T[]): T[] {
  return items.sort((a, b) => instantTime(b.createdAt) - instantTime(a.createdAt));
}

export function listingOffers(market: Market, listingId: string): ListingOffers {
  const current = openOffers(market, listingId);
  const open = new Set(current.map((offer) => offer.id));
  const history = market.offers.filter(
    (offer) => offer.listingId === listingId && !open.has(offer.id),
  );
  return { current: newestFirst([...current]), history: newestFirst(history) };
}

/** The listing's agreement drafts, newest first. */
export function listingAgreements(market: Market, listingId: string): Agreement[] {
  return newestFirst(market.agreements.filter((agreement) => agreement.listingId === listingId));
}

/** The download name of an agreement draft. */
export function agreementFileName(agreement: Pick<Agreement, 'id'>): string {
  return `lornavi-draft-${agreement.id}.txt`;
}
