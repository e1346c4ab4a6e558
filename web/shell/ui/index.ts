// Components shared by every area of the front end, and the hook that follows the interface
// language.
export { Collection, DEFAULT_PAGE_SIZE } from './Collection';
export type { CollectionProps, CollectionStatus, CollectionTexts } from './Collection';
export { EmptyState } from './EmptyState';
export type { EmptyStateProps } from './EmptyState';
export { Field } from './Field';
export type { FieldProps } from './Field';
export { Modal } from './Modal';
export type { ModalProps } from './Modal';
export { normalizeSearchText, searchTerms, selectEntries, pageWindow } from './search';
export type { CollectionEntry, SortOrder, PageWindow } from './search';
export { useUiLanguage } from './useUiLanguage';
