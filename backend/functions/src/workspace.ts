// lornav-workspace: one change of an organisation's cloud workspace (`PendingCloudOperation`),
// checked with the pages' own domain rules and written in one transaction as the caller.
//
// Order: the request ledger first (a repeat of an applied request is answered with the
// workspace as it is, never refused because its own first attempt moved the revision; the same
// request id with another body is refused), then the expected revision (a stale one is refused
// with storage_conflict and not recorded, so the page keeps its change), then the change itself:
// a command answers a patch one revision ahead, a restore answers the whole workspace. A refusal
// by a rule is recorded, so its repeat gets the same answer.
import { createHash } from 'node:crypto';

import { MAX_WORKSPACE_BYTES } from '../../../web/domain/enums';
import { fail, isDomainError } from '../../../web/domain/errors';
import { isRecord, own } from '../../../web/domain/validate';
import {
  MAX_WORKSPACE_REVISION,
  applyWorkspaceCommand,
  parseWorkspaceBackup,
  utf8ByteLength,
  type WorkspaceDocument,
} from '../../../web/domain/workspace';
import type {
  CloudRecord,
  CloudSnapshot,
  CloudWorkspaceReply,
} from '../../../web/workspace/data/protocol';
import { documentToRecords, recordsToDocument } from '../../../web/workspace/data/records';
import { DatabaseUnavailable, sqlStateOf, type Database, type Query } from './db';
import type { Caller } from './jwt';

/**
 * The largest body the function takes: a restore of the largest valid backup, whose text is
 * escaped inside the JSON body (a quote, backslash or line break doubles; a valid JSON text has
 * nothing that grows more), plus the envelope around it.
 */
export const WORKSPACE_BODY_LIMIT = 2 * MAX_WORKSPACE_BYTES + 64 * 1024;

/** A company that only the demonstration data set carries; never transferred to the cloud. */
const DEMO_REGISTRATION = 'DEMO-ONLY';

const UUID = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;
const REQUEST_ID = /^[A-Za-z0-9_-]{1,64}$/;

export interface FunctionReply {
  status: number;
  body: unknown;
}

type Operation =
  { type: 'command'; command: unknown } | { type: 'restore'; json: string; onlyIfEmpty: boolean };

interface Change {
  orgId: string;
  requestId: string;
  expectedRevision: number;
  operation: Operation;
}

const refusal = (error: string, status = 400): FunctionReply => ({ status, body: { error } });

/** The envelope of a change, or null when it is not one. The command itself is checked later. */
export function readChange(body: unknown): Change | null {
  if (!isRecord(body)) return null;
  const orgId = own(body, 'orgId');
  const requestId = own(body, 'requestId');
  const expectedRevision = own(body, 'expectedRevision');
  const operation = own(body, 'operation');
  if (typeof orgId !== 'string' || !UUID.test(orgId)) return null;
  if (typeof requestId !== 'string' || !REQUEST_ID.test(requestId)) return null;
  if (
    typeof expectedRevision !== 'number' ||
    !Number.isInteger(expectedRevision) ||
    expectedRevision < 0 ||
    expectedRevision > MAX_WORKSPACE_REVISION
  ) {
    return null;
  }
  if (!isRecord(operation)) return null;
  const type = own(operation, 'type');
  if (type === 'command') {
    const command = own(operation, 'command');
    if (command === undefined) return null;
    return { orgId, requestId, expectedRevision, operation: { type, command } };
  }
  if (type === 'restore') {
    const json = own(operation, 'json');
    const onlyIfEmpty = own(operation, 'onlyIfEmpty') ?? false;
    if (typeof json !== 'string' || typeof onlyIfEmpty !== 'boolean') return null;
    return { orgId, requestId, expectedRevision, operation: { type, json, onlyIfEmpty } };
  }
  return null;
}

/** What a repeat must match: the change as the page sent it, in a fixed order. */
function hashOf(change: Change): string {
  const { orgId, requestId, expectedRevision, operation } = change;
  const canonical =
    operation.type === 'command'
      ? [orgId, requestId, expectedRevision, 'command', operation.command]
      : [orgId, requestId, expectedRevision, 'restore', operation.json, operation.onlyIfEmpty];
  return createHash('sha256').update(JSON.stringify(canonical)).digest('hex');
}

const recordKey = (record: CloudRecord): string => `${record.kind}\u0000${record.id}`;

/**
 * The records that differ between two versions of a workspace: new or changed ones, every one
 * whose position moved, and each removed one with `data` null.
 */
export function changedRecords(before: CloudRecord[], after: CloudRecord[]): CloudRecord[] {
  const old = new Map(before.map((record) => [recordKey(record), record]));
  const changes: CloudRecord[] = [];
  for (const record of after) {
    const key = recordKey(record);
    const previous = old.get(key);
    old.delete(key);
    if (
      previous === undefined ||
      previous.position !== record.position ||
      JSON.stringify(previous.data) !== JSON.stringify(record.data)
    ) {
      changes.push(record);
    }
  }
  for (const removed of old.values()) changes.push({ ...removed, data: null });
  return changes;
}

