// Page side of the showcase benchmark (see showcase.mjs), loaded as a module into the built
// application's own page. It times, with one clock and one end condition (the first rows' titles
// in the document and the frame after them drawn):
//
// - the application's side: the hash change to `#/showcase` until the board's first rows;
// - the board alone: `ListingBoard` rendered in one flushSync render into a fresh element, with
//   the eighteen demo listings already in memory and turned into the same rows (the same price
//   and action cells) as the showcase's;
// - the floor: a bare component that does the showcase's prescribed steps before its first rows
//   (the storage reads, the page's listings for the language, the company areas and the default
//   filters applied, the sort) and draws only a plain list of the titles;
// - the build of the eighteen listings from the demo data set's commands alone, which a page pays
//   on its first visit to the showcase in a language (later visits reuse them).
//
// Everything goes on `window.showcaseBench`.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { matchesCompanyAreas } from '../../web/account/member-profile';
import type { Listing } from '../../web/domain/listing';
import { readUiLanguage } from '../../web/i18n/language';
import {
  EMPTY_FILTERS,
  ListingBoard,
  listingRowFields,
  compareListings,
  listingMatchesFilters,
  type BoardRow,
} from '../../web/exchange/board';
import { ListingPrice } from '../../web/exchange/ListingPrice';
import {
  DEMO_PARTY,
  buildShowcaseListings,
  showcaseListings,
} from '../../web/demos/showcase/listings';
import {
  COMPANY_AREAS_STORAGE_KEY,
  SHOWCASE_STORAGE_KEY,
  readCompanyAreas,
  readShowcaseState,
} from '../../web/demos/showcase/scenario';

const nextFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/** Milliseconds from `trigger` until `ready` holds and the frame after it has been drawn. */
function timeUntil(trigger: () => void, ready: () => boolean): Promise<number> {
  return new Promise((resolve) => {
    const start = performance.now();
    let met = false;
    const observer = new MutationObserver(() => {
      if (met || !ready()) return;
      met = true;
      observer.disconnect();
      void nextFrame().then(() => resolve(performance.now() - start));
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    trigger();
  });
}

/** Whether every title is in the document inside `root`. */
function shows(root: ParentNode, titles: readonly string[]): boolean {
  const all = (root as Element).textContent ?? '';
  return titles.every((title) => all.includes(title));
}

const byNewest = (a: Listing, b: Listing) => compareListings(a, b, 'newest');

/** The listings in memory before any timing: built once, as the showcase builds them. */
const inMemory = [...buildShowcaseListings('en')].sort(byNewest);

/** Milliseconds to build the eighteen listings from the demo data set's commands. */
function build(): number {
  const start = performance.now();
  buildShowcaseListings('en');
  return performance.now() - start;
}

/** The titles of the first rows the board draws (it starts with three). */
function firstTitles(): string[] {
  return inMemory.slice(0, 3).map((listing) => listing.title);
}

function rowOf(listing: Listing): BoardRow {
  return {
    ...listingRowFields(listing),
    standing: false,
    member: DEMO_PARTY.name,
    memberCountry: DEMO_PARTY.country,
    memberType: DEMO_PARTY.memberType,
    status: '',
    price: <ListingPrice value={listing.askingPrice ?? null} kind={listing.kind} language="en" />,
    action: <button type="button">Open and bid</button>,
    onOpen: () => undefined,
  };
}

function BoardAlone({ listings }: { listings: readonly Listing[] }) {
  return <ListingBoard rows={listings.map(rowOf)} language="en" sort="newest" />;
}

/** The showcase's steps before its first rows, with the least drawing. */
function BareShowcase() {
  const language = readUiLanguage();
  const listings = showcaseListings(language);
  readShowcaseState(
    localStorage.getItem(SHOWCASE_STORAGE_KEY),
    listings.filter((listing) => listing.mode === 'road').map((listing) => listing.id),
  );
  const areas = readCompanyAreas(localStorage.getItem(COMPANY_AREAS_STORAGE_KEY));
  const rows = listings
    .filter((listing) =>
      matchesCompanyAreas(areas, listing.mode, listing.forwarding?.scope, listing.forwarding?.modeChoice),
    )
    .filter((listing) => listingMatchesFilters(EMPTY_FILTERS, listing, '', DEMO_PARTY.name))
    .sort(byNewest)
    .slice(0, 3);
  return (
    <ul>
      {rows.map((listing) => (
        <li key={listing.id}>{listing.title}</li>
      ))}
    </ul>
  );
}

/** Renders `element` into a fresh host and times it to the first rows; then removes it. */
async function timeMounted(element: React.ReactElement): Promise<number> {
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  const titles = firstTitles();
  try {
    return await timeUntil(
      () => flushSync(() => root.render(element)),
      () => shows(host, titles),
    );
  } finally {
    root.unmount();
    host.remove();
  }
}

/** The application's side: the hash change to `#/showcase` until its first rows. */
function route(): Promise<number> {
  const titles = firstTitles();
  return timeUntil(
    () => {
      location.hash = '#/showcase';
    },
    () => {
      const board = document.querySelector('.showcase table');
      return board !== null && shows(board, titles);
    },
  );
}

declare global {
  interface Window {
    showcaseBench: {
      titles: typeof firstTitles;
      build: typeof build;
      route: typeof route;
      board: () => Promise<number>;
      floor: () => Promise<number>;
    };
  }
}

window.showcaseBench = {
  titles: firstTitles,
  build,
  route,
  board: () => timeMounted(<BoardAlone listings={inMemory} />),
  floor: () => timeMounted(<BareShowcase />),
};
