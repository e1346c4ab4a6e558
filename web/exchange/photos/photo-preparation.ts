/**
 * The photo preparation rules that run inside the photo worker: the accepted inputs, the
 * shrinking attempts and the encoding of the result as a `ListingPhoto`. Written against small
 * interfaces so that the rules run without a real decoder.
 */
import { MAX_PHOTO_SIDE, validatePhoto, type ListingPhoto } from '../../domain';

export { MAX_PHOTO_SIDE };

export const MAX_PHOTO_INPUT_BYTES = 8_388_608;
export const MAX_PHOTO_PIXELS = 40_000_000;
export const MAX_PHOTO_OUTPUT_BYTES = 260_000;
export const PHOTO_ATTEMPTS = 5;
export const PHOTO_TYPES: readonly string[] = ['image/jpeg', 'image/png', 'image/webp'];

export interface PhotoInput {
  size: number;
  type: string;
}

export interface DecodedPicture {
  width: number;
  height: number;
  close(): void;
}

export interface PhotoTools<P extends DecodedPicture> {
  decode: () => Promise<P>;
  /** Draws the picture at this size on white and encodes it as a JPEG of this quality. */
  encode: (picture: P, width: number, height: number, quality: number) => Promise<Uint8Array>;
  newId: () => string;
}

/** The size and quality of each attempt: both drop until the JPEG is small enough. */
export function photoAttempts(width: number, height: number) {
  let scale = Math.min(1, MAX_PHOTO_SIDE / Math.max(width, height));
  const attempts: Array<{ width: number; height: number; quality: number }> = [];
  for (let index = 0; index < PHOTO_ATTEMPTS; index += 1) {
    attempts.push({
      width: Math.max(1, Math.round(width * scale)),
      height: Math.max(1, Math.round(height * scale)),
      quality: Math.round((0.8 - 0.08 * index) * 100) / 100,
    });
    scale *= 0.8;
  }
  return attempts;
}

/** Base64 of the bytes, read in slices so a large picture never overflows the call stack. */
export function toBase64(bytes: Uint8Array): string {
  let text = '';
  for (let start = 0; start < bytes.length; start += 8192) {
    text += String.fromCharCode(...bytes.subarray(start, start + 8192));
  }
  return btoa(text);
}

/** One file to a photo, or null when it is refused or no attempt is small enough. */
export async function preparePhotoData<P extends DecodedPicture>(
  input: PhotoInput,
  tools: PhotoTools<P>,
): Promise<ListingPhoto | null> {
  if (input.size <= 0 || input.size > MAX_PHOTO_INPUT_BYTES) return null;
  if (!PHOTO_TYPES.includes(input.type)) return null;
  let picture: P | null = null;
  try {
    picture = await tools.decode();
    const { width, height } = picture;
    if (width * height > MAX_PHOTO_PIXELS) return null;
    for (const attempt of photoAttempts(width, height)) {
      const bytes = await tools.encode(picture, attempt.width, attempt.height, attempt.quality);
      if (bytes.length <= MAX_PHOTO_OUTPUT_BYTES) {
        return validatePhoto({
          id: tools.newId(),
          dataUrl: `data:image/jpeg;base64,${toBase64(bytes)}`,
          width: attempt.width,
          height: attempt.height,
        });
      }
    }
    return null;
  } catch {
    return null;
  } finally {
    picture?.close();
  }
}
