// @vitest-environment node
// One keystroke in a Collection of 10,000 entries: the component's own filtering and sorting
// (terms from the typed text, every term a substring, status filter, stable rank order) against
// a plain Array.filter + sort over the same normalised texts. Target: at most 2 times the
// baseline's time.
import { describe } from 'vitest';
import {
  normalizeEntryTexts,
  searchTerms,
  selectEntries,
  type CollectionEntry,
} from '../../web/shell/ui/search';
import { compareBench } from './compare';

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
  const term = typed.toLowerCase();
  compareBench({
    label: 'collection-keystroke',
    baseline: {
      name: 'Array.filter + sort',
      run: () =>
        entries
          .filter((_, index) => (texts[index] as string).includes(term))
          .sort((a, b) => a.rank - b.rank),
    },
    measured: {
      name: 'Collection selection',
      run: () => selectEntries(entries, texts, searchTerms(typed), '', 'asc'),
    },
    target: 2,
  });
});
