/**
 * Texts of the published board's saved searches, column settings and live status line.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type SavedSearchTextKey =
  | 'title'
  | 'name'
  | 'save'
  | 'update'
  | 'remove'
  | 'choose'
  | 'apply'
  | 'hint'
  | 'saved'
  | 'deleted'
  | 'fail'
  | 'load';

export const SAVED_SEARCH_TEXTS: TextTable<SavedSearchTextKey> = textTable(
  {
    title: 'Sačuvane pretrage',
    name: 'Naziv pretrage',
    save: 'Sačuvaj kao novu',
    update: 'Ažuriraj izabranu',
    remove: 'Obriši pretragu',
    choose: 'Izaberite pretragu',
    apply: 'Primeni pretragu',
    hint: 'Vidljive samo vašem nalogu, na svim uređajima. Do 20 pretraga. Obuhvataju sve filtere, sortiranje i izbor oblasti firme; primena vraća na prvu stranu.',
    saved: 'Pretraga je sačuvana u bazi.',
    deleted: 'Pretraga je obrisana.',
    fail: 'Nije sačuvano. Proverite jedinstven naziv, datume i granice ili pokušajte ponovo (najviše 20 pretraga).',
    load: 'Ponovo učitaj sačuvane pretrage',
  },
  {
    title: 'Saved searches',
    name: 'Search name',
    save: 'Save as new',
    update: 'Update selected',
    remove: 'Delete search',
    choose: 'Choose search',
    apply: 'Apply search',
    hint: 'Private to your account, across devices. Up to 20 searches. Includes all filters, sorting and company-area selection; applying returns to page one.',
    saved: 'Search saved to the database.',
    deleted: 'Search deleted.',
    fail: 'Not saved. Check the unique name, dates and limits or retry (maximum 20 searches).',
    load: 'Reload saved searches',
  },
  () => germanTexts('savedSearches'),
);

export type ColumnSettingsTextKey =
  | 'title'
  | 'hint'
  | 'save'
  | 'reset'
  | 'retry'
  | 'saved'
  | 'fail'
  | 'required'
  | 'up'
  | 'down'
  | 'loading'
  | 'saving'
  | 'retrySave'
  | 'quick';

export const COLUMN_SETTINGS_TEXTS: TextTable<ColumnSettingsTextKey> = textTable(
  {
    title: 'Prilagodi kolone',
    hint: 'Izaberite koje kolone se prikazuju i njihov redosled. Obavezne kolone ostaju vidljive. Raspored se čuva na vašem nalogu.',
    save: 'Sačuvaj raspored kolona',
    reset: 'Vrati podrazumevani raspored',
    retry: 'Ponovo učitaj raspored kolona',
    saved: 'Raspored kolona je sačuvan u bazi.',
    fail: 'Raspored nije potvrđen. Berza ostaje dostupna; pokušajte ponovo.',
    required: 'Obavezno',
    up: 'Pomeri gore',
    down: 'Pomeri dole',
    loading: 'Učitavanje rasporeda kolona…',
    saving: 'Raspored se čuva u pozadini…',
    retrySave: 'Ponovo sačuvaj izmene',
    quick:
      'Povucite ivicu kolone za promenu širine ili njenu ručicu za promenu redosleda. Čuva se na vašem nalogu.',
  },
  {
    title: 'Customize columns',
    hint: 'Choose which columns are shown and their order. Required columns stay visible. The layout is kept on your account.',
    save: 'Save column layout',
    reset: 'Restore default layout',
    retry: 'Reload column layout',
    saved: 'Column layout saved to database.',
    fail: 'Layout was not confirmed. The exchange remains available; please retry.',
    required: 'Required',
    up: 'Move up',
    down: 'Move down',
    loading: 'Loading column layout…',
    saving: 'Saving layout in the background…',
    retrySave: 'Retry saving changes',
    quick: 'Drag a column edge to resize or its grip to reorder. Saved to your account.',
  },
  () => germanTexts('columnSettings'),
);

export type BoardStatusTextKey = 'updated' | 'delayed';

export const BOARD_STATUS_TEXTS: TextTable<BoardStatusTextKey> = textTable(
  {
    updated: 'Ažurirano',
    delayed: 'Veza kasni — prikazani su poslednji podaci',
  },
  {
    updated: 'Updated',
    delayed: 'Connection delayed — showing last data',
  },
  () => germanTexts('boardStatus'),
);
