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
  /**
   * The file's bytes, read before decoding so that the size its header declares can be checked
   * first: a decoder handed a picture of enormous dimensions would try to allocate all of it.
   */
  bytes?: () => Promise<Uint8Array>;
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
    if (tools.bytes) {
      const declared = imageSize(await tools.bytes());
      if (!declared || declared.width * declared.height > MAX_PHOTO_PIXELS) return null;
    }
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

export interface ImageSize {
  width: number;
  height: number;
}

function uint16(bytes: Uint8Array, at: number, little = false): number {
  const [a = 0, b = 0] = [bytes[at], bytes[at + 1]];
  return little ? a | (b << 8) : (a << 8) | b;
}

function uint24le(bytes: Uint8Array, at: number): number {
  return uint16(bytes, at, true) | ((bytes[at + 2] ?? 0) << 16);
}

function uint32(bytes: Uint8Array, at: number): number {
  return uint16(bytes, at) * 0x10000 + uint16(bytes, at + 2);
}

function ascii(bytes: Uint8Array, at: number, length: number): string {
  return String.fromCharCode(...bytes.subarray(at, at + length));
}

/** JPEG: the frame header (any SOF marker) names the size; walk the segments up to it. */
function jpegSize(bytes: Uint8Array): ImageSize | null {
  let at = 2;
  while (at + 4 <= bytes.length) {
    if (bytes[at] !== 0xff) return null;
    const marker = bytes[at + 1] ?? 0;
    if (marker === 0xff) {
      at += 1; // fill byte
      continue;
    }
    if (marker === 0xd8 || marker === 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
      at += 2; // markers without a length
      continue;
    }
    if (marker === 0xd9 || marker === 0xda) return null; // image data before any frame header
    const length = uint16(bytes, at + 2);
    if (length < 2) return null;
    const frame = marker >= 0xc0 && marker <= 0xcf && ![0xc4, 0xc8, 0xcc].includes(marker);
    if (frame) {
      if (at + 9 > bytes.length) return null;
      return { height: uint16(bytes, at + 5), width: uint16(bytes, at + 7) };
    }
    at += 2 + length;
  }
  return null;
}

/** PNG: the first chunk is IHDR with width and height. */
function pngSize(bytes: Uint8Array): ImageSize | null {
  if (bytes.length < 24 || ascii(bytes, 12, 4) !== 'IHDR') return null;
  return { width: uint32(bytes, 16), height: uint32(bytes, 20) };
}

/** WebP: a lossy, lossless or extended first chunk, each with its own size fields. */
function webpSize(bytes: Uint8Array): ImageSize | null {
  if (bytes.length < 16 || ascii(bytes, 8, 4) !== 'WEBP') return null;
  const kind = ascii(bytes, 12, 4);
  if (bytes.length < (kind === 'VP8L' ? 25 : 30)) return null;
  switch (kind) {
    case 'VP8 ':
      return { width: uint16(bytes, 26, true) & 0x3fff, height: uint16(bytes, 28, true) & 0x3fff };
    case 'VP8L': {
      const bits = uint16(bytes, 21, true) | (uint16(bytes, 23, true) * 0x10000);
      return { width: (bits & 0x3fff) + 1, height: ((bits >>> 14) & 0x3fff) + 1 };
    }
    case 'VP8X':
      return { width: uint24le(bytes, 24) + 1, height: uint24le(bytes, 27) + 1 };
    default:
      return null;
  }
}

/**
 * The width and height a JPEG, PNG or WebP file declares in its header, from its bytes (not its
 * declared type); null when the bytes are none of these or the header is cut short.
 */
export function imageSize(bytes: Uint8Array): ImageSize | null {
  if (bytes[0] === 0xff && bytes[1] === 0xd8) return jpegSize(bytes);
  if (ascii(bytes, 0, 8) === '\x89PNG\r\n\x1a\n') return pngSize(bytes);
  if (ascii(bytes, 0, 4) === 'RIFF') return webpSize(bytes);
  return null;
}

/** Enough for the frame header of nearly every file; metadata blocks rarely exceed it. */
export const HEADER_BYTES = 65_536;

/**
 * The bytes to read a file's declared size from: its start when that names the size (the usual
 * case, without reading a large file twice), else the whole file.
 */
export async function headerBytes(file: Blob): Promise<Uint8Array> {
  const start = new Uint8Array(await file.slice(0, HEADER_BYTES).arrayBuffer());
  if (imageSize(start) || file.size <= start.length) return start;
  return new Uint8Array(await file.arrayBuffer());
}
