/**
 * Pending AI requests. A request to the assistant or the matcher may be charged while its answer
 * is lost, so before the first send the page records the request id and a fingerprint of the
 * input in local storage. Until the outcome is known only that same request (same id, same
 * input) can be sent again, and the backend answers a repeated id without charging twice. An
 * entry is kept for at most 15 minutes; after that it blocks new requests of its operation until
 * the user discards it.
 */

export type AiOperation = 'extract_text' | 'extract_photo' | 'rank_loads';

export interface AiPendingScope {
  userId: string;
  orgId: string;
  operation: AiOperation;
}

export interface AiPendingEntry extends AiPendingScope {
  version: 1;
  requestId: string;
  /** SHA-256 of the canonical JSON of the request input, 64 lower-case hexadecimal digits. */
  hash: string;
  /** Milliseconds since the epoch. */
  createdAt: number;
  /** The capacity of a ranking. */
  resourceId?: string;
}

export type AiPendingIssue = 'ai_pending_expired' | 'ai_pending_storage';

export type AiPendingCode = AiPendingIssue | 'ai_pending_input_mismatch';

export const AI_PENDING_CODES: readonly AiPendingCode[] = [
  'ai_pending_storage',
  'ai_pending_expired',
  'ai_pending_input_mismatch',
];

export const AI_PENDING_PREFIX = 'lornav-ai-pending:';
export const AI_PENDING_MAX_CHARS = 2048;
export const AI_PENDING_TTL_MS = 900_000;

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const HASH = /^[0-9a-f]{64}$/;
const ENTRY_KEYS = new Set([
  'version',
  'userId',
  'orgId',
  'operation',
  'requestId',
  'hash',
  'createdAt',
  'resourceId',
]);

/** A failure of the pending store, carrying one of the three codes as its message. */
export class AiPendingError extends Error {
  constructor(readonly code: AiPendingCode) {
    super(code);
    this.name = 'AiPendingError';
  }
}

export function isAiPendingCode(value: unknown): value is AiPendingCode {
  return AI_PENDING_CODES.includes(value as AiPendingCode);
}

export function isUuid(value: unknown): value is string {
  return typeof value === 'string' && UUID.test(value);
}

/**
 * The canonical JSON of a value: objects with their keys sorted and keys whose value is
 * undefined left out, arrays in their order, everything else as the standard JSON writer writes
 * it (undefined as null). Equal inputs give equal texts whatever order their keys were set in.
 */
export function canonicalJson(value: unknown): string {
  if (Array.isArray(value)) return `[${value.map(canonicalJson).join(',')}]`;
  if (value !== null && typeof value === 'object') {
    const record = value as Record<string, unknown>;
    const parts = Object.keys(record)
      .filter((key) => record[key] !== undefined)
      .sort()
      .map((key) => `${JSON.stringify(key)}:${canonicalJson(record[key])}`);
    return `{${parts.join(',')}}`;
  }
  return JSON.stringify(value) ?? 'null';
}

/** SHA-256 of the text's UTF-8 bytes as 64 lower-case hexadecimal digits. */
export async function sha256Hex(text: string): Promise<string> {
  const digest = await crypto.subtle.digest('SHA-256', new TextEncoder().encode(text));
  return Array.from(new Uint8Array(digest), (byte) => byte.toString(16).padStart(2, '0')).join('');
}

export function aiPendingKey(scope: AiPendingScope): string {
  return `${AI_PENDING_PREFIX}${scope.userId}:${scope.orgId}:${scope.operation}`;
}

function pageStorage(): Storage {
  return window.localStorage;
}

function isEntryOf(value: unknown, scope: AiPendingScope, now: number): value is AiPendingEntry {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const entry = value as Record<string, unknown>;
  if (!Object.keys(entry).every((key) => ENTRY_KEYS.has(key))) return false;
  return (
    entry.version === 1 &&
    entry.userId === scope.userId &&
    entry.orgId === scope.orgId &&
    entry.operation === scope.operation &&
    isUuid(entry.requestId) &&
    typeof entry.hash === 'string' &&
    HASH.test(entry.hash) &&
    Number.isSafeInteger(entry.createdAt) &&
    (entry.createdAt as number) <= now &&
    (!('resourceId' in entry) || isUuid(entry.resourceId))
  );
}

export interface AiPendingRead {
  entry: AiPendingEntry | null;
  issue: AiPendingIssue | null;
}

/**
 * The stored entry of `scope`. A text that is too long, not JSON or not a valid entry of this
 * scope is an `ai_pending_storage` issue (so is a storage that cannot be read); an entry 15
 * minutes old or older is `ai_pending_expired` and stays stored until discarded or replaced.
 */
export function readAiPending(
  scope: AiPendingScope,
  now: number,
  storage: Storage = pageStorage(),
): AiPendingRead {
  let text: string | null;
  try {
    text = storage.getItem(aiPendingKey(scope));
  } catch {
    return { entry: null, issue: 'ai_pending_storage' };
  }
  if (text === null) return { entry: null, issue: null };
  if (text.length > AI_PENDING_MAX_CHARS) return { entry: null, issue: 'ai_pending_storage' };
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return { entry: null, issue: 'ai_pending_storage' };
  }
  if (!isEntryOf(value, scope, now)) return { entry: null, issue: 'ai_pending_storage' };
  if (now - value.createdAt >= AI_PENDING_TTL_MS) {
    return { entry: null, issue: 'ai_pending_expired' };
  }
  return { entry: value, issue: null };
}

/**
 * The entry to send for `input`: the stored one when its fingerprint matches, else a new one
 * with a fresh request id, stored and read back before it is used. Fails with
 * `ai_pending_storage`, `ai_pending_expired` or `ai_pending_input_mismatch`.
 */
export async function beginAiPending(
  scope: AiPendingScope,
  input: unknown,
  resourceId: string | undefined,
  storage: Storage = pageStorage(),
  now: number = Date.now(),
  newId: () => string = () => crypto.randomUUID(),
): Promise<AiPendingEntry> {
  let hash: string;
  try {
    hash = await sha256Hex(canonicalJson(input));
  } catch {
    throw new AiPendingError('ai_pending_storage');
  }
  const stored = readAiPending(scope, now, storage);
  if (stored.issue) throw new AiPendingError(stored.issue);
  if (stored.entry) {
    if (stored.entry.hash !== hash) throw new AiPendingError('ai_pending_input_mismatch');
    return stored.entry;
  }
  const entry: AiPendingEntry = {
    version: 1,
    userId: scope.userId,
    orgId: scope.orgId,
    operation: scope.operation,
    requestId: newId(),
    hash,
    createdAt: now,
    ...(resourceId === undefined ? {} : { resourceId }),
  };
  const text = JSON.stringify(entry);
  try {
    storage.setItem(aiPendingKey(scope), text);
    if (storage.getItem(aiPendingKey(scope)) !== text) throw new Error('not kept');
  } catch {
    throw new AiPendingError('ai_pending_storage');
  }
  // The written text must also read back as a valid entry (an over-long scope would not).
  const check = readAiPending(scope, now, storage);
  if (!check.entry || check.entry.requestId !== entry.requestId) {
    throw new AiPendingError('ai_pending_storage');
  }
  return check.entry;
}

/** Removes the entry of `scope`; false when the storage refused. */
export function clearAiPending(scope: AiPendingScope, storage: Storage = pageStorage()): boolean {
  try {
    storage.removeItem(aiPendingKey(scope));
    return true;
  } catch {
    return false;
  }
}
