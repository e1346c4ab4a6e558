/**
 * In-page matching and ordering of listings: local drafts and the demo exchange are filtered
 * here, the published exchange by the backend query with the same meaning of every filter value.
 *
 * A keystroke in the word search runs the matching over every listing of the page, so the folded
 * texts of a listing are computed once per listing object and kept for as long as the object
 * lives: listings are immutable records (a change makes a new object).
 */
import type {
  CargoCategory,
  CustomsOption,
  ListingKind,
  Service,
  TransportMode,
  VehicleType,
} from '../../domain/enums';
import { spaceClasses } from '../../domain/space';
import {
  LIMIT_COLUMNS,
  dateRangeValid,
  limitValid,
  limitValue,
  temperatureRangeValid,
  type BoardFilters,
  type BoardSort,
  type LimitColumn,
} from './filters';
import { containsWords, foldSearchText, normalizePostalPrefix, searchWords } from './folding';
import { synonymsOf } from './synonyms';

export interface BoardPlace {
  place: string;
  country: string;
  postalCode?: string | undefined;
}

/** The forwarding values the board filters on. */
export interface BoardForwarding {
  shipment: string;
  scope: string;
  incoterm: string;
  originCode: string;
  destinationCode: string;
  dg: string;
}

/**
 * What the matching reads of a listing: a local draft (`Listing`) fits as it is; a published
 * listing is its public details with the row's id, creation time, kind, title and places.
 * Private contacts are not part of it, so the word search never finds them.
 */
export interface BoardListing {
  id: string;
  createdAt: string;
  kind: ListingKind;
  title: string;
  origin: BoardPlace;
  destination: BoardPlace;
  description?: string | undefined;
  mode: TransportMode;
  service: Service;
  vehicleType?: VehicleType | '' | undefined;
  categories: readonly CargoCategory[];
  customs: CustomsOption;
  kg: number | null;
  pallets: number | null;
  volumeM3: number | null;
  space?: { floorM2: number | null; loadingMetres: number | null } | null | undefined;
  roadRequirements?:
    { equipment: readonly string[]; minC: number | null; maxC: number | null } | null | undefined;
  forwarding?: BoardForwarding | null | undefined;
  fromDate: string;
  untilDate: string;
  /** A standing service: available on request, outside any period. */
  standing?: boolean | undefined;
}

/** The text the word search looks in, unfolded; empty parts left out. */
export function listingSearchText(listing: BoardListing, extraText = ''): string {
  const parts: (string | undefined)[] = [
    listing.title,
    extraText,
    listing.origin.place,
    listing.origin.country,
    listing.origin.postalCode,
    listing.destination.place,
    listing.destination.country,
    listing.destination.postalCode,
    listing.description,
    synonymsOf(listing.mode),
    synonymsOf(listing.service),
    synonymsOf(listing.vehicleType),
    ...listing.categories.map(synonymsOf),
    listing.mode,
    listing.service,
    listing.vehicleType,
    ...listing.categories,
    listing.forwarding?.originCode,
    listing.forwarding?.destinationCode,
    listing.forwarding?.incoterm,
  ];
  return parts.filter((part): part is string => typeof part === 'string' && part !== '').join(' ');
}

/** The folded text a `from` or `to` filter looks in: the place's name, country and postal code. */
function placeText(place: BoardPlace): string {
  return foldSearchText([place.place, place.country, place.postalCode ?? ''].join(' '));
}

interface FoldedListing {
  extraText: string | undefined;
  text: string;
  origin: string | undefined;
  destination: string | undefined;
  originPostal: string | undefined;
  destinationPostal: string | undefined;
  created: number | undefined;
}

const folded = new WeakMap<BoardListing, FoldedListing>();

function foldedOf(listing: BoardListing): FoldedListing {
  let entry = folded.get(listing);
  if (!entry) {
    entry = {
      extraText: undefined,
      text: '',
      origin: undefined,
      destination: undefined,
      originPostal: undefined,
      destinationPostal: undefined,
      created: undefined,
    };
    folded.set(listing, entry);
  }
  return entry;
}

