/**
 * The exchange board's filter values. They mean the same thing wherever a board is filtered: in
 * the page (local drafts, the demo exchange) and in the published exchange's backend query, so
 * the checks of a single value live here for both.
 */
import type { SpaceMeasure } from '../../domain/space';

/** Orders of the board: newest first (default), by pickup date either way, or by service key. */
export const BOARD_SORTS = ['newest', 'pickup', 'latest', 'service'] as const;
export type BoardSort = (typeof BOARD_SORTS)[number];

/** Every filter key, `sort` last. */
export const BOARD_FILTER_KEYS = [
  'cargoGroup',
  'limitKg',
  'limitPallets',
  'limitM3',
  'limitM2',
  'limitLdm',
  'equipment',
  'temperatureMinC',
  'temperatureMaxC',
  'from',
  'to',
  'originPostalCode',
  'destinationPostalCode',
  'originCountry',
  'destinationCountry',
  'kind',
  'mode',
  'service',
  'category',
  'customs',
  'vehicleType',
  'dateFrom',
  'dateTo',
  'freightShipment',
  'freightScope',
  'incoterm',
  'terminalFrom',
  'terminalTo',
  'dangerousGoods',
  'sort',
] as const;
export type BoardFilterKey = (typeof BOARD_FILTER_KEYS)[number];

/** Filter values as typed; the empty text means "not set". */
export type BoardFilters = Readonly<Record<Exclude<BoardFilterKey, 'sort'>, string>> & {
  readonly sort: BoardSort;
};

export const EMPTY_FILTERS: BoardFilters = Object.freeze({
  ...(Object.fromEntries(BOARD_FILTER_KEYS.map((key) => [key, ''])) as Record<
    BoardFilterKey,
    string
  >),
  sort: 'newest',
});

export function isBoardSort(value: unknown): value is BoardSort {
  return typeof value === 'string' && (BOARD_SORTS as readonly string[]).includes(value);
}

/** The filters with one value replaced; an unknown sort falls back to `newest`. */
export function withFilter(
  filters: BoardFilters,
  key: BoardFilterKey,
  value: string,
): BoardFilters {
  if (key === 'sort') return { ...filters, sort: isBoardSort(value) ? value : 'newest' };
  return { ...filters, [key]: value };
}

/** How many values other than `sort` are set. */
export function activeFilterCount(filters: BoardFilters): number {
  let count = 0;
  for (const key of BOARD_FILTER_KEYS) if (key !== 'sort' && filters[key] !== '') count += 1;
  return count;
}

export type LimitFilterKey = 'limitKg' | 'limitPallets' | 'limitM3' | 'limitM2' | 'limitLdm';

export interface LimitColumn {
  filter: LimitFilterKey;
  /** Where a listing keeps the value: its own field, or a measure of its load space. */
  listing: 'kg' | 'pallets' | 'volumeM3' | `space.${Exclude<SpaceMeasure, 'volumeM3'>}`;
  /** The board relations' column holding the same value. */
  column: 'search_kg' | 'search_pallets' | 'search_m3' | 'search_m2' | 'search_ldm';
}

/**
 * The space limits. A cargo listing passes a limit when its value is at most the limit (what the
 * searcher can carry), a capacity when it is at least the limit (the space the searcher needs);
 * a listing without the value never passes an active limit.
 */
export const LIMIT_COLUMNS: readonly LimitColumn[] = Object.freeze([
  { filter: 'limitKg', listing: 'kg', column: 'search_kg' },
  { filter: 'limitPallets', listing: 'pallets', column: 'search_pallets' },
  { filter: 'limitM3', listing: 'volumeM3', column: 'search_m3' },
  { filter: 'limitM2', listing: 'space.floorM2', column: 'search_m2' },
  { filter: 'limitLdm', listing: 'space.loadingMetres', column: 'search_ldm' },
] as const);

/** Largest limit a searcher can set. */
export const MAX_LIMIT = 1_000_000;
export const MIN_TEMPERATURE_C = -100;
export const MAX_TEMPERATURE_C = 100;

const LIMIT_PATTERN = /^\d+(?:\.\d+)?$/;
const TEMPERATURE_PATTERN = /^-?\d+(?:\.\d+)?$/;

/**
 * True when a limit is not set or is a plain decimal number in (0, 1,000,000]. Anything else
 * ("abc", "0", "1e3", "-5") makes the board empty rather than silently ignoring the limit.
 */
export function limitValid(text: string): boolean {
  if (text === '') return true;
  if (!LIMIT_PATTERN.test(text)) return false;
  const value = Number(text);
  return value > 0 && value <= MAX_LIMIT;
}

/** The limit as a number; only for a set, valid limit. */
export function limitValue(text: string): number {
  return Number(text);
}

function temperatureValid(text: string): boolean {
  if (text === '') return true;
  if (!TEMPERATURE_PATTERN.test(text)) return false;
  const value = Number(text);
  return value >= MIN_TEMPERATURE_C && value <= MAX_TEMPERATURE_C;
}

/** Each set temperature is a number from -100 to 100, and the minimum is not above the maximum. */
export function temperatureRangeValid(
  filters: Pick<BoardFilters, 'temperatureMinC' | 'temperatureMaxC'>,
): boolean {
  const { temperatureMinC: min, temperatureMaxC: max } = filters;
  if (!temperatureValid(min) || !temperatureValid(max)) return false;
  return min === '' || max === '' || Number(min) <= Number(max);
}

/** False only for a reversed period: both dates set and the start after the end. */
export function dateRangeValid(filters: Pick<BoardFilters, 'dateFrom' | 'dateTo'>): boolean {
  return filters.dateFrom === '' || filters.dateTo === '' || filters.dateFrom <= filters.dateTo;
}
