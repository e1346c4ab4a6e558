// The exchange board: filter values and their in-page matching and order, the columns and their
// layout, the board's texts, and the table and filter components.
export {
  BOARD_FILTER_KEYS,
  BOARD_SORTS,
  EMPTY_FILTERS,
  LIMIT_COLUMNS,
  MAX_LIMIT,
  activeFilterCount,
  dateRangeValid,
  isBoardSort,
  limitValid,
  temperatureRangeValid,
  withFilter,
  type BoardFilterKey,
  type BoardFilters,
  type BoardSort,
  type LimitColumn,
  type LimitFilterKey,
} from './filters';
export { foldSearchText, normalizePostalPrefix, searchWords } from './folding';
export { LISTING_SEARCH_SYNONYMS } from './synonyms';
export {
  compareListings,
  listingMatchesFilters,
  listingSearchText,
  sortListings,
  type BoardForwarding,
  type BoardListing,
  type BoardPlace,
} from './matching';
export {
  BOARD_COLUMNS,
  BOARD_COLUMN_KEYS,
  COLUMN_WIDTH_FINE_STEP,
  COLUMN_WIDTH_STEP,
  ColumnLayoutError,
  DEFAULT_COLUMN_LAYOUT,
  MAX_COLUMN_WIDTH,
  MIN_COLUMN_WIDTH,
  clampColumnWidth,
  columnWidth,
  isColumnKey,
  moveColumn,
  normalizeColumnLayout,
  resetColumnWidth,
  resizeColumn,
  shiftColumn,
  visibleColumns,
  type BoardColumn,
  type ColumnErrorCode,
  type ColumnKey,
  type ColumnLayout,
} from './columns';
export type { BoardRow } from './types';
export { listingRowFields, type ListingRowFields } from './listing-row';
export { DESKTOP_MIN_WIDTH, ListingBoard, type ListingBoardProps } from './ListingBoard';
export {
  FilterPanel,
  PeriodAndSortFields,
  RoadEquipmentFilter,
  SpaceFilters,
  type AccountType,
  type FilterChange,
  type FilterPanelProps,
} from './FilterPanel';
export { NEW_LISTING_MS, isNewListing, nextNewMarkChange } from './fresh';
export {
  AVAILABILITY_TEXTS,
  BOARD_TEXTS,
  COLUMN_CONTROL_TEXTS,
  COLUMN_TITLES,
  POSTAL_CODE_TEXTS,
  type AvailabilityTextKey,
  type BoardTextKey,
  type ColumnControlTextKey,
  type ColumnTitleKey,
  type PostalCodeTextKey,
} from '../../i18n/board-texts';