function foldedSearchText(listing: BoardListing, extraText: string): string {
  const entry = foldedOf(listing);
  if (entry.extraText !== extraText) {
    entry.text = foldSearchText(listingSearchText(listing, extraText));
    entry.extraText = extraText;
  }
  return entry.text;
}

function foldedPlace(listing: BoardListing, end: 'origin' | 'destination'): string {
  const entry = foldedOf(listing);
  return (entry[end] ??= placeText(listing[end]));
}

function foldedPostal(listing: BoardListing, end: 'origin' | 'destination'): string {
  const entry = foldedOf(listing);
  const key = end === 'origin' ? 'originPostal' : 'destinationPostal';
  return (entry[key] ??= normalizePostalPrefix(listing[end].postalCode ?? ''));
}

/** Creation time in ms; an unreadable time counts as the oldest. */
function createdTime(listing: BoardListing): number {
  const entry = foldedOf(listing);
  if (entry.created === undefined) {
    const time = Date.parse(listing.createdAt);
    entry.created = Number.isNaN(time) ? Number.NEGATIVE_INFINITY : time;
  }
  return entry.created;
}

/** The words of the last few distinct texts split, so a keystroke folds its query once. */
function memoWords(): (text: string) => string[] {
  let lastText: string | undefined;
  let lastWords: string[] = [];
  return (text) => {
    if (text !== lastText) {
      lastWords = searchWords(text);
      lastText = text;
    }
    return lastWords;
  };
}

const queryWords = memoWords();
const fromWords = memoWords();
const toWords = memoWords();

function limitListingValue(listing: BoardListing, limit: LimitColumn): number | null | undefined {
  switch (limit.listing) {
    case 'kg':
      return listing.kg;
    case 'pallets':
      return listing.pallets;
    case 'volumeM3':
      return listing.volumeM3;
    case 'space.floorM2':
      return listing.space?.floorM2;
    case 'space.loadingMetres':
      return listing.space?.loadingMetres;
  }
}

function spaceFiltersPass(filters: BoardFilters, listing: BoardListing): boolean {
  const group = filters.cargoGroup;
  if (group !== '') {
    const classes = spaceClasses(listing.kind, listing.service, listing.categories);
    if (!(classes as readonly string[]).includes(group)) return false;
  }
  for (const limit of LIMIT_COLUMNS) {
    const text = filters[limit.filter];
    if (text === '') continue;
    if (!limitValid(text)) return false;
    const value = limitListingValue(listing, limit);
    if (typeof value !== 'number' || !Number.isFinite(value)) return false;
    const bound = limitValue(text);
    if (listing.kind === 'capacity' ? value < bound : value > bound) return false;
  }
  return true;
}

function temperaturePass(filters: BoardFilters, listing: BoardListing): boolean {
  const { temperatureMinC: min, temperatureMaxC: max } = filters;
  if (min === '' && max === '') return true;
  if (!temperatureRangeValid(filters)) return false;
  const stated = listing.roadRequirements;
  if (min !== '' && (typeof stated?.minC !== 'number' || stated.minC > Number(min))) return false;
  if (max !== '' && (typeof stated?.maxC !== 'number' || stated.maxC < Number(max))) return false;
  return true;
}

function placePasses(
  listing: BoardListing,
  end: 'origin' | 'destination',
  words: readonly string[],
  country: string,
  postalPrefix: string,
): boolean {
  if (words.length > 0 && !containsWords(foldedPlace(listing, end), words)) return false;
  if (country !== '' && country.toUpperCase() !== listing[end].country.toUpperCase()) return false;
  if (postalPrefix !== '') {
    const prefix = normalizePostalPrefix(postalPrefix);
    if (prefix !== '' && !foldedPostal(listing, end).startsWith(prefix)) return false;
  }
  return true;
}