interface Begun {
  revision: number;
  updatedAt: string;
  empty: boolean;
  replay: { revision: number; updatedAt: string } | { error: string } | null;
  records: CloudRecord[] | null;
}

/** Thrown inside the transaction to end it without writing and answer the given refusal. */
class Refused extends Error {
  constructor(readonly code: string) {
    super(code);
  }
}

async function begin(query: Query, change: Change, hash: string, withRecords: boolean) {
  const result = await query('select app.workspace_begin($1, $2, $3, $4)::text as begun', [
    change.orgId,
    change.requestId,
    hash,
    withRecords,
  ]);
  return JSON.parse(String(result.rows[0]?.begun)) as Begun;
}

function snapshotOf(begun: Begun): CloudSnapshot {
  return { records: begun.records ?? [], revision: begun.revision, updatedAt: begun.updatedAt };
}

/** The next document of a restore: the backup's content at the stored revision + 1. */
function restored(json: string, begun: Begun, onlyIfEmpty: boolean, now: string) {
  if (onlyIfEmpty && !begun.empty) fail('invalid_backup');
  const backup = parseWorkspaceBackup(json);
  if (onlyIfEmpty && backup.company?.registrationNumber === DEMO_REGISTRATION) {
    fail('invalid_backup');
  }
  if (begun.revision + 1 > MAX_WORKSPACE_REVISION) fail('invalid_number');
  const next: WorkspaceDocument = { ...backup, revision: begun.revision + 1, updatedAt: now };
  if (utf8ByteLength(JSON.stringify(next)) > MAX_WORKSPACE_BYTES) fail('backup_too_large');
  return next;
}

async function apply(
  query: Query,
  change: Change,
  hash: string,
  now: string,
): Promise<CloudWorkspaceReply | { error: string }> {
  const { operation } = change;
  const begun = await begin(query, change, hash, operation.type === 'command');
  if (begun.replay !== null) {
    return 'error' in begun.replay
      ? { error: begun.replay.error }
      : { snapshot: snapshotOf(begun) };
  }
  if (begun.revision !== change.expectedRevision) throw new Refused('storage_conflict');

  let changes: CloudRecord[];
  let next: WorkspaceDocument;
  try {
    if (operation.type === 'command') {
      const before = recordsToDocument(begun.records ?? [], begun.revision, begun.updatedAt);
      next = applyWorkspaceCommand(before, operation.command, now);
      changes = changedRecords(documentToRecords(before), documentToRecords(next));
    } else {
      next = restored(operation.json, begun, operation.onlyIfEmpty, now);
      changes = documentToRecords(next);
    }
  } catch (error) {
    if (!isDomainError(error)) throw error;
    await query('select app.workspace_refuse($1, $2, $3, $4)', [
      change.orgId,
      change.requestId,
      hash,
      error.code,
    ]);
    return { error: error.code };
  }
  await query('select app.workspace_commit($1, $2, $3, $4, $5, $6::json, $7)', [
    change.orgId,
    change.requestId,
    hash,
    next.revision,
    next.updatedAt,
    JSON.stringify(changes),
    operation.type === 'restore',
  ]);
  if (operation.type === 'restore') {
    return { snapshot: { records: changes, revision: next.revision, updatedAt: next.updatedAt } };
  }
  return { revision: next.revision, updatedAt: next.updatedAt, changes };
}

/** The function: the caller's change, answered as the page's cloud protocol expects. */
export async function lornavWorkspace(
  db: Database,
  caller: Caller,
  body: unknown,
  now: () => string = () => new Date().toISOString(),
): Promise<FunctionReply> {
  const change = readChange(body);
  if (change === null) return refusal('invalid_input');
  if (caller.userId === '') return refusal('workspace_forbidden');
  const hash = hashOf(change);
  try {
    const answer = await db.asCaller(caller, (query) => apply(query, change, hash, now()));
    return 'error' in answer ? refusal(answer.error) : { status: 200, body: answer };
  } catch (error) {
    if (error instanceof Refused) return refusal(error.code);
    if (error instanceof DatabaseUnavailable) return refusal('cloud_unavailable', 503);
    const state = sqlStateOf(error);
    const message = error instanceof Error ? error.message : '';
    // The SQL steps refuse with their code as the message (raised as P0001).
    if (state === 'P0001' && /^[a-z_]{1,64}$/.test(message)) return refusal(message);
    if (state === '57014' || state === '40001' || state === '40P01') {
      return refusal('cloud_unavailable', 503);
    }
    throw error;
  }
}
