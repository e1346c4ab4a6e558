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

const BASE64_ALPHABET = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
/**
 * Six-bit value of every UTF-16 code unit; 255 for those outside the alphabet. A table of all
 * 65,536 makes the lookup of any character safe without a range check of its own.
 */
const BASE64_VALUES = (() => {
  const values = new Uint8Array(65_536).fill(255);
  for (let index = 0; index < BASE64_ALPHABET.length; index += 1) {
    values[BASE64_ALPHABET.charCodeAt(index)] = index;
  }
  return values;
})();

/**
 * Decodes base64 straight into bytes. A photo is a quarter of a megabyte: the loop looks up four
 * characters and checks them together, and going through a binary string (atob) and copying it
 * character by character would cost several times the decoding itself.
 */
function decodeBase64(text: string): Uint8Array {
  const length = text.length;
  if (length % 4 !== 0) throw new Error('photo_failed');
  let padding = 0;
  while (padding < 2 && padding < length && text.charCodeAt(length - 1 - padding) === 61) {
    padding += 1;
  }
  const bytes = new Uint8Array((length / 4) * 3 - padding);
  // Whole groups of four; a padded last group is decoded after the loop.
  const whole = padding === 0 ? length : length - 4;
  const values = BASE64_VALUES;
  let out = 0;
  let index = 0;
  for (; index < whole; index += 4) {
    const a = values[text.charCodeAt(index)] as number;
    const b = values[text.charCodeAt(index + 1)] as number;
    const c = values[text.charCodeAt(index + 2)] as number;
    const d = values[text.charCodeAt(index + 3)] as number;
    if ((a | b | c | d) > 63) throw new Error('photo_failed');
    const quad = (a << 18) | (b << 12) | (c << 6) | d;
    bytes[out++] = quad >> 16;
    bytes[out++] = (quad >> 8) & 255;
    bytes[out++] = quad & 255;
  }
  if (padding > 0) {
    const a = values[text.charCodeAt(index)] as number;
    const b = values[text.charCodeAt(index + 1)] as number;
    const c = padding === 1 ? (values[text.charCodeAt(index + 2)] as number) : 0;
    if ((a | b | c) > 63) throw new Error('photo_failed');
    const quad = (a << 18) | (b << 12) | (c << 6);
    bytes[out++] = quad >> 16;
    if (padding === 1) bytes[out] = (quad >> 8) & 255;
  }
  return bytes;
}

/** The JPEG bytes of a prepared photo (the base64 part of its data URL). */
export function photoBytes(photo: Pick<ListingPhoto, 'dataUrl'>): Uint8Array {
  const comma = photo.dataUrl.indexOf(',');
  if (!/^data:[^,]*;base64,/.test(photo.dataUrl) || comma < 0) throw new Error('photo_failed');
  return decodeBase64(photo.dataUrl.slice(comma + 1));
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
