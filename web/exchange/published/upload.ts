/**
 * Photos of published listings in the `lornav-cargo` bucket: storing a prepared photo and
 * recording it on its listing, and reading the stored photos back as JPEG data URLs.
 */
import type { ListingPhoto } from '../../domain';
import { backendClient, CLOUD_NOT_CONNECTED, type BackendClient } from '../../shell/backend';
import { toBase64 } from '../../shell/photos';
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
/** Six-bit value of every byte; 255 for those outside the alphabet (and every non-ASCII byte). */
const BASE64_VALUES = (() => {
  const values = new Uint8Array(256).fill(255);
  for (let index = 0; index < BASE64_ALPHABET.length; index += 1) {
    values[BASE64_ALPHABET.charCodeAt(index)] = index;
  }
  return values;
})();
const PADDING = 61; // '='

const asciiEncoder = new TextEncoder();

/**
 * Decodes base64 straight into bytes. A photo is a quarter of a megabyte:
 * the text is copied into bytes natively in one call and decoded in place over them (each group
 * of four characters becomes three bytes written behind it), so the page never walks the string
 * character by character nor allocates a second buffer. Any character outside the alphabet, a
 * stray or misplaced `=`, or a length that is not whole groups of four is refused.
 */
function decodeBase64(text: string): Uint8Array {
  const length = text.length;
  if (length % 4 !== 0) throw new Error('photo_failed');
  const buffer = new Uint8Array(length);
  // Every character outside ASCII takes more than one byte, so the copy either stops short or
  // writes more bytes than it read characters: both are refused.
  const { read, written } = asciiEncoder.encodeInto(text, buffer);
  if (read !== length || written !== length) throw new Error('photo_failed');
  let padding = 0;
  while (padding < 2 && padding < length && buffer[length - 1 - padding] === PADDING) padding += 1;
  // Whole groups of four; a padded last group is decoded after the loop.
  const whole = padding === 0 ? length : length - 4;
  const values = BASE64_VALUES;
  let out = 0;
  let index = 0;
  for (; index < whole; index += 4) {
    const a = values[buffer[index] as number] as number;
    const b = values[buffer[index + 1] as number] as number;
    const c = values[buffer[index + 2] as number] as number;
    const d = values[buffer[index + 3] as number] as number;
    if ((a | b | c | d) > 63) throw new Error('photo_failed');
    const quad = (a << 18) | (b << 12) | (c << 6) | d;
    buffer[out++] = quad >> 16;
    buffer[out++] = (quad >> 8) & 255;
    buffer[out++] = quad & 255;
  }
  if (padding > 0) {
    const a = values[buffer[index] as number] as number;
    const b = values[buffer[index + 1] as number] as number;
    const c = padding === 1 ? (values[buffer[index + 2] as number] as number) : 0;
    if ((a | b | c) > 63) throw new Error('photo_failed');
    const quad = (a << 18) | (b << 12) | (c << 6);
    buffer[out++] = quad >> 16;
    if (padding === 1) buffer[out++] = (quad >> 8) & 255;
  }
  return buffer.subarray(0, out);
}

/**
 * The JPEG bytes of a prepared photo (the base64 part of its data URL), as a view over the start
 * of the buffer they were decoded in.
 */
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
