// The server's own reading of listing texts and photos, without a model: the rule-based parser
// and OCR. This file holds only the interface the AI functions call (the same signatures as the
// readers that replace it); until then both fail, so a `local` reading is refunded like any
// failed one.

export type AssistLanguage = 'sr' | 'en' | 'de';

export interface AssistResult {
  origin: string | null;
  destination: string | null;
  category: string | null;
  kg: number | null;
  pallets: number | null;
  description: string | null;
  questions: string[];
}

export class LocalReaderMissing extends Error {
  constructor() {
    super('the local text and photo reader is not built into this service');
  }
}

/** Suggested listing fields for a message; every fact the text does not give is null. */
export function extractListingFacts(text: string, language: AssistLanguage): AssistResult {
  void text;
  void language;
  throw new LocalReaderMissing();
}

/** The text of a JPEG photo, after its checks (signature, header size, decode limits). */
export function readPhotoText(jpeg: Buffer): Promise<string> {
  void jpeg;
  return Promise.reject(new LocalReaderMissing());
}
