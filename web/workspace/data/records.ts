/**
 * A cloud workspace is kept as records: the company and one record per entry of each list of the
 * document. These functions turn a document into records, records back into a document, and
 * apply a batch of changed records to a document. They are pure (no storage, no page objects):
 * the workspace worker and the backend's workspace function share them, so that both sides build
 * byte-for-byte the same document from the same rows.
 */
import { fail } from '../../domain/errors';
import { hasKey, isFiniteNumber, isRecord, own } from '../../domain/validate';
import {
  emptyWorkspace,
  readAssembledWorkspace,
  type WorkspaceDocument,
} from '../../domain/workspace';
import { CLOUD_RECORD_KINDS, type CloudRecord, type CloudRecordKind } from './protocol';

/** The id and position of the company record; there is at most one. */
export const COMPANY_RECORD_ID = 'company';

type ListKind = Exclude<CloudRecordKind, 'company'>;

/** The kinds of list records, in record order (the company comes first, on its own). */
const LIST_KINDS: readonly ListKind[] = CLOUD_RECORD_KINDS.filter(
  (kind): kind is ListKind => kind !== 'company',
);

function listOf(document: WorkspaceDocument, kind: ListKind): unknown[] {
  switch (kind) {
    case 'vehicle':
      return document.vehicles;
    case 'driver':
      return document.drivers;
    case 'trip':
      return document.trips;
    case 'listing':
      return document.market.listings;
    case 'offer':
      return document.market.offers;
    case 'agreement':
      return document.market.agreements;
  }
}

function isRecordKind(value: unknown): value is CloudRecordKind {
  return typeof value === 'string' && (CLOUD_RECORD_KINDS as readonly string[]).includes(value);
}

/**
 * A row as it came from storage or from the page, checked for its envelope: a known kind, a text
 * id, a finite position and a `data` field (null in a change that removes the record). A row that fails is not something a valid workspace can hold, so it
 * is reported as unreadable storage; the record's own data is checked later with the document.
 */
function readRow(value: unknown): CloudRecord {
  if (!isRecord(value)) fail('storage_unavailable');
  const kind = own(value, 'kind');
  const id = own(value, 'id');
  const position = own(value, 'position');
  if (!isRecordKind(kind) || typeof id !== 'string' || !isFiniteNumber(position)) {
    fail('storage_unavailable');
  }
  if (!hasKey(value, 'data')) fail('storage_unavailable');
  return { kind, id, position, data: own(value, 'data') };
}

function idOf(entry: unknown): string {
  const id = isRecord(entry) ? own(entry, 'id') : undefined;
  return typeof id === 'string' ? id : '';
}

/**
 * The records of a document: the company first (when there is one), then the vehicles, drivers,
 * trips, listings, offers and agreements, each with its index in its list as position. The
 * records share their data with the document; callers that change one must copy it first.
 */
export function documentToRecords(document: WorkspaceDocument): CloudRecord[] {
  const records: CloudRecord[] = [];
  if (document.company !== null) {
    records.push({ kind: 'company', id: COMPANY_RECORD_ID, position: 0, data: document.company });
  }
  for (const kind of LIST_KINDS) {
    listOf(document, kind).forEach((data, position) => {
      records.push({ kind, id: idOf(data), position, data });
    });
  }
  return records;
}

function byPositionThenId(left: CloudRecord, right: CloudRecord): number {
  return left.position - right.position || left.id.localeCompare(right.id);
}

/**
 * The document held by a set of records, at the given revision and time. Records are placed by
 * position, then by id; the result is checked as the backup parser checks the document's text,
 * so a record that breaks any rule of the document fails here with that rule's code. A row of
 * unknown kind, or without a text id and a numeric position, fails with `storage_unavailable`.
 * The rows' data become part of the result: the caller must not change them afterwards.
 */
export function recordsToDocument(
  rows: readonly unknown[],
  revision: number,
  updatedAt: string,
): WorkspaceDocument {
  if (!Array.isArray(rows)) fail('storage_unavailable');
  const records = rows.map(readRow).sort(byPositionThenId);
  const document = emptyWorkspace(updatedAt);
  document.revision = revision;
  for (const record of records) {
    if (record.kind === 'company') {
      document.company = record.data as WorkspaceDocument['company'];
    } else {
      listOf(document, record.kind).push(record.data);
    }
  }
  return readAssembledWorkspace(document);
}

/**
 * A document after a batch of changed records, at the new revision and time. Changes apply in
 * order, each keyed by kind and id: a change whose `data` is null removes that record, any other
 * change takes the record's place (or adds it). The result is checked as a whole, like
 * `recordsToDocument`.
 */
export function applyRecordChanges(
  document: WorkspaceDocument,
  changes: readonly unknown[],
  revision: number,
  updatedAt: string,
): WorkspaceDocument {
  if (!Array.isArray(changes)) fail('storage_unavailable');
  const keyOf = (record: CloudRecord): string => `${record.kind}\u0000${record.id}`;
  const records = new Map<string, CloudRecord>();
  for (const record of documentToRecords(document)) records.set(keyOf(record), record);
  for (const change of changes.map(readRow)) {
    if (change.data === null) records.delete(keyOf(change));
    else records.set(keyOf(change), change);
  }
  return recordsToDocument([...records.values()], revision, updatedAt);
}
