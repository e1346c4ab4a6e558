/**
 * The fleet workspace document: company details, vehicles, drivers, trips and the local exchange,
 * its validation, the commands that produce its next revision and the reading of backup texts
 * (older schema versions are migrated to the current one). A document's JSON text is at most
 * `MAX_WORKSPACE_BYTES` UTF-8 bytes.
 */
import { MAX_WORKSPACE_BYTES } from './enums';
import { fail } from './errors';
import {
  applyMarketCommand,
  emptyMarket,
  isMarketCommandType,
  readMarket,
  type Market,
  type MarketCommand,
} from './market';
import {
  instantTimeOf,
  isRecord,
  own,
  requireChoice,
  requireIdentifier,
  requireList,
  requireNumberIn,
  requireRecord,
  type JsonRecord,
} from './validate';
import { indexById, requiredText } from './workspace-fields';
import {
  plateKey,
  readTrip,
  validateTrip,
  validateCompany,
  validateDriver,
  validateVehicle,
  type Company,
  type Driver,
  type Trip,
  type Vehicle,
} from './workspace-records';

export const WORKSPACE_SCHEMA_VERSION = 3;
/** A document accepts at most this many changes. */
export const MAX_WORKSPACE_REVISION = 1_000_000;
/** Most vehicles, drivers and trips of one document, each. */
export const MAX_WORKSPACE_RECORDS = 1000;

export interface WorkspaceDocument {
  schemaVersion: 3;
  revision: number;
  updatedAt: string;
  market: Market;
  company: Company | null;
  vehicles: Vehicle[];
  drivers: Driver[];
  trips: Trip[];
}

export const WORKSPACE_ENTITIES = ['vehicles', 'drivers', 'trips'] as const;
export type WorkspaceEntity = (typeof WORKSPACE_ENTITIES)[number];

export type WorkspaceCommand =
  | MarketCommand
  | { type: 'company'; value: unknown }
  | { type: 'vehicle'; value: unknown }
  | { type: 'driver'; value: unknown }
  | { type: 'trip'; value: unknown }
  | { type: 'remove'; entity: WorkspaceEntity; id: string };

const SHAPE = 'invalid_backup';

const ENCODE_CHUNK = 1 << 16;
let encoder: TextEncoder | null = null;
let encodeBuffer: Uint8Array | null = null;

/**
 * Number of bytes of a text in UTF-8 (a lone surrogate counts as the 3 bytes of U+FFFD). The text
 * is encoded in slices into one reused buffer, which is far quicker than a loop over its
 * characters; a slice never ends between the two halves of a surrogate pair.
 */
export function utf8ByteLength(text: string): number {
  encoder ??= new TextEncoder();
  encodeBuffer ??= new Uint8Array(ENCODE_CHUNK * 3);
  let bytes = 0;
  for (let start = 0; start < text.length;) {
    let end = Math.min(start + ENCODE_CHUNK, text.length);
    const last = text.charCodeAt(end - 1);
    if (end < text.length && last >= 0xd800 && last <= 0xdbff) end -= 1;
    bytes += encoder.encodeInto(text.slice(start, end), encodeBuffer).written;
    start = end;
  }
  return bytes;
}

/** True when the text is longer than `limit` UTF-8 bytes. */
function exceedsBytes(text: string, limit: number): boolean {
  if (text.length > limit) return true;
  if (text.length * 3 <= limit) return false;
  return utf8ByteLength(text) > limit;
}

/** A new, empty document at revision 0. */
export function emptyWorkspace(now: string = new Date().toISOString()): WorkspaceDocument {
  return {
    schemaVersion: WORKSPACE_SCHEMA_VERSION,
    revision: 0,
    updatedAt: now,
    market: emptyMarket(),
    company: null,
    vehicles: [],
    drivers: [],
    trips: [],
  };
}

function recordList(input: JsonRecord, key: string): readonly unknown[] {
  return requireList(own(input, key), MAX_WORKSPACE_RECORDS, SHAPE);
}

/** Checks ids shared across vehicles, drivers and trips; trips not yet checked give what they have. */
function checkUniqueIds(vehicles: Vehicle[], drivers: Driver[], trips: readonly unknown[]): void {
  const seen = new Set<string>();
  const add = (id: unknown): void => {
    if (typeof id !== 'string') return;
    if (seen.has(id)) fail('duplicate_id');
    seen.add(id);
  };
  for (const vehicle of vehicles) add(vehicle.id);
  for (const driver of drivers) add(driver.id);
  for (const trip of trips) if (isRecord(trip)) add(own(trip, 'id'));
  const plates = new Set<string>();
  for (const vehicle of vehicles) {
    const key = plateKey(vehicle);
    if (plates.has(key)) fail('duplicate_plate');
    plates.add(key);
  }
}

/**
 * A document checked by every rule, in rule order, and rebuilt from its known fields only: the
 * normalised form that the store keeps and that backups restore to.
 */
export function normalizeWorkspace(value: unknown): WorkspaceDocument {
  return readDocument(value, false);
}

