// Texts of the published board's saved searches, column settings and status line (the tables
// live with the other text tables so that the shared German module can check their keys).
export {
  BOARD_STATUS_TEXTS,
  COLUMN_SETTINGS_TEXTS,
  SAVED_SEARCH_TEXTS,
  type BoardStatusTextKey,
  type ColumnSettingsTextKey,
  type SavedSearchTextKey,
} from '../../i18n/published-board-texts';
