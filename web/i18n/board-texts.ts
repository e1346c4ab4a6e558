/**
 * Texts of the exchange board: the board and its filters, the availability dates, the postal
 * code filters, the column titles and the column controls. The German objects are in german.ts.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type BoardTextKey =
  | 'empty'
  | 'searchHint'
  | 'demoFilters'
  | 'dateFrom'
  | 'dateTo'
  | 'sort'
  | 'newest'
  | 'pickup'
  | 'latest'
  | 'service'
  | 'rangeHint'
  | 'invalid'
  | 'kind'
  | 'all'
  | 'extra'
  | 'clear'
  | 'vehicle'
  | 'originCountry'
  | 'destinationCountry'
  | 'specialHint';

export const BOARD_TEXTS: TextTable<BoardTextKey> = textTable(
  {
    empty: 'Nema oglasa za ovu pretragu. Promenite ili obrišite filtere.',
    searchHint:
      'Pretražite reči u naslovu, opisu, mestu, državi, poštanskom broju, firmi i terminalu. Privatni kontakti nisu uključeni.',
    demoFilters: 'Filteri demo berze',
    dateFrom: 'Period od',
    dateTo: 'Period do',
    sort: 'Poređaj po',
    newest: 'Najnoviji oglasi',
    pickup: 'Najraniji utovar',
    latest: 'Najkasniji utovar',
    service: 'Vrsta usluge',
    rangeHint:
      'Oglas odgovara kada se njegov period raspoloživosti preklapa sa vašim datumima. Jedan datum ostavlja drugi kraj otvorenim.',
    invalid: 'Krajnji datum mora biti isti ili posle početnog.',
    kind: 'Šta tražite?',
    all: 'Sve',
    extra: 'Još filtera',
    clear: 'Obriši filtere',
    vehicle: 'Vrsta vozila',
    originCountry: 'Država utovara',
    destinationCountry: 'Država istovara',
    specialHint:
      'Specijalni prevoz: navedite dimenzije, masu, potrebne dozvole i pratnju pre dogovora.',
  },
  {
    empty: 'No listings match. Change or clear the filters.',
    searchHint:
      'Search words across title, description, place, country, postal code, company and terminal. Private contacts are excluded.',
    demoFilters: 'Demo exchange filters',
    dateFrom: 'Period from',
    dateTo: 'Period to',
    sort: 'Sort by',
    newest: 'Newest listings',
    pickup: 'Earliest pickup',
    latest: 'Latest pickup',
    service: 'Service type',
    rangeHint:
      'Listings match when their available period overlaps your dates. One date leaves the other end open.',
    invalid: 'The end date must be on or after the start date.',
    kind: 'What are you looking for?',
    all: 'All',
    extra: 'More filters',
    clear: 'Clear filters',
    vehicle: 'Vehicle type',
    originCountry: 'Origin country',
    destinationCountry: 'Destination country',
    specialHint:
      'Special transport: state dimensions, weight, required permits and escort before agreeing.',
  },
  () => germanTexts('board'),
);

export type AvailabilityTextKey =
  | 'heading'
  | 'cargoFrom'
  | 'cargoUntil'
  | 'capacityFrom'
  | 'capacityUntil'
  | 'shortCapacity'
  | 'until'
  | 'cargoWindow'
  | 'capacityWindow'
  | 'cargoHelp'
  | 'capacityHelp'
  | 'standing';

export const AVAILABILITY_TEXTS: TextTable<AvailabilityTextKey> = textTable(
  {
    heading: 'Utovar / raspoloživost',
    cargoFrom: 'Utovar od',
    cargoUntil: 'Utovar najkasnije',
    capacityFrom: 'Slobodno od',
    capacityUntil: 'Slobodno do',
    shortCapacity: 'Slobodno od',
    until: 'do',
    cargoWindow: 'Period utovara robe',
    capacityWindow: 'Period raspoloživosti vozila',
    cargoHelp: 'Prvi i poslednji dan kada roba može da se utovari.',
    capacityHelp: 'Prvi i poslednji dan kada je vozilo slobodno za utovar.',
    standing: 'Datum na upit',
  },
  {
    heading: 'Loading / available',
    cargoFrom: 'Loading from',
    cargoUntil: 'Loading until',
    capacityFrom: 'Available from',
    capacityUntil: 'Available until',
    shortCapacity: 'Available from',
    until: 'until',
    cargoWindow: 'Cargo loading window',
    capacityWindow: 'Vehicle availability window',
    cargoHelp: 'The first and last day on which the cargo can be loaded.',
    capacityHelp: 'The first and last day on which the vehicle is free to load.',
    standing: 'Date on request',
  },
  () => germanTexts('availability'),
);

export type PostalCodeTextKey = 'prefix' | 'code' | 'origin' | 'destination' | 'hint' | 'invalid';

export const POSTAL_CODE_TEXTS: TextTable<PostalCodeTextKey> = textTable(
  {
    prefix: 'Dovoljan je početak: 01 nalazi 01067. Razmaci i crtice se zanemaruju.',
    code: 'Poštanski broj',
    origin: 'Poštanski broj utovara',
    destination: 'Poštanski broj istovara',
    hint: 'Opciono; pomaže prevoznicima da procene rutu.',
    invalid: 'Proverite poštanski broj: do 20 slova, cifara, razmaka ili crtica.',
  },
  {
    prefix: 'A prefix works: 01 finds 01067. Spaces and hyphens are ignored.',
    code: 'Postal code',
    origin: 'Loading postal code',
    destination: 'Unloading postal code',
    hint: 'Optional; helps carriers judge the route.',
    invalid: 'Check the postal code: up to 20 letters, digits, spaces or hyphens.',
  },
  () => germanTexts('postalCode'),
);

export type ColumnTitleKey =
  | 'availability'
  | 'origin'
  | 'originPostal'
  | 'destination'
  | 'destinationPostal'
  | 'cargo'
  | 'mode'
  | 'service'
  | 'vehicle'
  | 'kg'
  | 'ldm'
  | 'pallets'
  | 'm2'
  | 'm3'
  | 'price'
  | 'payment'
  | 'member'
  | 'action';

export const COLUMN_TITLES: TextTable<ColumnTitleKey> = textTable(
  {
    availability: 'Utovar / slobodno',
    origin: 'Mesto utovara',
    originPostal: 'Država / PB utovara',
    destination: 'Mesto istovara',
    destinationPostal: 'Država / PB istovara',
    cargo: 'Roba / usluga',
    mode: 'Vid',
    service: 'Usluga',
    vehicle: 'Vozilo',
    kg: 'kg',
    ldm: 'LDM',
    pallets: 'Palete',
    m2: 'm²',
    m3: 'm³',
    price: 'Cena',
    payment: 'Plaćanje',
    member: 'Član',
    action: 'Akcije',
  },
  {
    availability: 'Loading / available',
    origin: 'Loading city',
    originPostal: 'Load country / ZIP',
    destination: 'Unloading city',
    destinationPostal: 'Unload country / ZIP',
    cargo: 'Cargo / service',
    mode: 'Mode',
    service: 'Service',
    vehicle: 'Vehicle',
    kg: 'kg',
    ldm: 'LDM',
    pallets: 'Pallets',
    m2: 'm²',
    m3: 'm³',
    price: 'Price',
    payment: 'Payment',
    member: 'Member',
    action: 'Actions',
  },
  () => germanTexts('columnTitles'),
);

export type ColumnControlTextKey = 'move' | 'resize' | 'drag' | 'size';

export const COLUMN_CONTROL_TEXTS: TextTable<ColumnControlTextKey> = textTable(
  {
    move: 'Pomeri kolonu',
    resize: 'Širina kolone',
    drag: 'Prevucite za promenu redosleda; strelice levo/desno pomeraju kolonu.',
    size: 'Prevucite ivicu; strelice menjaju širinu. Dvoklik ili Delete vraća podrazumevanu širinu.',
  },
  {
    move: 'Move column',
    resize: 'Column width',
    drag: 'Drag to reorder; Left/Right arrows move the column.',
    size: 'Drag the divider; arrow keys resize. Double-click or Delete restores the default width.',
  },
  () => germanTexts('columnControls'),
);
