/** The deals area's reads and writes of a thread, each throwing the backend's error unchanged. */
import { CLOUD_NOT_CONNECTED, type BackendClient } from '../shell/backend';
import type { AgreementRow, BidRow, BidTerms } from './deal-rules';

/** How many bids of a thread are read, newest first. */
export const BID_LIMIT = 50;
export const AGREEMENT_COLUMNS = 'id,bid_id,created_at,snapshot';

export function connected(client: BackendClient | null): BackendClient {
  if (!client) throw new Error(CLOUD_NOT_CONNECTED);
  return client;
}

export async function callFunction<T = unknown>(
  client: BackendClient | null,
  name: string,
  args: Record<string, unknown>,
): Promise<T> {
  const { data, error } = await connected(client).rpc(name, args);
  if (error) throw error;
  return data as T;
}

export async function readBids(client: BackendClient | null, threadId: string): Promise<BidRow[]> {
  const { data, error } = await connected(client)
    .from('lq_bids')
    .select('*')
    .eq('thread_id', threadId)
    .order('version', { ascending: false })
    .limit(BID_LIMIT);
  if (error) throw error;
  return (data ?? []) as BidRow[];
}

/** One bid by its id: the accepted bid of a thread whose bids run past the ones read. */
export async function readBid(
  client: BackendClient | null,
  threadId: string,
  bidId: string,
): Promise<BidRow | null> {
  const { data, error } = await connected(client)
    .from('lq_bids')
    .select('*')
    .eq('thread_id', threadId)
    .eq('id', bidId)
    .maybeSingle();
  if (error) throw error;
  return (data ?? null) as BidRow | null;
}

export async function readAgreement(
  client: BackendClient | null,
  threadId: string,
): Promise<AgreementRow | null> {
  const { data, error } = await connected(client)
    .from('lq_agreements')
    .select(AGREEMENT_COLUMNS)
    .eq('thread_id', threadId)
    .maybeSingle();
  if (error) throw error;
  return (data ?? null) as AgreementRow | null;
}

export interface BidSubmission {
  threadId: string;
  previousId: string | null;
  amountMinor: number;
  currency: string;
  terms: BidTerms;
  validUntil: string;
}

export function submitBid(client: BackendClient | null, bid: BidSubmission): Promise<unknown> {
  return callFunction(client, 'lq_submit_bid', {
    p_thread: bid.threadId,
    p_previous: bid.previousId,
    p_amount: bid.amountMinor,
    p_currency: bid.currency,
    p_terms: bid.terms,
    p_valid_until: bid.validUntil,
  });
}
