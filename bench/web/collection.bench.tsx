// @vitest-environment jsdom
// The first keystroke in a freshly shown Collection of 10,000 entries, until the page of results
// is in the document: the component's own work (terms, every term a substring, stable rank order,
// the deferred render of the results, toolbar and footer) against a plain Array.filter + sort over
// texts normalised beforehand followed by a bare React list of the same page. Mounting (and with
// it what belongs to a change of the entries: the search keys and the order by rank) is not
// timed. The two sides run in interleaved pairs, a few hundred when the machine is idle, so that
// the median pair ratio holds under load. Target: at most 2 times the baseline's time.
import { act } from 'react';
import { createRoot, type Root } from 'react-dom/client';
import { describe } from 'vitest';
import { Collection, DEFAULT_PAGE_SIZE } from '../../web/shell/ui/Collection';
import { COLLECTION_TEXTS_EN as t } from '../../web/shell/ui/collection-texts.fixture';
import { normalizeSearchText, type CollectionEntry } from '../../web/shell/ui/search';
import { compareBench } from './compare';

(globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean }).IS_REACT_ACT_ENVIRONMENT = true;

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

interface Vehicle {
  id: number;
  name: string;
}

const entries: CollectionEntry<Vehicle>[] = Array.from({ length: COUNT }, (_, index) => ({
  item: { id: index, name: `Vozilo ${index}` },
  rank: (index * 7919) % 1000,
  status: index % 3 === 0 ? 'maintenance' : 'available',
  search: `Vozilo ${index} ${CITIES[index % CITIES.length]} – ${CITIES[(index * 3) % CITIES.length]} BG-${1000 + index}`,
}));
const texts = entries.map((entry) => normalizeSearchText(entry.search as string));
const KEY = 'b';

function Page({ items }: { items: readonly Vehicle[] }) {
  return (
    <ul>
      {items.map((item) => (
        <li key={item.id}>{item.name}</li>
      ))}
    </ul>
  );
}

const container = document.createElement('div');
document.body.append(container);
let root: Root | null = null;

function remount(element: React.ReactElement) {
  act(() => root?.unmount());
  root = createRoot(container);
  act(() => root?.render(element));
}

function typeKey() {
  const input = container.querySelector('input[type="search"]') as HTMLInputElement;
  // React tracks the value it last set; the prototype's setter goes around that, as typing does.
  const setValue = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')?.set;
  setValue?.call(input, KEY);
  input.dispatchEvent(new Event('input', { bubbles: true }));
}

const expectedPage = entries
  .filter((_, index) => (texts[index] as string).includes(KEY))
  .sort((a, b) => a.rank - b.rank)
  .slice(0, DEFAULT_PAGE_SIZE)
  .map((entry) => entry.item.name)
  .join('|');

// Both sides must end with the page of results in the document, not the page before the key.
function check() {
  const shown = [...container.querySelectorAll('li')].map((row) => row.textContent).join('|');
  if (shown !== expectedPage) throw new Error(`the rows shown are not the results: ${shown}`);
}

describe(`first keystroke over ${COUNT} entries, with the render`, () => {
  compareBench({
    label: 'collection-keystroke',
    baseline: {
      name: 'Array.filter + sort, bare list',
      before: () =>
        remount(<Page items={entries.slice(0, DEFAULT_PAGE_SIZE).map((entry) => entry.item)} />),
      run: () => {
        act(() => {
          const page = entries
            .filter((_, index) => (texts[index] as string).includes(KEY))
            .sort((a, b) => a.rank - b.rank)
            .slice(0, DEFAULT_PAGE_SIZE)
            .map((entry) => entry.item);
          root?.render(<Page items={page} />);
        });
        check();
      },
    },
    measured: {
      name: 'Collection',
      before: () =>
        remount(
          <Collection
            entries={entries}
            t={t}
            searchLabel="Search vehicles"
            placeholder="Name or plate"
            statuses={[
              { value: 'available', label: 'Available' },
              { value: 'maintenance', label: 'In maintenance' },
            ]}
            sortable
            renderPage={(items) => <Page items={items} />}
          />,
        ),
      run: () => {
        act(typeKey);
        check();
      },
    },
    target: 2,
    time: 10_000,
  });
});
