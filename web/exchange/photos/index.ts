export { PhotoEditor, type PhotoEditorProps } from './PhotoEditor';
export { PhotoGallery, type PhotoGalleryProps } from './PhotoGallery';
export { photoCopy, type PhotoTextKey } from '../../i18n/photo-texts';
export { MAX_LISTING_PHOTOS } from '../../domain';
