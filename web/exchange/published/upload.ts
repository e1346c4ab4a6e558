/**
 * Photos of published listings in the `lornav-cargo` bucket: storing a prepared photo and
 * recording it on its listing, and reading the stored photos back as JPEG data URLs.
 */
import type { ListingPhoto } from '../../domain';
import { backendClient, CLOUD_NOT_CONNECTED, type BackendClient } from '../../shell/backend';
import { toBase64 } from '../photos/photo-preparation';
import type { CargoPhotoRow } from './types';

export const CARGO_BUCKET = 'lornav-cargo';
/** A listing shows at most this many photos. */
export const MAX_CARGO_PHOTOS = 4;

const JPEG_DATA_URL = 'data:image/jpeg;base64,';

/** Where a listing's photo lives in the bucket. */
export function cargoPhotoPath(listingId: string, photoId: string): string {
  return `${listingId}/${photoId}.jpg`;
}

/** The JPEG bytes of a prepared photo (the base64 part of its data URL). */
export function photoBytes(photo: Pick<ListingPhoto, 'dataUrl'>): Uint8Array {
  const comma = photo.dataUrl.indexOf(',');
  if (!photo.dataUrl.startsWith('data:') || comma < 0) throw new Error('photo_failed');
  let text: string;
  try {
    text = atob(photo.dataUrl.slice(comma + 1));
  } catch {
    throw new Error('photo_failed');
  }
  const bytes = new Uint8Array(text.length);
  for (let index = 0; index < text.length; index += 1) bytes[index] = text.charCodeAt(index);
  return bytes;
}

/**
 * The storage refused the upload because the object is already there. That happens when an
 * earlier attempt stored it and its answer was lost; the file is the same, so it counts as stored.
 */
function alreadyStored(error: unknown): boolean {
  if (error === null || typeof error !== 'object') return false;
  const { statusCode, status } = error as { statusCode?: unknown; status?: unknown };
  return String(statusCode) === '409' || status === 409;
}

function connected(client: BackendClient | null): BackendClient {
  if (!client) throw new Error(CLOUD_NOT_CONNECTED);
  return client;
}

/**
 * Stores one prepared photo (never overwriting) and records it on the listing, which raises the
 * listing's version. Throws the storage or backend error when either step fails.
 */
export async function uploadCargoPhoto(
  listingId: string,
  photo: ListingPhoto,
  client: BackendClient | null = backendClient,
): Promise<void> {
  const backend = connected(client);
  const path = cargoPhotoPath(listingId, photo.id);
  const stored = await backend.storage
    .from(CARGO_BUCKET)
    .upload(path, photoBytes(photo), { contentType: 'image/jpeg', upsert: false });
  if (stored.error && !alreadyStored(stored.error)) throw stored.error;
  const { error } = await backend.rpc('lq_add_photo', {
    p_listing: listingId,
    p_path: path,
    p_width: photo.width,
    p_height: photo.height,
  });
  if (error) throw error;
}

/** A JPEG data URL of downloaded bytes, encoded in slices of 8192 bytes. */
export async function jpegDataUrl(blob: Blob): Promise<string> {
  return JPEG_DATA_URL + toBase64(new Uint8Array(await blob.arrayBuffer()));
}

export interface LoadedPhotos {
  photos: ListingPhoto[];
  /** Some listed photo could not be downloaded. */
  failed: boolean;
  /** Photos the listing has, downloaded or not (the limit of four counts them all). */
  count: number;
}

/**
 * The listing's photo rows (oldest first, at most four), each downloaded in parallel. Photos
 * that arrive are returned in row order; a failed download only sets `failed`.
 */
export async function loadCargoPhotos(
  listingId: string,
  client: BackendClient | null = backendClient,
): Promise<LoadedPhotos> {
  const backend = connected(client);
  const { data, error } = await backend
    .from('lq_cargo_photos')
    .select('id,listing_id,path,width,height,created_at')
    .eq('listing_id', listingId)
    .order('created_at', { ascending: true })
    .limit(MAX_CARGO_PHOTOS);
  if (error) throw error;
  const rows = (data ?? []) as CargoPhotoRow[];
  const results = await Promise.allSettled(
    rows.map(async (row): Promise<ListingPhoto> => {
      const download = await backend.storage.from(CARGO_BUCKET).download(row.path);
      if (download.error) throw download.error;
      return {
        id: row.id,
        dataUrl: await jpegDataUrl(download.data),
        width: row.width,
        height: row.height,
      };
    }),
  );
  const photos = results.flatMap((result) => (result.status === 'fulfilled' ? [result.value] : []));
  return { photos, failed: photos.length < rows.length, count: rows.length };
}
