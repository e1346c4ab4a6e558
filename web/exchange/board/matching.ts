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
  const known = folded.get(listing);
  if (known !== undefined && known.extraText === extraText) return known.text;
  const entry = known ?? foldedOf(listing);
  entry.text = foldSearchText(listingSearchText(listing, extraText));
  entry.extraText = extraText;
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

const FRACTION = /\.(\d+)/;

/**
 * Creation time in microseconds, as precise as the backend orders it; an unreadable time counts
 * as the oldest.
 */
function createdTime(listing: BoardListing): number {
  const entry = foldedOf(listing);
  if (entry.created === undefined) {
    const text = listing.createdAt;
    const time = Date.parse(text);
    if (Number.isNaN(time)) entry.created = Number.NEGATIVE_INFINITY;
    else {
      // Date.parse keeps milliseconds; the backend's timestamps carry microseconds.
      const fraction = FRACTION.exec(text)?.[1] ?? '';
      const micros = fraction.length > 3 ? Number(fraction.slice(3, 6).padEnd(3, '0')) : 0;
      entry.created = time * 1000 + micros;
    }
  }
  return entry.created;
}

type Check = (listing: BoardListing, extraText: string) => boolean;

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

/** Steps 1 and 2: a reversed period, then the quick cargo class and the space limits. */
function spaceChecks(filters: BoardFilters, checks: Check[]): boolean {
  if (!dateRangeValid(filters)) return false;
  const group = filters.cargoGroup;
  if (group !== '') {
    checks.push((listing) =>
      (spaceClasses(listing.kind, listing.service, listing.categories) as string[]).includes(group),
    );
  }
  for (const limit of LIMIT_COLUMNS) {
    const text = filters[limit.filter];
    if (text === '') continue;
    if (!limitValid(text)) return false;
    const bound = limitValue(text);
    checks.push((listing) => {
      const value = limitListingValue(listing, limit);
      if (typeof value !== 'number' || !Number.isFinite(value)) return false;
      return listing.kind === 'capacity' ? value >= bound : value <= bound;
    });
  }
  return true;
}

/** Step 5: the temperature range the listing states must cover the searched one. */
function temperatureChecks(filters: BoardFilters, checks: Check[]): boolean {
  const { temperatureMinC: min, temperatureMaxC: max } = filters;
  if (min === '' && max === '') return true;
  if (!temperatureRangeValid(filters)) return false;
  if (min !== '') {
    const bound = Number(min);
    checks.push((listing) => {
      const stated = listing.roadRequirements?.minC;
      return typeof stated === 'number' && stated <= bound;
    });
  }
  if (max !== '') {
    const bound = Number(max);
    checks.push((listing) => {
      const stated = listing.roadRequirements?.maxC;
      return typeof stated === 'number' && stated >= bound;
    });
  }
  return true;
}

const EQUAL_FILTERS = ['kind', 'mode', 'service', 'customs'] as const;

/** Step 6: plain choices. */
function choiceChecks(filters: BoardFilters, checks: Check[]): void {
  for (const key of EQUAL_FILTERS) {
    const wanted = filters[key];
    if (wanted !== '') checks.push((listing) => listing[key] === wanted);
  }
  const vehicleType = filters.vehicleType;
  if (vehicleType !== '') checks.push((listing) => (listing.vehicleType ?? '') === vehicleType);
  const category = filters.category;
  if (category !== '') {
    checks.push((listing) => (listing.categories as readonly string[]).includes(category));
  }
}

/** Step 7: the listing's period overlaps the searched one; standing services have none. */
function periodChecks(filters: BoardFilters, checks: Check[]): void {
  const { dateFrom, dateTo } = filters;
  if (dateFrom !== '') {
    checks.push((listing) => Boolean(listing.standing) || listing.untilDate >= dateFrom);
  }
  if (dateTo !== '') {
    checks.push((listing) => Boolean(listing.standing) || listing.fromDate <= dateTo);
  }
}

