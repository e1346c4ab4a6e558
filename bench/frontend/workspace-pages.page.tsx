// Page side of the workspace pages benchmark (see workspace-pages.mjs), loaded as a module into
// the built application's own page. It seeds the page database, and times, with the same clock
// and the same end condition as the application's side:
//
// - the bare lists: a plain React component that filters and sorts the same records with
//   Array.filter and Array.sort and renders the same first page (12 vehicle cards, or the trip
//   rows of one page) in one render; for the trips also the same bare list drawn at the pace the
//   trips page keeps (eight rows, eight more every two animation frames, busy until complete);
// - the store's own commitWorkspace of a command, through this module's workspace client (its own
//   worker over the same page database);
// - the floor of a save: a bare React component whose button sends that command through the same
//   client and, on its answer, draws a toast of the application's role and text in one flushSync
//   render. No busy state, no editor, no document drawn: the least any page can do for the save.
//
// Everything goes on `window.workspacePagesBench`.
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { generateWorkspace } from '../../web/domain/workspace-fixtures';
import {
  parseWorkspaceBackup,
  type WorkspaceCommand,
  type WorkspaceDocument,
} from '../../web/domain/workspace';
import {
  commitWorkspace,
  DEMO_KEY,
  loadDemoWorkspace,
  readWorkspace,
  WORKSPACE_DATABASE,
  WORKSPACE_DATABASE_VERSION,
  WORKSPACE_STORE,
} from '../../web/workspace/data';

type Vehicle = WorkspaceDocument['vehicles'][number];
type Trip = WorkspaceDocument['trips'][number];

function requestOf<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('request failed'));
  });
}

async function putDemo(text: string | null): Promise<void> {
  const opening = indexedDB.open(WORKSPACE_DATABASE, WORKSPACE_DATABASE_VERSION);
  opening.onupgradeneeded = () => opening.result.createObjectStore(WORKSPACE_STORE);
  const database = await requestOf(opening);
  try {
    const transaction = database.transaction(WORKSPACE_STORE, 'readwrite');
    const written = new Promise<void>((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onabort = () => reject(transaction.error ?? new Error('seed aborted'));
    });
    const store = transaction.objectStore(WORKSPACE_STORE);
    if (text === null) store.delete(DEMO_KEY);
    else store.put(text, DEMO_KEY);
    await written;
  } finally {
    database.close();
  }
}

/**
 * A demonstration workspace of `records` vehicles, drivers and trips (no exchange), written
 * straight into the page database. Vehicle labels are numbered to one width, so that no label is
 * the start of another; trips start in an order other than the document's, so that the trips
 * list has to sort them.
 */
async function seedFleet(records: number) {
  const generated = generateWorkspace({ records, stopsPerTrip: 2 }) as Record<string, unknown>;
  const company = generated.company as Record<string, unknown>;
  company.registrationNumber = 'DEMO-ONLY';
  generated.revision = 1;
  generated.market = { listings: [], offers: [], agreements: [] };
  const width = String(records).length;
  (generated.vehicles as Record<string, unknown>[]).forEach((vehicle, index) => {
    vehicle.label = `Vehicle ${String(index).padStart(width, '0')}`;
  });
  const base = Date.parse('2026-04-01T06:00:00Z');
  (generated.trips as Record<string, unknown>[]).forEach((trip, index) => {
    const start = base + ((index * 7919) % records) * 3_600_000;
    trip.startAt = new Date(start).toISOString();
    trip.endAt = new Date(start + 8 * 3_600_000).toISOString();
  });
  const document = parseWorkspaceBackup(JSON.stringify(generated));
  await putDemo(JSON.stringify(document));
  return { vehicles: document.vehicles.length, trips: document.trips.length };
}

/** The ordinary demonstration data set, loaded by the store into an emptied page database. */
async function seedDemo() {
  await putDemo(null);
  const document = await loadDemoWorkspace('en', 0);
  return { drivers: document.drivers.length, revision: document.revision };
}

const nextFrame = () =>
  new Promise<void>((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));

/**
 * Starts `trigger` and resolves with the milliseconds until `ready` holds for the document and
 * the frame after it has been drawn. `ready` is checked after every change of the document.
 */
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

/** Whether every text is in the document and nothing in it is marked busy. */
function shows(texts: readonly string[]): boolean {
  const all = document.body.textContent ?? '';
  return (
    texts.every((text) => all.includes(text)) && !document.querySelector('[aria-busy="true"]')
  );
}

const kg = new Intl.NumberFormat('en-GB');

/** The status filter of the bare list: all statuses, as the page opens. */
const ANY_STATUS: string = '';

