// A keystroke in the exchange board's word search over 10,000 in-page listings: the board's own
// matching (every filter rule in its order, the words of the query in each listing's search text)
// and its order, against a plain Array.filter + sort over rows that hold each listing's search
// text folded and its creation time read beforehand. Folding the listings belongs to loading
// them, not to the keystroke, so both sides start with folded texts: the baseline in its rows,
// the board in the folded texts it keeps per listing (filled by the first, untimed, rounds).
// Target: at most 2 times the baseline's time.
import { describe } from 'vitest';
import type { CargoCategory, Service, TransportMode, VehicleType } from '../../web/domain/enums';
import {
  EMPTY_FILTERS,
  foldSearchText,
  listingMatchesFilters,
  listingSearchText,
  searchWords,
  sortListings,
  type BoardListing,
} from '../../web/exchange/board';
import { compareBench } from './compare';

const COUNT = 10_000;
const CITIES = [
  ['Beograd', 'RS', '11000'],
  ['Novi Sad', 'RS', '21000'],
  ['Niš', 'RS', '18000'],
  ['Čačak', 'RS', '32000'],
  ['Đakovo', 'HR', '31400'],
  ['München', 'DE', '80331'],
  ['Straßburg', 'FR', '67000'],
  ['Zürich', 'CH', '8001'],
  ['Dresden', 'DE', '01067'],
  ['Wien', 'AT', '1010'],
] as const;
const MODES: TransportMode[] = ['road', 'road', 'road', 'rail', 'sea', 'air', 'multimodal'];
const SERVICES: Service[] = ['groupage', 'full_load', 'parcel', 'moving', 'vehicle', 'container'];
const VEHICLES: VehicleType[] = ['van', 'rigid', 'tractor', 'refrigerated', 'car_transporter'];
const CATEGORIES: CargoCategory[] = ['pallets', 'parcels', 'furniture', 'appliances', 'machines'];

function place(index: number) {
  const [name, country, postalCode] = CITIES[index % CITIES.length] as (typeof CITIES)[number];
  return { place: name, country, postalCode };
}

const listings: BoardListing[] = Array.from({ length: COUNT }, (_, index) => ({
  id: `00000000-0000-4000-8000-${String(index).padStart(12, '0')}`,
  createdAt: new Date(Date.UTC(2026, 2, 1) - ((index * 7919) % 5000) * 60_000).toISOString(),
  kind: index % 3 === 0 ? 'capacity' : 'cargo',
  title: `Teret ${index}: ${CATEGORIES[index % CATEGORIES.length]} ${place(index).place}`,
  origin: place(index),
  destination: place(index * 3 + 1),
  description: `Opis pošiljke ${index}, utovar rampom, ${index % 7} paleta`,
  mode: MODES[index % MODES.length] as TransportMode,
  service: SERVICES[index % SERVICES.length] as Service,
  vehicleType: VEHICLES[index % VEHICLES.length] as VehicleType,
  categories: [CATEGORIES[index % CATEGORIES.length] as CargoCategory],
  customs: 'non_customs',
  kg: 100 + (index % 24) * 1000,
  pallets: index % 33,
  volumeM3: index % 90,
  space: { floorM2: (index % 40) + 0.5, loadingMetres: (index % 13) + 0.4 },
  roadRequirements: null,
  forwarding: null,
  fromDate: `2026-03-${String(1 + (index % 28)).padStart(2, '0')}`,
  untilDate: `2026-04-${String(1 + (index % 28)).padStart(2, '0')}`,
}));

/** The baseline's rows: each listing with its search text folded and its creation time read. */
const rows = listings.map((listing) => ({
  listing,
  text: foldSearchText(listingSearchText(listing)),
  created: Date.parse(listing.createdAt),
}));
const QUERY = 'sad';
const words = searchWords(QUERY);

// Both sides must find the same listings in the same order, or one of them measures less work.
const baselineIds = baseline().join('|');
if (baselineIds !== measured().join('|')) throw new Error('the two sides disagree');
if (baselineIds.split('|').length < COUNT / 20) throw new Error('the query finds too little');

function baseline(): string[] {
  return rows
    .filter((row) => words.every((word) => row.text.includes(word)))
    .sort(
      (a, b) =>
        b.created - a.created ||
        (a.listing.id < b.listing.id ? -1 : a.listing.id > b.listing.id ? 1 : 0),
    )
    .map((row) => row.listing.id);
}

function measured(): string[] {
  return sortListings(
    listings.filter((listing) => listingMatchesFilters(EMPTY_FILTERS, listing, QUERY)),
    EMPTY_FILTERS.sort,
  ).map((listing) => listing.id);
}

describe(`word search keystroke over ${COUNT} in-page listings`, () => {
  compareBench({
    label: 'board-keystroke',
    baseline: { name: 'Array.filter + sort of folded rows', run: baseline },
    measured: { name: 'listingMatchesFilters + sortListings', run: measured },
    target: 2,
    time: 5000,
  });
});
