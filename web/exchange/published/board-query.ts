/**
 * The published board's backend query: the board's filter values, word search, "only my
 * listings", kind of offer and company areas turned into one read of the exchange relations, a
 * page of 20 rows at a time. The filters mean exactly what the in-page matching means; the
 * backend's search columns hold the same folded texts, classes and measures the page uses.
 */
import type { BackendClient } from '../../shell/backend';
import type { CompanyAreas } from '../../account/member-profile';
// The board's filter and folding modules themselves (not its components): the backend
// contract tests run this module in Node.
import {
  LIMIT_COLUMNS,
  dateRangeValid,
  limitValid,
  temperatureRangeValid,
  type BoardFilters,
} from '../board/filters';
import { normalizePostalPrefix, searchWords } from '../board/folding';
import type { PublishedListingRow } from './types';

export const PAGE_SIZE = 20;
/** A board request still running after this long is aborted. */
export const BOARD_REQUEST_MS = 12_000;

/** The kind of offer shown: all, standing services only or spot listings only. */
export type ServiceFilter = '' | 'standing' | 'spot';

export const BOARD_ROW_COLUMNS = [
  'id',
  'created_at',
  'org_id',
  'advertiser',
  'advertiser_country',
  'advertiser_account_type',
  'kind',
  'title',
  'origin_city',
  'destination_city',
  'status',
  'version',
  'public_details',
  'standing',
  'service_expires_at',
  'service_confirmed_at',
  'service_paused',
  'service_basis',
  'service_pricing',
  'service_source_id',
] as const;

export interface BoardQueryInput {
  orgId: string;
  query: string;
  filters: BoardFilters;
  mine: boolean;
  serviceFilter: ServiceFilter;
  areas: CompanyAreas;
  /** The company-area switch; the areas never restrict "only my listings". */
  useAreas: boolean;
  /** From 0. */
  page: number;
}

export type BoardCondition =
  | { op: 'is'; column: string; value: null }
  | { op: 'eq' | 'gte' | 'lte' | 'ilike'; column: string; value: string | boolean }
  | { op: 'in'; column: string; value: readonly string[] }
  | { op: 'contains'; column: string; value: unknown }
  /** A group in the REST filter grammar; only built from fixed names and checked numbers. */
  | { op: 'or'; value: string };

export interface BoardOrder {
  column: string;
  ascending: boolean;
  nullsFirst: boolean;
}

export interface BoardQuery {
  relation: 'lq_exchange_rows' | 'lq_exchange_listings';
  columns: string;
  conditions: BoardCondition[];
  order: BoardOrder[];
  /** Inclusive row range: 21 rows, the last only telling that a next page exists. */
  from: number;
  to: number;
}

export interface BoardPage {
  rows: PublishedListingRow[];
  hasNext: boolean;
}

const DETAIL = 'public_details->>';
const FORWARDING = 'public_details->forwarding->>';

/** Public-detail keys compared for equality, by the filter that holds their value. */
const DETAIL_FILTERS = [
  ['mode', `${DETAIL}mode`],
  ['service', `${DETAIL}service`],
  ['customs', `${DETAIL}customs`],
  ['vehicleType', `${DETAIL}vehicleType`],
  ['originCountry', `${DETAIL}originCountry`],
  ['destinationCountry', `${DETAIL}destinationCountry`],
  ['freightShipment', `${FORWARDING}shipment`],
  ['freightScope', `${FORWARDING}scope`],
  ['incoterm', `${FORWARDING}incoterm`],
  ['terminalFrom', `${FORWARDING}originCode`],
  ['terminalTo', `${FORWARDING}destinationCode`],
  ['dangerousGoods', `${FORWARDING}dg`],
] as const satisfies ReadonlyArray<readonly [keyof BoardFilters, string]>;

const COUNTRY_FILTERS: ReadonlySet<keyof BoardFilters> = new Set([
  'originCountry',
  'destinationCountry',
]);

/** A word as a LIKE pattern piece: backslash is the escape, so it and both wildcards are escaped. */
export function escapeLike(word: string): string {
  return word.replace(/[\\%_]/g, (char) => `\\${char}`);
}

function wordConditions(column: string, text: string): BoardCondition[] {
  return searchWords(text).map((word) => ({
    op: 'ilike',
    column,
    value: `%${escapeLike(word)}%`,
  }));
}

function postalCondition(column: string, text: string): BoardCondition[] {
  const prefix = normalizePostalPrefix(text);
  return prefix ? [{ op: 'ilike', column, value: `${escapeLike(prefix)}%` }] : [];
}

function orderOf(sort: BoardFilters['sort']): BoardOrder[] {
  const tail: BoardOrder[] = [
    { column: 'created_at', ascending: false, nullsFirst: false },
    { column: 'id', ascending: true, nullsFirst: false },
  ];
  switch (sort) {
    case 'pickup':
      return [{ column: `${DETAIL}fromDate`, ascending: true, nullsFirst: false }, ...tail];
    case 'latest':
      return [{ column: `${DETAIL}fromDate`, ascending: false, nullsFirst: false }, ...tail];
    case 'service':
      return [{ column: `${DETAIL}service`, ascending: true, nullsFirst: false }, ...tail];
    default:
      return tail;
  }
}

function areaConditions(areas: CompanyAreas): BoardCondition[] {
  const conditions: BoardCondition[] = [];
  if (areas.modes.length > 0) {
    // A multimodal listing that leaves the route to the agent fits every mode.
    conditions.push({
      op: 'or',
      value:
        `${DETAIL}mode.in.(${areas.modes.join(',')}),` +
        `and(${DETAIL}mode.eq.multimodal,${FORWARDING}modeChoice.eq.agent_proposal)`,
    });
  }
  if (areas.scopes.length > 0) {
    conditions.push({ op: 'in', column: `${FORWARDING}scope`, value: areas.scopes });
  }
  return conditions;
}