function VehicleCards({ vehicles, size }: { vehicles: readonly Vehicle[]; size: number }) {
  const page = vehicles
    .map((vehicle, rank) => ({ vehicle, rank }))
    .filter((entry) => ANY_STATUS === '' || entry.vehicle.status === ANY_STATUS)
    .sort((a, b) => a.rank - b.rank)
    .slice(0, size);
  return (
    <ul>
      {page.map(({ vehicle }) => (
        <li key={vehicle.id}>
          <h3>{vehicle.label}</h3>
          <span>{vehicle.type}</span>
          <button type="button" aria-label={`Edit ${vehicle.label}`}>
            Edit
          </button>
          <p>
            <small>{vehicle.country}</small> {vehicle.plate}
          </p>
          <span>{vehicle.status}</span>
          <p>{kg.format(vehicle.payloadKg)} kg</p>
          {vehicle.palletSpaces === null ? null : <p>{vehicle.palletSpaces} pallet spaces</p>}
          <ul>
            {vehicle.cargo.map((cargo) => (
              <li key={cargo}>{cargo}</li>
            ))}
          </ul>
        </li>
      ))}
    </ul>
  );
}

interface Crew {
  vehicles: Map<string, Vehicle>;
  drivers: Map<string, WorkspaceDocument['drivers'][number]>;
}

function crewOf(doc: WorkspaceDocument): Crew {
  return {
    vehicles: new Map(doc.vehicles.map((vehicle) => [vehicle.id, vehicle])),
    drivers: new Map(doc.drivers.map((driver) => [driver.id, driver])),
  };
}

function TripItems({ crew, trips }: { crew: Crew; trips: Trip[] }) {
  const { vehicles, drivers } = crew;
  const name = (stop: Trip['stops'][number] | undefined) => (stop?.site || stop?.address) ?? '';
  return trips.map((trip) => {
    const time = new Intl.DateTimeFormat('en-GB', {
      dateStyle: 'medium',
      timeStyle: 'short',
      timeZone: trip.timeZone,
    }).format(new Date(trip.startAt));
    const first = name(trip.stops[0]);
    return (
      <li key={trip.id}>
        <span>
          {time} {trip.timeZone} draft
        </span>
        <a href={`#/preview/${trip.id}`}>
          {first} → {name(trip.stops.at(-1))}{' '}
          {trip.loads.map((load) => load.description).join(', ')}
        </a>
        <span>
          {vehicles.get(trip.vehicleId)?.plate} {drivers.get(trip.driverId)?.name}
        </span>
        <a href={`#/preview/${trip.id}`} aria-label={`Driver preview ${first}`}>
          View
        </a>
        <button type="button" aria-label={`Edit trip ${first}`}>
          Edit
        </button>
      </li>
    );
  });
}

function tripPage(doc: WorkspaceDocument, size: number): Trip[] {
  return doc.trips
    .filter((trip) => trip.stops.length > 0)
    .sort((a, b) => Date.parse(a.startAt) - Date.parse(b.startAt))
    .slice(0, size);
}

function TripList({ document: doc, size }: { document: WorkspaceDocument; size: number }) {
  return (
    <ol>
      <TripItems crew={crewOf(doc)} trips={tripPage(doc, size)} />
    </ol>
  );
}

/** Rows the paced list draws at first, and adds every two animation frames. */
const PACED_STEP = 8;

/**
 * The same bare list drawn a few rows at a time, as the trips page has to: eight rows, eight more
 * every two animation frames, marked busy until all are there. No application around it.
 */
function PacedTripList({ document: doc, size }: { document: WorkspaceDocument; size: number }) {
  // Sorted and indexed once; each step only draws more rows.
  const [{ crew, trips }] = useState(() => ({ crew: crewOf(doc), trips: tripPage(doc, size) }));
  const [count, setCount] = useState(PACED_STEP);
  const complete = count >= trips.length;
  useEffect(() => {
    if (complete) return undefined;
    let second = 0;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => setCount((current) => current + PACED_STEP));
    });
    return () => {
      cancelAnimationFrame(first);
      cancelAnimationFrame(second);
    };
  }, [count, complete]);
  return (
    <ol aria-busy={!complete}>
      <TripItems crew={crew} trips={trips.slice(0, count)} />
    </ol>
  );
}

let loaded: WorkspaceDocument | null = null;

/**
 * The bare list of `kind` rendered into a fresh element: milliseconds until drawn and, for the
 * paced trips, no longer marked busy.
 */
async function bareList(
  kind: 'vehicles' | 'trips' | 'paced-trips',
  size: number,
  expected: readonly string[],
) {
  loaded ??= await readWorkspace();
  const doc = loaded;
  const host = document.createElement('div');
  document.body.append(host);
  const root = createRoot(host);
  try {
    return await timeUntil(
      () =>
        flushSync(() =>
          root.render(
            kind === 'vehicles' ? (
              <VehicleCards vehicles={doc.vehicles} size={size} />
            ) : kind === 'trips' ? (
              <TripList document={doc} size={size} />
            ) : (
              <PacedTripList document={doc} size={size} />
            ),
          ),
        ),
      () => shows(expected),
    );
  } finally {
    root.unmount();
    host.remove();
  }
}

