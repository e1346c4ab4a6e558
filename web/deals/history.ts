/**
 * Reading a conversation's messages page by page: the newest page first, then what is newer than
 * the newest held row, or older than the oldest, always by (`created_at`, `id`) compared as
 * texts. Rows with the same `created_at` as the cursor are read by `id`, so none at a page edge
 * is lost or read twice.
 */
import { CLOUD_NOT_CONNECTED, type BackendClient } from '../shell/backend';

export const MESSAGE_PAGE_SIZE = 100;
/** How long a read may take when its caller gives no signal of its own. */
export const MESSAGE_READ_TIMEOUT_MS = 20_000;

export interface MessageRow {
  id: string;
  sender_id: string;
  body: string;
  created_at: string;
}

export type PageDirection = 'newer' | 'older';

const COLUMNS = 'id,sender_id,body,created_at';

function textOrder(a: string, b: string): number {
  return a < b ? -1 : a > b ? 1 : 0;
}

/** The order of a conversation: `created_at`, then `id`, both as texts. */
export function compareMessages(a: MessageRow, b: MessageRow): number {
  return textOrder(a.created_at, b.created_at) || textOrder(a.id, b.id);
}

/** Both lists as one, one row per `id` (the later list's row wins), in conversation order. */
export function mergeMessages(
  earlier: readonly MessageRow[],
  later: readonly MessageRow[],
): MessageRow[] {
  const byId = new Map<string, MessageRow>();
  for (const row of earlier) byId.set(row.id, row);
  for (const row of later) byId.set(row.id, row);
  return [...byId.values()].sort(compareMessages);
}

export interface MessageSource {
  client: BackendClient | null;
  relation: string;
  keyColumn: string;
  id: string;
}

type Filter = (query: FilterQuery) => FilterQuery;

interface FilterQuery {
  eq(column: string, value: unknown): FilterQuery;
  gt(column: string, value: unknown): FilterQuery;
  lt(column: string, value: unknown): FilterQuery;
  order(column: string, options: { ascending: boolean }): FilterQuery;
  limit(count: number): FilterQuery;
  abortSignal(signal: AbortSignal): FilterQuery;
  then: PromiseLike<{ data: unknown; error: unknown }>['then'];
}

async function runQuery(
  source: MessageSource,
  ascending: boolean,
  signal: AbortSignal,
  filter: Filter,
): Promise<MessageRow[]> {
  if (!source.client) throw new Error(CLOUD_NOT_CONNECTED);
  const base = source.client
    .from(source.relation)
    .select(COLUMNS)
    .eq(source.keyColumn, source.id) as unknown as FilterQuery;
  const query = filter(base)
    .order('created_at', { ascending })
    .order('id', { ascending })
    .limit(MESSAGE_PAGE_SIZE)
    .abortSignal(signal);
  const { data, error } = await query;
  if (error) throw error;
  return (data ?? []) as MessageRow[];
}

/**
 * One page of a conversation: without a cursor the newest page; with one, the rows after it
 * (`newer`, the first 100) or before it (`older`, the last 100). Rows come oldest first.
 */
export async function readMessagePage(
  source: MessageSource,
  cursor: MessageRow | null,
  direction: PageDirection,
  signal: AbortSignal = AbortSignal.timeout(MESSAGE_READ_TIMEOUT_MS),
): Promise<MessageRow[]> {
  if (!cursor) {
    const newestFirst = await runQuery(source, false, signal, (query) => query);
    return mergeMessages([], newestFirst);
  }
  const newer = direction === 'newer';
  const [beyond, tied] = await Promise.all([
    runQuery(source, newer, signal, (query) =>
      newer ? query.gt('created_at', cursor.created_at) : query.lt('created_at', cursor.created_at),
    ),
    runQuery(source, newer, signal, (query) => {
      const same = query.eq('created_at', cursor.created_at);
      return newer ? same.gt('id', cursor.id) : same.lt('id', cursor.id);
    }),
  ]);
  const merged = mergeMessages(beyond, tied);
  return newer ? merged.slice(0, MESSAGE_PAGE_SIZE) : merged.slice(-MESSAGE_PAGE_SIZE);
}
