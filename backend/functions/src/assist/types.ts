// The shapes the assistant's local processor reads and answers.

export const ASSIST_LANGUAGES = ['sr', 'en', 'de'] as const;
export type AssistLanguage = (typeof ASSIST_LANGUAGES)[number];

/** The cargo types a suggestion may name; `appliances` has no place among them and reads `other`. */
export const ASSIST_CATEGORIES = [
  'parcels',
  'pallets',
  'vehicles',
  'furniture',
  'machines',
  'other',
] as const;
export type AssistCategory = (typeof ASSIST_CATEGORIES)[number];

/**
 * Suggested listing fields, keys in the order the pages show them. Null is a fact the text did
 * not give; `questions` names each of those the sender should still clarify, in the request's
 * language.
 */
export interface AssistResult {
  origin: string | null;
  destination: string | null;
  category: AssistCategory | null;
  kg: number | null;
  pallets: number | null;
  description: string | null;
  questions: string[];
}

/** Why a photo could not be read. `invalid_image` is the client's fault; the others the server's. */
export type PhotoErrorCode = 'invalid_image' | 'ocr_timeout' | 'ocr_failed';

export class PhotoError extends Error {
  readonly code: PhotoErrorCode;

  constructor(code: PhotoErrorCode, detail: string) {
    super(`${code}: ${detail}`);
    this.name = 'PhotoError';
    this.code = code;
  }
}

export interface ReadPhotoOptions {
  /** Milliseconds the OCR program may run before it is ended; 10,000 by default. */
  timeoutMs?: number;
  /** Ends a running read early (the request was abandoned); the read fails with `ocr_failed`. */
  signal?: AbortSignal;
  /** The OCR program; `tesseract` on the PATH by default. */
  program?: string;
}
