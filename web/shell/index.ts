// Components and language rules shared by every area of the front end.
export { Collection, DEFAULT_PAGE_SIZE } from './Collection';
export type { CollectionProps, CollectionStatus, CollectionTexts } from './Collection';
export { EmptyState } from './EmptyState';
export type { EmptyStateProps } from './EmptyState';
export { Field } from './Field';
export type { FieldProps } from './Field';
export { Modal } from './Modal';
export type { ModalProps } from './Modal';
export { germanTexts } from './german';
export type { GermanArea } from './german';
export * from './language';
export { normalizeSearchText, searchTerms, selectEntries, pageWindow } from './search';
export type { CollectionEntry, SortOrder, PageWindow } from './search';
export { textKeys, textTable } from './texts';
export type { TextTable, Texts } from './texts';