/**
 * The read for one board page, or null when the filters cannot match anything (a limit or
 * temperature that is not a valid number, a reversed date range): the board is then empty
 * without asking the backend.
 */
export function buildBoardQuery(input: BoardQueryInput): BoardQuery | null {
  const { filters } = input;
  if (!dateRangeValid(filters) || !temperatureRangeValid(filters)) return null;
  if (LIMIT_COLUMNS.some((limit) => !limitValid(filters[limit.filter]))) return null;

  const conditions: BoardCondition[] = [{ op: 'is', column: 'service_source_id', value: null }];
  if (input.serviceFilter !== '') {
    conditions.push({ op: 'eq', column: 'standing', value: input.serviceFilter === 'standing' });
  }
  if (input.useAreas && !input.mine) conditions.push(...areaConditions(input.areas));
  if (filters.kind !== '') conditions.push({ op: 'eq', column: 'kind', value: filters.kind });
  conditions.push(
    ...wordConditions('search_origin', filters.from),
    ...wordConditions('search_destination', filters.to),
    ...wordConditions('search_text', input.query),
    ...postalCondition('search_origin_postal', filters.originPostalCode),
    ...postalCondition('search_destination_postal', filters.destinationPostalCode),
  );
  for (const [key, column] of DETAIL_FILTERS) {
    const value = filters[key];
    if (value === '') continue;
    conditions.push({
      op: 'eq',
      column,
      value: COUNTRY_FILTERS.has(key) ? value.toUpperCase() : value,
    });
  }
  if (filters.cargoGroup !== '') {
    conditions.push({ op: 'contains', column: 'search_groups', value: [filters.cargoGroup] });
  }
  // Limits and temperatures are plain decimal numbers here (checked above), sent as typed.
  for (const { filter, column } of LIMIT_COLUMNS) {
    const limit = filters[filter];
    if (limit === '') continue;
    if (filters.kind === 'capacity') conditions.push({ op: 'gte', column, value: limit });
    else if (filters.kind === 'cargo') conditions.push({ op: 'lte', column, value: limit });
    else {
      // Cargo the searcher can carry, or capacity with at least the space they need.
      conditions.push({
        op: 'or',
        value: `and(kind.eq.cargo,${column}.lte.${limit}),and(kind.eq.capacity,${column}.gte.${limit})`,
      });
    }
  }
  if (filters.equipment !== '') {
    conditions.push({
      op: 'contains',
      column: 'public_details',
      value: { roadRequirements: { equipment: [filters.equipment] } },
    });
  }
  if (filters.temperatureMinC !== '') {
    conditions.push({ op: 'lte', column: 'search_min_c', value: filters.temperatureMinC });
  }
  if (filters.temperatureMaxC !== '') {
    conditions.push({ op: 'gte', column: 'search_max_c', value: filters.temperatureMaxC });
  }
  if (filters.category !== '') {
    conditions.push({
      op: 'contains',
      column: 'public_details',
      value: { categories: [filters.category] },
    });
  }
  if (filters.dateFrom !== '') {
    conditions.push({ op: 'gte', column: 'search_until', value: filters.dateFrom });
  }
  if (filters.dateTo !== '') {
    conditions.push({ op: 'lte', column: 'search_from', value: filters.dateTo });
  }
  conditions.push(
    input.mine
      ? { op: 'eq', column: 'org_id', value: input.orgId }
      : { op: 'eq', column: 'status', value: 'open' },
  );

  const from = input.page * PAGE_SIZE;
  return {
    relation: input.mine ? 'lq_exchange_rows' : 'lq_exchange_listings',
    columns: BOARD_ROW_COLUMNS.join(','),
    conditions,
    order: orderOf(filters.sort),
    from,
    to: from + PAGE_SIZE,
  };
}

/** Reads one page; the backend's error is thrown unchanged, an abort as the client reports it. */
export async function fetchBoardPage(
  client: BackendClient,
  query: BoardQuery,
  signal?: AbortSignal,
): Promise<BoardPage> {
  let request = client.from(query.relation).select(query.columns);
  for (const condition of query.conditions) {
    switch (condition.op) {
      case 'is':
        request = request.is(condition.column, null);
        break;
      case 'eq':
        request = request.eq(condition.column, condition.value);
        break;
      case 'gte':
        request = request.gte(condition.column, condition.value);
        break;
      case 'lte':
        request = request.lte(condition.column, condition.value);
        break;
      case 'ilike':
        request = request.ilike(condition.column, String(condition.value));
        break;
      case 'in':
        request = request.in(condition.column, condition.value);
        break;
      case 'contains':
        request = request.contains(
          condition.column,
          condition.value as Record<string, unknown> | readonly unknown[],
        );
        break;
      case 'or':
        request = request.or(condition.value);
        break;
    }
  }
  let ordered = request;
  for (const order of query.order) {
    ordered = ordered.order(order.column, {
      ascending: order.ascending,
      nullsFirst: order.nullsFirst,
    });
  }
  let ranged = ordered.range(query.from, query.to);
  if (signal) ranged = ranged.abortSignal(signal);
  const { data, error } = await ranged;
  if (error) throw error;
  const rows = (data ?? []) as unknown as PublishedListingRow[];
  return { rows: rows.slice(0, PAGE_SIZE), hasNext: rows.length > PAGE_SIZE };
}
