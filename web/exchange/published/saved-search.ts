/**
 * A saved search as the backend stores it for a user: the complete board filters, the word
 * search, "only my listings", the company-area switch and the kind of offer. One stored state
 * that fails these rules makes the whole list unusable, so nothing is saved that fails them.
 */
import { ROAD_EQUIPMENT } from '../../domain';
import {
  BOARD_FILTER_KEYS,
  EMPTY_FILTERS,
  LIMIT_COLUMNS,
  dateRangeValid,
  limitValid,
  temperatureRangeValid,
  type BoardFilters,
} from '../board/filters';
import type { ServiceFilter } from './board-query';

export interface SavedSearchState {
  version: 1;
  filters: BoardFilters;
  query: string;
  mine: boolean;
  myAreas: boolean;
  serviceFilter: ServiceFilter;
}

export const MAX_SAVED_SEARCHES = 20;
export const MAX_SEARCH_TEXT = 160;
export const MAX_SEARCH_NAME = 60;

const STATE_KEYS: ReadonlySet<string> = new Set([
  'version',
  'filters',
  'query',
  'mine',
  'myAreas',
  'serviceFilter',
]);
const SERVICE_FILTERS: readonly string[] = ['', 'standing', 'spot'];
const SORTS: readonly string[] = ['newest', 'pickup', 'latest', 'service'];
const DATE = /^(\d{4})-(\d{2})-(\d{2})$/;

function invalid(): never {
  throw new Error('invalid_search');
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const prototype = Object.getPrototypeOf(value) as unknown;
  return prototype === Object.prototype || prototype === null;
}

/** A calendar day that exists, in the years 0001 to 9999. */
function dayExists(text: string): boolean {
  const parts = DATE.exec(text);
  if (!parts) return false;
  const [year, month, day] = parts.slice(1).map(Number) as [number, number, number];
  if (year === 0 || month < 1 || month > 12 || day < 1) return false;
  const date = new Date(0);
  date.setUTCFullYear(year, month - 1, day);
  return date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

function readFilters(value: unknown): BoardFilters {
  if (!isPlainObject(value)) invalid();
  const filters: Record<string, string> = { ...EMPTY_FILTERS };
  const known: ReadonlySet<string> = new Set(BOARD_FILTER_KEYS);
  for (const [key, text] of Object.entries(value)) {
    if (!known.has(key) || typeof text !== 'string' || text.length > MAX_SEARCH_TEXT) invalid();
    filters[key] = text;
  }
  const result = filters as unknown as BoardFilters;
  if (!SORTS.includes(result.sort)) invalid();
  for (const key of ['dateFrom', 'dateTo'] as const) {
    if (result[key] !== '' && !dayExists(result[key])) invalid();
  }
  if (!dateRangeValid(result)) invalid();
  // The board's own rules: plain decimals, limits in (0, 1,000,000], -100 to 100 degrees.
  if (LIMIT_COLUMNS.some((limit) => !limitValid(result[limit.filter]))) invalid();
  if (!temperatureRangeValid(result)) invalid();
  if (
    result.equipment !== '' &&
    !(ROAD_EQUIPMENT as readonly string[]).includes(result.equipment)
  ) {
    invalid();
  }
  return result;
}

/**
 * The complete state of a saved search with its keys in a fixed order, missing filters as
 * empty; throws `invalid_search` for anything the board could not apply as it was saved.
 */
export function normalizeSavedSearch(value: unknown): SavedSearchState {
  if (!isPlainObject(value)) invalid();
  if (Object.keys(value).some((key) => !STATE_KEYS.has(key))) invalid();
  const { version, filters, query, mine, myAreas, serviceFilter } = value;
  if (version !== 1) invalid();
  if (typeof query !== 'string' || query.length > MAX_SEARCH_TEXT) invalid();
  if (typeof mine !== 'boolean' || typeof myAreas !== 'boolean') invalid();
  if (typeof serviceFilter !== 'string' || !SERVICE_FILTERS.includes(serviceFilter)) invalid();
  return {
    version: 1,
    filters: readFilters(filters),
    query,
    mine,
    myAreas,
    serviceFilter: serviceFilter as ServiceFilter,
  };
}
