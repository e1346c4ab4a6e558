export { PhotoEditor, type PhotoEditorProps } from './PhotoEditor';
export { PhotoGallery, type PhotoGalleryProps } from './PhotoGallery';
export { photoCopy, type PhotoTextKey } from '../../i18n/photo-texts';
export { MAX_LISTING_PHOTOS } from '../../domain';
export {
  MAX_PHOTO_INPUT_BYTES,
  MAX_PHOTO_OUTPUT_BYTES,
  MAX_PHOTO_PIXELS,
  PHOTO_TYPES,
} from './photo-preparation';
export { PHOTO_TIMEOUT_MS, preparePhoto, type PhotoJob } from './prepare-photo';