/**
 * `normalizeWorkspace`; with `adopt`, records of `value` already in normal form become part of
 * the result as they are, which only a caller that holds the sole reference to `value` may ask.
 */
function readDocument(value: unknown, adopt: boolean): WorkspaceDocument {
  const input = requireRecord(value, SHAPE);
  if (own(input, 'schemaVersion') !== WORKSPACE_SCHEMA_VERSION) fail('unsupported_backup');
  const revision = requireNumberIn(
    own(input, 'revision'),
    0,
    MAX_WORKSPACE_REVISION,
    'invalid_number',
  );
  if (!Number.isInteger(revision)) fail(SHAPE);
  const updatedAt = requiredText(own(input, 'updatedAt'), SHAPE, 500, 'required');
  if (instantTimeOf(updatedAt) === null) fail(SHAPE);

  const rawCompany = own(input, 'company');
  const company = rawCompany === null ? null : validateCompany(rawCompany);
  const rawVehicles = recordList(input, 'vehicles');
  const rawDrivers = recordList(input, 'drivers');
  const rawTrips = recordList(input, 'trips');
  const vehicles = rawVehicles.map(validateVehicle);
  const drivers = rawDrivers.map(validateDriver);

  const market = readMarket(own(input, 'market'), vehicles, adopt);
  if (
    company === null &&
    (vehicles.length > 0 || drivers.length > 0 || rawTrips.length > 0 || market.listings.length > 0)
  ) {
    fail('missing_company');
  }
  checkUniqueIds(vehicles, drivers, rawTrips);
  // Ids are unique now, so a lookup by id finds the one record a search would.
  const resources = { vehicles, drivers };
  const index = { vehicles: indexById(vehicles), drivers: indexById(drivers) };
  const trips: Trip[] = [];
  for (const trip of rawTrips) trips.push(readTrip(trip, resources, index, adopt));

  return {
    schemaVersion: WORKSPACE_SCHEMA_VERSION,
    revision,
    updatedAt,
    market,
    company,
    vehicles,
    drivers,
    trips,
  };
}

/** Raises the first rule that the document breaks; returns nothing. */
export function validateWorkspace(value: unknown): void {
  normalizeWorkspace(value);
}

function upsert<T extends { id: string }>(records: T[], record: T): void {
  const index = records.findIndex((entry) => entry.id === record.id);
  if (index < 0) records.push(record);
  else records[index] = record;
}

function applyRemove(document: WorkspaceDocument, command: JsonRecord): void {
  const entity = requireChoice(own(command, 'entity'), WORKSPACE_ENTITIES, 'invalid_choice');
  const id = requireIdentifier(own(command, 'id'), SHAPE);
  if (entity === 'vehicles') {
    if (document.trips.some((trip) => trip.vehicleId === id)) fail('linked_resource');
    document.vehicles = document.vehicles.filter((vehicle) => vehicle.id !== id);
  } else if (entity === 'drivers') {
    if (document.trips.some((trip) => trip.driverId === id)) fail('linked_resource');
    document.drivers = document.drivers.filter((driver) => driver.id !== id);
  } else {
    document.trips = document.trips.filter((trip) => trip.id !== id);
  }
}

function isBlankText(value: unknown): boolean {
  return typeof value === 'string' && value.trim() === '';
}

function applyTrip(document: WorkspaceDocument, value: unknown): void {
  const input = requireRecord(value, SHAPE);
  const vehicle = document.vehicles.find((entry) => entry.id === own(input, 'vehicleId'));
  const driver = document.drivers.find((entry) => entry.id === own(input, 'driverId'));
  if (vehicle?.status !== 'available' || driver?.availability !== 'available') {
    fail('resource_unavailable');
  }
  // The trip form writes a start or finish that is not a date as a blank text: on a write that is
  // a date to correct, not a field left out (a stored document with a blank time stays `required`).
  if (isBlankText(own(input, 'startAt')) || isBlankText(own(input, 'endAt'))) {
    fail('invalid_dates');
  }
  upsert(document.trips, validateTrip(input, document));
}

/** A document in normal form with its JSON text, as the store writes it. */
export interface WorkspaceText {
  document: WorkspaceDocument;
  text: string;
}

/**
 * The next revision of a document after one command. The input is never changed; the result is
 * a fresh normalised document one revision higher, or the command fails with the first rule it
 * breaks (the document as a whole is checked after the change, and its JSON text must stay within
 * `MAX_WORKSPACE_BYTES`).
 */
export function applyWorkspaceCommand(
  document: unknown,
  command: unknown,
  now: string = new Date().toISOString(),
): WorkspaceDocument {
  return applyWorkspaceCommandText(document, command, now).document;
}

/**
 * `applyWorkspaceCommand`, also giving the JSON text of the result that the size limit was
 * checked on. A store writes that text as it is: a second serialisation of a document near the
 * limit costs as much as the check itself.
 */
