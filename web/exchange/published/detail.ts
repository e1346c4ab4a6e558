/**
 * Reading one published listing for its detail: the row (public columns only: the private
 * details stay with the owner and, later, the booking's participants), the advertiser's
 * verification score and the listing's photos.
 */
import type { ListingPhoto } from '../../domain';
import { CLOUD_NOT_CONNECTED, type BackendClient } from '../../shell/backend';
import type { PublishedListingRow } from './types';

export const LISTING_COLUMNS =
  'id,created_at,org_id,advertiser,advertiser_country,advertiser_account_type,kind,title,' +
  'origin_city,destination_city,status,version,public_details,standing,service_expires_at,' +
  'service_confirmed_at,service_paused,service_basis,service_pricing,service_source_id';

export async function readListing(
  client: BackendClient | null,
  id: string,
): Promise<PublishedListingRow> {
  if (!client) throw new Error(CLOUD_NOT_CONNECTED);
  const { data, error } = await client
    .from('lq_listings')
    .select(LISTING_COLUMNS)
    .eq('id', id)
    .single();
  if (error) throw error;
  return data as unknown as PublishedListingRow;
}

/** The advertiser's review score in percent, or null when there is none to show. */
export async function readVerificationScore(
  client: BackendClient | null,
  orgId: string,
): Promise<number | null> {
  if (!client) return null;
  const { data, error } = await client.rpc('lq_verification_summary', { p_org: orgId });
  if (error) throw error;
  const score = (data as { score?: unknown } | null)?.score;
  return typeof score === 'number' && Number.isFinite(score) ? score : null;
}

/** What the detail shows of one opening; photos and score arrive in the background. */
export interface OpenedListing {
  row: PublishedListingRow;
  /** Stored photos (downloaded or not; the limit of four counts them all); null until read. */
  photoCount: number | null;
  photos: ListingPhoto[];
  photosLoading: boolean;
  photosFailed: boolean;
  score: number | null;
}