const FORWARDING_FILTERS = [
  ['freightShipment', 'shipment'],
  ['freightScope', 'scope'],
  ['incoterm', 'incoterm'],
  ['terminalFrom', 'originCode'],
  ['terminalTo', 'destinationCode'],
  ['dangerousGoods', 'dg'],
] as const satisfies readonly (readonly [keyof BoardFilters, keyof BoardForwarding])[];

/**
 * True when the listing passes every set filter and contains every word of the query. The checks
 * run in a fixed order, cheapest and most selective first; an invalid limit or temperature or a
 * reversed period matches nothing.
 */
export function listingMatchesFilters(
  filters: BoardFilters,
  listing: BoardListing,
  query = '',
  extraText = '',
): boolean {
  // 1. A reversed period.
  if (!dateRangeValid(filters)) return false;
  // 2. Quick cargo class and space limits.
  if (!spaceFiltersPass(filters, listing)) return false;
  // 3. Words of the search.
  const words = queryWords(query);
  if (words.length > 0 && !containsWords(foldedSearchText(listing, extraText), words)) {
    return false;
  }
  // 4. Equipment.
  if (
    filters.equipment !== '' &&
    !listing.roadRequirements?.equipment.includes(filters.equipment)
  ) {
    return false;
  }
  // 5. Temperature range.
  if (!temperaturePass(filters, listing)) return false;
  // 6. Plain choices.
  if (filters.kind !== '' && filters.kind !== listing.kind) return false;
  if (filters.mode !== '' && filters.mode !== listing.mode) return false;
  if (filters.service !== '' && filters.service !== listing.service) return false;
  if (filters.customs !== '' && filters.customs !== listing.customs) return false;
  if (filters.vehicleType !== '' && filters.vehicleType !== (listing.vehicleType ?? '')) {
    return false;
  }
  if (
    filters.category !== '' &&
    !(listing.categories as readonly string[]).includes(filters.category)
  ) {
    return false;
  }
  // 7. Overlap of the listing's period with the searched one; standing services have none.
  if (!listing.standing) {
    if (filters.dateFrom !== '' && listing.untilDate < filters.dateFrom) return false;
    if (filters.dateTo !== '' && listing.fromDate > filters.dateTo) return false;
  }
  // 8. Origin and destination.
  if (
    !placePasses(
      listing,
      'origin',
      fromWords(filters.from),
      filters.originCountry,
      filters.originPostalCode,
    ) ||
    !placePasses(
      listing,
      'destination',
      toWords(filters.to),
      filters.destinationCountry,
      filters.destinationPostalCode,
    )
  ) {
    return false;
  }
  // 9. Forwarding values.
  for (const [filter, field] of FORWARDING_FILTERS) {
    const wanted = filters[filter];
    if (wanted !== '' && listing.forwarding?.[field] !== wanted) return false;
  }
  return true;
}

/** Missing (empty) values sort after every present one, in either direction. */
function compareMissingLast(a: string, b: string, direction: 1 | -1): number {
  if (a === b) return 0;
  if (a === '') return 1;
  if (b === '') return -1;
  return a < b ? -direction : direction;
}

/**
 * The board's order: by service key, or by pickup date ascending (`pickup`) or descending
 * (`latest`), missing values last; then, and for `newest` alone, newest first; then by id.
 */
export function compareListings(a: BoardListing, b: BoardListing, sort: BoardSort): number {
  let order = 0;
  if (sort === 'service') order = compareMissingLast(a.service, b.service, 1);
  else if (sort === 'pickup') order = compareMissingLast(a.fromDate, b.fromDate, 1);
  else if (sort === 'latest') order = compareMissingLast(a.fromDate, b.fromDate, -1);
  if (order !== 0) return order;
  const created = createdTime(b) - createdTime(a);
  if (created > 0) return 1;
  if (created < 0) return -1;
  return a.id < b.id ? -1 : a.id > b.id ? 1 : 0;
}