/** Step 8 for one end: words in the place, its country, and the beginning of its postal code. */
function placeChecks(
  end: 'origin' | 'destination',
  search: string,
  country: string,
  postalCode: string,
  checks: Check[],
): void {
  const words = searchWords(search);
  if (words.length > 0) checks.push((listing) => containsWords(foldedPlace(listing, end), words));
  if (country !== '') {
    const wanted = country.toUpperCase();
    checks.push((listing) => listing[end].country.toUpperCase() === wanted);
  }
  const prefix = normalizePostalPrefix(postalCode);
  if (prefix !== '') checks.push((listing) => foldedPostal(listing, end).startsWith(prefix));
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
 * The checks of a filter set and query in the order they run, or null when the set matches
 * nothing (a reversed period, an invalid limit or temperature).
 */
function compile(filters: BoardFilters, query: string): Check[] | null {
  const checks: Check[] = [];
  // 1, 2. Period, quick cargo class, space limits.
  if (!spaceChecks(filters, checks)) return null;
  // 3. Words of the search.
  const words = searchWords(query);
  if (words.length > 0) {
    checks.push((listing, extraText) => containsWords(foldedSearchText(listing, extraText), words));
  }
  // 4. Equipment.
  const equipment = filters.equipment;
  if (equipment !== '') {
    checks.push((listing) => listing.roadRequirements?.equipment.includes(equipment) === true);
  }
  // 5. Temperature range.
  if (!temperatureChecks(filters, checks)) return null;
  // 6. Plain choices.
  choiceChecks(filters, checks);
  // 7. Period overlap.
  periodChecks(filters, checks);
  // 8. Origin and destination.
  placeChecks('origin', filters.from, filters.originCountry, filters.originPostalCode, checks);
  placeChecks(
    'destination',
    filters.to,
    filters.destinationCountry,
    filters.destinationPostalCode,
    checks,
  );
  // 9. Forwarding values.
  for (const [filter, field] of FORWARDING_FILTERS) {
    const wanted = filters[filter];
    if (wanted !== '') checks.push((listing) => listing.forwarding?.[field] === wanted);
  }
  return checks;
}

/*
 * A keystroke runs the matching over every listing with the same filters and query, so their
 * checks are built once and kept until either changes.
 */
let compiledFor: { filters: BoardFilters; query: string; checks: Check[] | null } | null = null;

function checksFor(filters: BoardFilters, query: string): Check[] | null {
  if (compiledFor?.filters !== filters || compiledFor.query !== query) {
    compiledFor = { filters, query, checks: compile(filters, query) };
  }
  return compiledFor.checks;
}

/**
 * True when the listing passes every set filter and contains every word of the query (in its
 * search text with `extraText`). The rules run in a fixed order; an invalid limit or temperature
 * or a reversed period matches nothing.
 */
export function listingMatchesFilters(
  filters: BoardFilters,
  listing: BoardListing,
  query = '',
  extraText = '',
): boolean {
  const checks = checksFor(filters, query);
  if (checks === null) return false;
  for (let index = 0; index < checks.length; index += 1) {
    if (!(checks[index] as Check)(listing, extraText)) return false;
  }
  return true;
}

/** Newest first; equal and unreadable times compare equal. */
function compareTimes(left: number, right: number): number {
  return left < right ? 1 : left > right ? -1 : 0;
}

function compareIds(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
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
  return compareTimes(createdTime(a), createdTime(b)) || compareIds(a.id, b.id);
}

/**
 * The listings in the order of `compareListings`, as a new list. Each listing's keys are read
 * once instead of at every comparison, which is what makes reordering a large page quick.
 */
export function sortListings<T extends BoardListing>(listings: readonly T[], sort: BoardSort): T[] {
  const count = listings.length;
  const created = new Float64Array(count);
  const primary: string[] = sort === 'newest' ? [] : new Array<string>(count);
  const positions = new Array<number>(count);
  for (let index = 0; index < count; index += 1) {
    const listing = listings[index] as T;
    created[index] = createdTime(listing);
    positions[index] = index;
    if (sort === 'service') primary[index] = listing.service;
    else if (sort !== 'newest') primary[index] = listing.fromDate;
  }
  const byTime = (a: number, b: number) =>
    compareTimes(created[a] as number, created[b] as number) ||
    compareIds((listings[a] as T).id, (listings[b] as T).id);
  if (sort === 'newest') positions.sort(byTime);
  else {
    const direction = sort === 'latest' ? -1 : 1;
    positions.sort(
      (a, b) =>
        compareMissingLast(primary[a] as string, primary[b] as string, direction) || byTime(a, b),
    );
  }
  const sorted = new Array<T>(count);
  for (let index = 0; index < count; index += 1) {
    sorted[index] = listings[positions[index] as number] as T;
  }
  return sorted;
}