export function applyWorkspaceCommandText(
  document: unknown,
  command: unknown,
  now: string = new Date().toISOString(),
): WorkspaceText {
  const next = normalizeWorkspace(document);
  const input = requireRecord(command, SHAPE);
  if (isMarketCommandType(own(input, 'type'))) applyMarketCommand(next, input, now);
  else applyRecordCommand(next, input);
  return finishCommand(next, now);
}

/**
 * `applyWorkspaceCommandText` for a document that is in normal form already, as a store holds
 * what it read or wrote. A command on the fleet's records replaces records and lists and never
 * changes a record in place, so it works on a copy of the document's lists instead of a checked
 * copy of every record; the result is checked as a whole all the same. The exchange's commands
 * change records in place and take the full path.
 */
export function applyWorkspaceCommandToNormal(
  document: WorkspaceDocument,
  command: unknown,
  now: string = new Date().toISOString(),
): WorkspaceText {
  const input = requireRecord(command, SHAPE);
  if (isMarketCommandType(own(input, 'type'))) {
    return applyWorkspaceCommandText(document, input, now);
  }
  const next: WorkspaceDocument = {
    ...document,
    vehicles: [...document.vehicles],
    drivers: [...document.drivers],
    trips: [...document.trips],
  };
  applyRecordCommand(next, input);
  return finishCommand(next, now);
}

/** Applies a command on the company, vehicles, drivers or trips to a working copy, in place. */
function applyRecordCommand(next: WorkspaceDocument, input: JsonRecord): void {
  const type = own(input, 'type');
  if (type === 'company') {
    const value = own(input, 'value');
    next.company = value === null ? null : validateCompany(value);
  } else if (type === 'remove') {
    applyRemove(next, input);
  } else if (type === 'vehicle') {
    upsert(next.vehicles, validateVehicle(own(input, 'value')));
  } else if (type === 'driver') {
    upsert(next.drivers, validateDriver(own(input, 'value')));
  } else if (type === 'trip') {
    applyTrip(next, own(input, 'value'));
  } else {
    fail('invalid_choice');
  }
}

/** The working copy one revision on, checked as a whole, with the JSON text the store writes. */
function finishCommand(next: WorkspaceDocument, now: string): WorkspaceText {
  next.revision += 1;
  next.updatedAt = now;
  const result = normalizeWorkspace(next);
  const text = JSON.stringify(result);
  if (exceedsBytes(text, MAX_WORKSPACE_BYTES)) fail('backup_too_large');
  return { document: result, text };
}

/**
 * Number of UTF-8 bytes of `JSON.stringify(document)` for a document made of plain JSON values,
 * counted on the text of each entry of its lists and of the rest. The whole text of a document
 * near the size limit costs several times more: the engine builds a text that long in pieces
 * and joins them when it is first read.
 */
function documentByteLength(document: WorkspaceDocument): number {
  const { market } = document;
  const lists: readonly (readonly unknown[])[] = [
    market.listings,
    market.offers,
    market.agreements,
    document.vehicles,
    document.drivers,
    document.trips,
  ];
  const rest = {
    ...document,
    market: { ...market, listings: [], offers: [], agreements: [] },
    vehicles: [],
    drivers: [],
    trips: [],
  };
  let bytes = utf8ByteLength(JSON.stringify(rest));
  for (const list of lists) {
    // Entries are joined by commas; one that has no text of its own is written as null.
    bytes += Math.max(0, list.length - 1);
    for (const entry of list) bytes += utf8ByteLength(JSON.stringify(entry) ?? 'null');
  }
  return bytes;
}

/**
 * `parseWorkspaceBackup(JSON.stringify(document))` for a document of the current schema version
 * that a caller assembled from parsed JSON (a cloud workspace's records), without making that
 * text: its size is counted entry by entry and the document is checked as it is. Records already
 * in normal form become part of the result as they are, so the caller must not change them
 * afterwards.
 */
export function readAssembledWorkspace(document: WorkspaceDocument): WorkspaceDocument {
  if (documentByteLength(document) > MAX_WORKSPACE_BYTES) fail('backup_too_large');
  return readDocument(document, true);
}

/**
 * Reads a backup text (or the store's own stored text) into a normalised document. Schema
 * version 1 had no exchange: it restores with an empty market. Version 2 differs from 3 only in
 * its number. Any other version than 3 is refused with `unsupported_backup`.
 */
export function parseWorkspaceBackup(text: unknown): WorkspaceDocument {
  if (typeof text !== 'string') fail(SHAPE);
  if (exceedsBytes(text, MAX_WORKSPACE_BYTES)) fail('backup_too_large');
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    fail(SHAPE);
  }
  const input = requireRecord(value, SHAPE);
  const version = own(input, 'schemaVersion');
  // Nothing else holds the parsed value, so its records may become the result's.
  if (version === 1) {
    return readDocument(
      { ...input, schemaVersion: WORKSPACE_SCHEMA_VERSION, market: emptyMarket() },
      true,
    );
  }
  if (version === 2) {
    return readDocument({ ...input, schemaVersion: WORKSPACE_SCHEMA_VERSION }, true);
  }
  return readDocument(input, true);
}
