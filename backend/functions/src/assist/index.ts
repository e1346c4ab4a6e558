// The assistant's local processor: suggested listing fields read from a freight message by fixed
// rules, and from a photo by OCR on this server. No model is involved.

import { extractFacts } from './extract';
import { readPhotoText } from './ocr';
import type { AssistLanguage, AssistResult, ReadPhotoOptions } from './types';

export { decodeJpegDataUrl, checkJpeg, MAX_DATA_URL_LENGTH, type JpegFacts } from './jpeg';
export { readPhotoText, OCR_LANGUAGES, DEFAULT_OCR_TIMEOUT_MS } from './ocr';
export {
  ASSIST_CATEGORIES,
  ASSIST_LANGUAGES,
  PhotoError,
  type AssistCategory,
  type AssistLanguage,
  type AssistResult,
  type PhotoErrorCode,
  type ReadPhotoOptions,
} from './types';

/** Suggested listing fields for a message; every fact the text does not give is null. */
export function extractListingFacts(text: string, language: AssistLanguage): AssistResult {
  return extractFacts(text, language);
}

/**
 * Suggested listing fields for a photo's text. Fails with a `PhotoError`: `invalid_image` for
 * bytes that are no acceptable JPEG (checked before any decoding), `ocr_timeout` or `ocr_failed`
 * when the reading did not finish. The cargo type is never guessed from a photo.
 */
export async function readPhoto(
  jpeg: Buffer,
  language: AssistLanguage,
  options: ReadPhotoOptions = {},
): Promise<AssistResult> {
  const text = await readPhotoText(jpeg, options);
  return extractFacts(text, language, { category: false });
}
