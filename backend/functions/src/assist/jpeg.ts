// The checks a photo passes before any decoder sees it. The pages prepare every photo as a JPEG
// of at most 1600 pixels a side, but any client can send any bytes: the structure is walked
// segment by segment and the frame header read, so that a file that is no JPEG, or one whose
// decoding would cost far more than such a photo, is refused as `invalid_image` at once.

import { PhotoError } from './types';

/** The longest data URL a request may carry. */
export const MAX_DATA_URL_LENGTH = 350_000;
const DATA_URL_PREFIX = 'data:image/jpeg;base64,';
/** The most bytes such a data URL can decode to. */
export const MAX_JPEG_BYTES = ((MAX_DATA_URL_LENGTH - DATA_URL_PREFIX.length) >> 2) * 3;
/** The longest side a prepared photo has. */
export const MAX_SIDE = 1600;
/**
 * A progressive JPEG may hold many scans, each a pass of the decoder over the whole picture; an
 * encoder writes about ten. More is a way to make a small file expensive to decode.
 */
export const MAX_SCANS = 32;

export interface JpegFacts {
  width: number;
  height: number;
  components: number;
  progressive: boolean;
  scans: number;
}

function refuse(detail: string): never {
  throw new PhotoError('invalid_image', detail);
}

const BASE64 = /^[A-Za-z0-9+/]*={0,2}$/;

/** The bytes of a `data:image/jpeg;base64,` URL, checked as a JPEG. */
export function decodeJpegDataUrl(dataUrl: unknown): Buffer {
  if (typeof dataUrl !== 'string') refuse('the image is not a text');
  if (dataUrl.length > MAX_DATA_URL_LENGTH) refuse('the image is too long');
  if (!dataUrl.startsWith(DATA_URL_PREFIX)) refuse('the image is not a JPEG data URL');
  const payload = dataUrl.slice(DATA_URL_PREFIX.length);
  if (payload.length === 0 || payload.length % 4 !== 0 || !BASE64.test(payload)) {
    refuse('the image is not base64');
  }
  const bytes = Buffer.from(payload, 'base64');
  checkJpeg(bytes);
  return bytes;
}

// Start-of-frame markers this service accepts: baseline, extended sequential and progressive,
// all Huffman-coded. Lossless, hierarchical and arithmetic-coded frames are not what any
// browser's encoder writes.
const SOF_BASELINE = 0xc0;
const SOF_EXTENDED = 0xc1;
const SOF_PROGRESSIVE = 0xc2;
const OTHER_SOF = new Set([0xc3, 0xc5, 0xc6, 0xc7, 0xc9, 0xca, 0xcb, 0xcd, 0xce, 0xcf]);
const SOS = 0xda;
const EOI = 0xd9;
const SOI = 0xd8;
const DNL = 0xdc;

/**
 * Walks the file's segments and reads its frame header. Refuses, with `invalid_image`: anything
 * without the JPEG signature, larger than a prepared photo can be, a segment running past the
 * end, no frame or two, a frame of another coding, of a precision other than 8 bits, with other
 * than 1 or 3 components, a side of 0 or over 1600 pixels, more than 32 scans, or a scan
 * before the frame.
 */
export function checkJpeg(bytes: Uint8Array): JpegFacts {
  if (bytes.length > MAX_JPEG_BYTES) refuse('the image is larger than a photo may be');
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== SOI || bytes[2] !== 0xff) {
    refuse('the image is not a JPEG');
  }
  let frame: JpegFacts | undefined;
  let scans = 0;
  let at = 2;
  for (;;) {
    if (at >= bytes.length) break;
    if (bytes[at] !== 0xff) refuse('a segment does not start with a marker');
    while (at < bytes.length && bytes[at] === 0xff) at += 1;
    if (at >= bytes.length) refuse('the image ends inside a marker');
    const marker = bytes[at] as number;
    at += 1;
    if (marker === EOI) break;
    if (
      marker === SOI ||
      marker === 0x00 ||
      (marker >= 0xd0 && marker <= 0xd7) ||
      marker === 0x01
    ) {
      refuse('a marker stands where a segment belongs');
    }
    if (at + 2 > bytes.length) refuse('the image ends inside a segment length');
    const length = ((bytes[at] as number) << 8) | (bytes[at + 1] as number);
    if (length < 2 || at + length > bytes.length) refuse('a segment runs past the end');
    const body = at + 2;
    const end = at + length;
    if (marker === SOF_BASELINE || marker === SOF_EXTENDED || marker === SOF_PROGRESSIVE) {
      if (frame) refuse('the image has more than one frame');
      if (length < 8) refuse('the frame header is short');
      const precision = bytes[body] as number;
      const height = ((bytes[body + 1] as number) << 8) | (bytes[body + 2] as number);
      const width = ((bytes[body + 3] as number) << 8) | (bytes[body + 4] as number);
      const components = bytes[body + 5] as number;
      if (precision !== 8) refuse('the image is not of 8-bit precision');
      if (components !== 1 && components !== 3) refuse('the image is neither grey nor colour');
      if (length !== 8 + 3 * components) refuse('the frame header is malformed');
      if (width === 0 || height === 0) refuse('the image has no size in its frame header');
      if (width > MAX_SIDE || height > MAX_SIDE) refuse('the image is larger than 1600 pixels');
      frame = { width, height, components, progressive: marker === SOF_PROGRESSIVE, scans: 0 };
    } else if (OTHER_SOF.has(marker)) {
      refuse('the image uses a coding this service does not read');
    } else if (marker === DNL) {
      refuse('the image sets its height after the frame');
    }
    at = end;
    if (marker === SOS) {
      if (!frame) refuse('a scan comes before the frame');
      scans += 1;
      if (scans > MAX_SCANS) refuse('the image has too many scans');
      // The entropy-coded data runs to the next marker that is neither a stuffed 0xFF 0x00 nor
      // a restart marker.
      for (;;) {
        const next = bytes.indexOf(0xff, at);
        if (next < 0 || next + 1 >= bytes.length) {
          at = bytes.length;
          break;
        }
        const following = bytes[next + 1] as number;
        if (following === 0x00 || (following >= 0xd0 && following <= 0xd7) || following === 0xff) {
          at = next + 1;
          continue;
        }
        at = next;
        break;
      }
    }
  }
  if (!frame) refuse('the image has no frame header');
  if (scans === 0) refuse('the image has no picture data');
  return { ...frame, scans };
}
