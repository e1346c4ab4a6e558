// The server's own reading of listing texts and photos, without a model: the rule-based parser
// and OCR. This file holds only the interface the AI functions call; the readers themselves
// replace it. Until then both fail, so a `local` reading is refunded like any failed one.

export interface ListingFacts {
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

/** The facts of a free text in the given language (`sr`, `en`, `de`). */
export function extractListingFacts(text: string, language: string): Promise<ListingFacts> {
  void text;
  void language;
  return Promise.reject(new LocalReaderMissing());
}

/** The text of a JPEG photo, after its checks (signature, header size, decode limits). */
export function readPhotoText(jpeg: Buffer): Promise<string> {
  void jpeg;
  return Promise.reject(new LocalReaderMissing());
}
