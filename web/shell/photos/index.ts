// The page's photo preparation, shared by the member profile's avatar and the exchange's cargo
// photos: every accepted picture becomes a small JPEG in a short-lived worker of its own.
export {
  MAX_PHOTO_INPUT_BYTES,
  MAX_PHOTO_OUTPUT_BYTES,
  MAX_PHOTO_PIXELS,
  PHOTO_TYPES,
  toBase64,
} from './photo-preparation';
export { PHOTO_TIMEOUT_MS, preparePhoto, type PhotoJob } from './prepare-photo';
