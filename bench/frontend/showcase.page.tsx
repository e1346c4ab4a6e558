// Page side of the showcase benchmark (see showcase.mjs). It times, with one clock and one end
// condition (the first rows' titles in the document and the frame after them drawn):
//
// - loaded into the built application's own page:
//   - the application's side: the hash change to `#/showcase` until the board's first rows;
//   - the board alone: `ListingBoard` rendered in one flushSync render into a fresh element of
//     that page, with the eighteen demo listings already in memory and turned into the same rows
//     (the same price and action cells) as the showcase's; no route switch;
//   - a bare component that does the showcase's prescribed steps before its first rows (the
//     storage reads, the page's listings for the language, the company areas and the default
//     filters applied, the sort) and draws only a plain list of the titles;
//   - the build of the eighteen listings from the demo data set's commands alone, which a page
//     pays on its first visit to the showcase in a language (later visits reuse them);
// - loaded into the benchmark's bare page (floor.html), the floor: the same route switch done by
//   a page of the benchmark's own. It shows the landing page's markup (copied from the
//   application's page, under the same style sheets) from one React root; on the hash change to
//   `#/showcase` it reads the same storage keys, checks nothing and replaces the landing markup
//   with `ListingBoard` holding the eighteen listings already in memory, in one flushSync render.
//
// Everything goes on `window.showcaseBench`.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { matchesCompanyAreas } from '../../web/account/member-profile';
import type { Listing } from '../../web/domain/listing';
import { LANGUAGE_STORAGE_KEY, readUiLanguage } from '../../web/i18n/language';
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

/** What the application's page shows on the landing page: its markup and its style sheets. */
function landing(): { markup: string; styles: string[] } {
  return {
    markup: document.getElementById('root')?.innerHTML ?? '',
    styles: [...document.querySelectorAll<HTMLLinkElement>('link[rel="stylesheet"]')].map(
      (link) => link.href,
    ),
  };
}

const floorHost = document.documentElement.dataset.bench === 'floor' ? document.getElementById('root') : null;
let floorRoot: Root | null = null;
let landingMarkup = '';

/** The floor's answer to the address: the landing markup, or the board after the same reads. */
function drawFloor() {
  if (!floorRoot) return;
  const root = floorRoot;
  if (location.hash !== '#/showcase') {
    flushSync(() => root.render(<div dangerouslySetInnerHTML={{ __html: landingMarkup }} />));
    return;
  }
  // The showcase reads these before its first rows; the floor reads them and checks nothing.
  for (const key of [LANGUAGE_STORAGE_KEY, SHOWCASE_STORAGE_KEY, COMPANY_AREAS_STORAGE_KEY]) {
    localStorage.getItem(key);
  }
  flushSync(() => root.render(<BoardAlone listings={inMemory} />));
}

/** Dresses the bare page as the application's landing page and starts following the address. */
async function showLanding(page: { markup: string; styles: string[] }): Promise<void> {
  if (!floorHost) throw new Error('not the floor page');
  await Promise.all(
    page.styles.map(
      (href) =>
        new Promise<void>((resolve, reject) => {
          const link = document.createElement('link');
          link.rel = 'stylesheet';
          link.href = href;
          link.onload = () => resolve();
          link.onerror = () => reject(new Error(`style sheet ${href} did not load`));
          document.head.append(link);
        }),
    ),
  );
  landingMarkup = page.markup;
  if (!floorRoot) {
    floorRoot = createRoot(floorHost);
    window.addEventListener('hashchange', drawFloor);
  }
  drawFloor();
}

/** The floor's side: the same hash change, until the same first rows. */
function floorRoute(): Promise<number> {
  const titles = firstTitles();
  return timeUntil(
    () => {
      location.hash = '#/showcase';
    },
    () => {
      const board = floorHost?.querySelector('table');
      return board !== null && board !== undefined && shows(board, titles);
    },
  );
}

declare global {
  interface Window {
    showcaseBench: {
      titles: typeof firstTitles;
      build: typeof build;
      route: typeof route;
      landing: typeof landing;
      showLanding: typeof showLanding;
      floorRoute: typeof floorRoute;
      board: () => Promise<number>;
      steps: () => Promise<number>;
    };
  }
}

window.showcaseBench = {
  titles: firstTitles,
  build,
  route,
  landing,
  showLanding,
  floorRoute,
  board: () => timeMounted(<BoardAlone listings={inMemory} />),
  steps: () => timeMounted(<BareShowcase />),
};
