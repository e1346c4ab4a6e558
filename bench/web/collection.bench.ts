// @vitest-environment node
// One keystroke in a Collection of 10,000 entries: the component's own filtering and sorting
// (terms from the typed text, every term a substring, status filter, stable rank order) against
// a plain Array.filter + sort over the same normalised texts. The summary prints the ratio.
import { bench, describe } from 'vitest';
import {
  normalizeEntryTexts,
  searchTerms,
  selectEntries,
  type CollectionEntry,
} from '../../web/shell/search';

const CITIES = [
  'Beograd',
  'Novi Sad',
  'Niš',
  'Kragujevac',
  'Subotica',
  'Čačak',
  'Đakovica',
  'München',
  'Straßburg',
  'Zürich',
];
const COUNT = 10_000;

const entries: CollectionEntry<number>[] = Array.from({ length: COUNT }, (_, index) => ({
  item: index,
  rank: (index * 7919) % 1000,
  status: index % 3 === 0 ? 'maintenance' : 'available',
  search: `Vozilo ${index} ${CITIES[index % CITIES.length]} – ${CITIES[(index * 3) % CITIES.length]} BG-${1000 + index}`,
}));

// Normalised once per change of the entries, as the component does; not part of a keystroke.
const texts = normalizeEntryTexts(entries);
const typed = 'beog'; // the fourth key of "beograd"

describe(`one keystroke over ${COUNT} entries`, () => {
  bench('baseline: Array.filter + sort', () => {
    const term = typed.toLowerCase();
    entries
      .filter((_, index) => (texts[index] as string).includes(term))
      .sort((a, b) => a.rank - b.rank);
  });

  bench('Collection: terms, filter, stable sort', () => {
    selectEntries(entries, texts, searchTerms(typed), '', 'asc');
  });
});
