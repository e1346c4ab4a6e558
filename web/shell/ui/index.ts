// Components shared by every area of the front end, the readers of a submitted form's values, and
// the hook that follows the interface language. `CountryFlag` is imported by its own path: its
// table of flags would otherwise come along with every area that takes the kit.
export { Collection, DEFAULT_PAGE_SIZE } from './Collection';
export type { CollectionProps, CollectionStatus, CollectionTexts } from './Collection';
export { ChoiceField } from './ChoiceField';
export type { ChoiceFieldProps } from './ChoiceField';
export { EmptyState } from './EmptyState';
export type { EmptyStateProps } from './EmptyState';
export { Field } from './Field';
export type { FieldProps } from './Field';
export { formNumber, formText, instantToLocalInput, localInputToInstant } from './form-values';
export { Modal } from './Modal';
export type { ModalProps } from './Modal';
export { normalizeSearchText, searchTerms, selectEntries, pageWindow } from './search';
export type { CollectionEntry, SortOrder, PageWindow } from './search';
export { useUiLanguage } from './useUiLanguage';