/** The first page of `kind` as the bare lists order it: the texts that show it complete. */
async function firstPage(kind: 'vehicles' | 'trips', size: number) {
  loaded ??= await readWorkspace();
  if (kind === 'vehicles') return loaded.vehicles.slice(0, size).map((vehicle) => vehicle.label);
  const plates = new Map(loaded.vehicles.map((vehicle) => [vehicle.id, vehicle.plate]));
  return [...loaded.trips]
    .sort((a, b) => Date.parse(a.startAt) - Date.parse(b.startAt))
    .slice(0, size)
    .map((trip) => plates.get(trip.vehicleId) ?? '');
}

/** The application's side: milliseconds from the hash change to `expected` drawn, not busy. */
function route(hash: string, expected: readonly string[]) {
  return timeUntil(
    () => {
      location.hash = hash;
    },
    () => shows(expected),
  );
}

/** Marks of the timed span of either side of a save, for a trace of it (see workspace-pages.mjs). */
const SAVE_START = 'workspace-save-start';
const SAVE_END = 'workspace-save-end';

/** The application's side of a save: from the click on `button` to the toast with `text`. */
function clickToToast(button: HTMLElement, text: string) {
  const toast = () =>
    Array.from(document.querySelectorAll('[role="status"]')).some((element) =>
      element.textContent?.includes(text),
    );
  return new Promise<number>((resolve) => {
    const start = performance.now();
    performance.mark(SAVE_START);
    const observer = new MutationObserver(() => {
      if (!toast()) return;
      observer.disconnect();
      performance.mark(SAVE_END);
      resolve(performance.now() - start);
    });
    observer.observe(document.body, { childList: true, subtree: true, characterData: true });
    button.click();
  });
}

let prepared: WorkspaceDocument | null = null;

/**
 * Readies the store's side as the page readies its own: this module's worker is started by a
 * read of the workspace, as the page's is when it loads, and then waits with it.
 */
async function prepareCommit() {
  prepared = await readWorkspace();
  return prepared.revision;
}

/**
 * The store's side: one commitWorkspace of the first driver, unchanged, at the revision read by
 * `prepareCommit` (the command and document the page's save sends).
 */
async function commitFirstDriver() {
  const current = prepared ?? (await readWorkspace());
  prepared = null;
  const driver = current.drivers[0];
  if (!driver) throw new Error('the workspace has no driver');
  const command: WorkspaceCommand = { type: 'driver', value: driver };
  const start = performance.now();
  performance.mark(SAVE_START);
  await commitWorkspace(command, current.revision);
  performance.mark(SAVE_END);
  return performance.now() - start;
}

/**
 * The least a page can do for the save: one button, and on the store's answer the toast. The
 * command and revision are fixed before the click, so the click handler only sends them.
 */
function BareSave({ command, revision, text }: BareSaveProps) {
  const [saved, setSaved] = useState(false);
  const save = () => {
    void commitWorkspace(command, revision).then(() => flushSync(() => setSaved(true)));
  };
  return (
    <div>
      <button type="button" onClick={save}>
        Save
      </button>
      {saved ? <div role="status">{text}</div> : null}
    </div>
  );
}

interface BareSaveProps {
  command: WorkspaceCommand;
  revision: number;
  text: string;
}

/**
 * Mounts the bare save of the first driver, unchanged, at the revision read by `prepareCommit`
 * (the command the page's save sends), and returns its button for `clickToToast`.
 */
function mountBareSave(text: string): HTMLButtonElement {
  const current = prepared;
  prepared = null;
  const driver = current?.drivers[0];
  if (!current || !driver) throw new Error('prepareCommit has not read a workspace with a driver');
  const host = document.createElement('div');
  document.body.append(host);
  flushSync(() =>
    createRoot(host).render(
      <BareSave command={{ type: 'driver', value: driver }} revision={current.revision} text={text} />,
    ),
  );
  const button = host.querySelector('button');
  if (!button) throw new Error('the bare save has no button');
  return button;
}

declare global {
  interface Window {
    workspacePagesBench: {
      seedFleet: typeof seedFleet;
      seedDemo: typeof seedDemo;
      firstPage: typeof firstPage;
      bareList: typeof bareList;
      route: typeof route;
      clickToToast: typeof clickToToast;
      prepareCommit: typeof prepareCommit;
      commitFirstDriver: typeof commitFirstDriver;
      mountBareSave: typeof mountBareSave;
      firstDriver: () => Promise<string>;
    };
  }
}

window.workspacePagesBench = {
  seedFleet,
  seedDemo,
  firstPage,
  bareList,
  route,
  clickToToast,
  prepareCommit,
  commitFirstDriver,
  mountBareSave,
  firstDriver: async () => (await readWorkspace()).drivers[0]?.name ?? '',
};
