/**
 * The page database of the workspace worker. The store keeps one connection open between
 * operations (opening the database costs more than the transaction of a save) and lets go of it
 * the moment another page needs it: on `versionchange` (a later version of the page upgrading, or
 * the database being deleted) it closes at once, and a connection the browser closed or that
 * failed an operation is dropped, so the next operation opens a new one. Every operation is still
 * one transaction. A write re-reads the stored document in its own read-write transaction and
 * checks its revision there: two writers that started from the same revision cannot both
 * succeed, whether they are two messages of one worker or the workers of two tabs.
 */
import { DomainError, fail, isDomainError } from '../../domain/errors';
import { isRecord, own } from '../../domain/validate';
import {
  emptyWorkspace,
  parseWorkspaceBackup,
  type WorkspaceDocument,
  type WorkspaceText,
} from '../../domain/workspace';
import {
  CURRENT_KEY,
  PENDING_KEY_PREFIX,
  WORKSPACE_DATABASE,
  WORKSPACE_DATABASE_VERSION,
  WORKSPACE_STORE,
} from './protocol';

/** What a pending-store call does besides reading: store a change, or clear one by its id. */
export interface PendingUpdate {
  json?: string;
  clearId?: string;
}

/**
 * The documents a store answers may be the very objects it keeps for the next operation on the
 * same key: they are read, posted or copied, never changed in place.
 */
export interface WorkspaceStore {
  /** The stored document under `key`; a new empty one when there is none. */
  readDocument(key?: string): Promise<WorkspaceDocument>;
  /**
   * Reads the stored document under `key` (a new empty one when absent) and stores what `change`
   * makes of it, in one read-write transaction. `change` runs synchronously inside the
   * transaction and does its own checks; a `DomainError` it throws aborts with that code and
   * nothing is written. What it returns is in the workspace's normal form (as the workspace
   * rules make it), so that reading its stored text back gives the same document.
   */
  updateDocument(
    key: string,
    change: (current: WorkspaceDocument) => WorkspaceDocument,
  ): Promise<WorkspaceDocument>;
  /**
   * `updateDocument` for a change that also gives the document's JSON text (as
   * `applyWorkspaceCommandText` does): that text is stored as it is, and must be the text of
   * that very document.
   */
  updateDocumentText(
    key: string,
    change: (current: WorkspaceDocument) => WorkspaceText,
  ): Promise<WorkspaceDocument>;
  /** Stores `document` under `key` when the stored revision (0 when absent) is `expected`. */
  writeDocument(
    document: WorkspaceDocument,
    expected: number,
    key?: string,
  ): Promise<WorkspaceDocument>;
  /**
   * Reads, stores or clears the pending cloud change under `key` and answers what is stored
   * afterwards (JSON text, or null).
   */
  pending(key: string, update?: PendingUpdate): Promise<string | null>;
}

/** Fails with `storage_conflict` unless the document is at the expected revision. */
export function requireRevision(document: WorkspaceDocument, expected: number): void {
  if (document.revision !== expected) fail('storage_conflict');
}

function unavailable(): DomainError {
  return new DomainError('storage_unavailable');
}

/** Opens the database, creating its one store on first use. */
function openDatabase(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    let request: IDBOpenDBRequest;
    try {
      request = factory.open(WORKSPACE_DATABASE, WORKSPACE_DATABASE_VERSION);
    } catch {
      reject(unavailable());
      return;
    }
    request.onupgradeneeded = () => {
      const database = request.result;
      if (!database.objectStoreNames.contains(WORKSPACE_STORE)) {
        database.createObjectStore(WORKSPACE_STORE);
      }
    };
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(unavailable());
    request.onblocked = () => reject(unavailable());
  });
}

/** The one open connection of a store, opened on demand and dropped when it can no longer serve. */
interface Connection {
  /** The open connection, opening one when there is none. */
  get(): Promise<IDBDatabase>;
  /** Closes `database` and forgets it, unless a newer connection has replaced it already. */
  drop(database: IDBDatabase): void;
}

function keptConnection(factory: IDBFactory): Connection {
  let opened: Promise<IDBDatabase> | null = null;
  let current: IDBDatabase | null = null;

  const drop = (database: IDBDatabase): void => {
    // Closing lets the transactions already running finish; new ones go to a new connection.
    database.close();
    if (current !== database) return;
    current = null;
    opened = null;
  };

  const get = (): Promise<IDBDatabase> => {
    if (opened === null) {
      const opening = openDatabase(factory).then((database) => {
        // A newer page that upgrades (or deletes) the database must not wait for this connection.
        database.onversionchange = () => drop(database);
        // The browser closed it (site data cleared, storage failure): open anew next time.
        database.onclose = () => drop(database);
        if (opened === opening) current = database;
        return database;
      });
      opened = opening;
      // A failed open is not kept: the next operation tries again.
      opening.catch(() => {
        if (opened === opening) opened = null;
      });
    }
    return opened;
  };

  return { get, drop };
}

/** The requests of one transaction; `finish` gives the result after the last request is issued. */
type TransactionWork<T> = (
  store: IDBObjectStore,
  guard: (step: () => void) => void,
  finish: (value: T) => void,
) => void;

/** Starts a transaction on the kept connection; a connection that cannot start one is replaced once. */
async function startTransaction(
  connection: Connection,
  mode: IDBTransactionMode,
): Promise<{ database: IDBDatabase; transaction: IDBTransaction }> {
  for (let attempt = 0; ; attempt += 1) {
    const database = await connection.get();
    try {
      return { database, transaction: database.transaction(WORKSPACE_STORE, mode) };
    } catch {
      // Closed under us, or a database without the store: nothing ran on it yet.
      connection.drop(database);
      if (attempt > 0) throw unavailable();
    }
  }
}

/**
 * Runs one transaction on the workspace store. `work` issues the requests; the callbacks it
 * gives them run inside `guard`, which turns a throw into an abort that reports the thrown
 * `DomainError` (any other throw, error or abort reports `storage_unavailable`, and the
 * connection is dropped, as it may be the cause). `work` calls `finish` with its result once it
 * has issued its last request: the transaction is then committed at once, instead of when the
 * browser finds it idle after handing the last request's result back to this thread, which costs
 * a round trip between this worker and the database for every operation. The promise settles
 * when the transaction has completed, so a result never stands for an unwritten value.
 */
async function transact<T>(
  connection: Connection,
  mode: IDBTransactionMode,
  work: TransactionWork<T>,
): Promise<T> {
  const { database, transaction } = await startTransaction(connection, mode);
  return new Promise<T>((resolve, reject) => {
    let failure: DomainError | null = null;
    let result: { value: T } | null = null;
    const guard = (step: () => void): void => {
      try {
        step();
      } catch (error) {
        failure = isDomainError(error) ? new DomainError(error.code) : unavailable();
        try {
          transaction.abort();
        } catch {
          // Already finishing: its own abort or error event settles the promise.
        }
      }
    };
    transaction.oncomplete = () => {
      if (result === null) reject(unavailable());
      else resolve(result.value);
    };
    transaction.onabort = () => {
      // A refusal of our own leaves the connection sound; any other abort may not have.
      if (failure === null) connection.drop(database);
      reject(failure ?? unavailable());
    };
    guard(() =>
      work(transaction.objectStore(WORKSPACE_STORE), guard, (value) => {
        result = { value };
        try {
          transaction.commit();
        } catch {
          // Without `commit` (an older engine), the browser commits once the transaction is idle.
        }
      }),
    );
  });
}

/** Reads one value and hands it to `then`, inside the guard. */
function readValue(
  store: IDBObjectStore,
  key: string,
  guard: (step: () => void) => void,
  then: (value: unknown) => void,
): void {
  const request = store.get(key);
  request.onsuccess = () => guard(() => then(request.result));
}

/**
 * Longest stored text whose document the store keeps between operations. A kept document holds
 * its text and its records in the worker beside the page's own copy; up to this size (a fleet of
 * a thousand vehicles, drivers and trips with room to spare) that is worth the parse it saves.
 */
const KEPT_TEXT_LIMIT = 8_000_000;

/** A stored document's text and the document it was read as or written from. */
interface StoredDocument {
  text: string;
  document: WorkspaceDocument;
}

/** The requestId of a pending change's JSON text, or null when it has none that can be read. */
function requestIdOf(text: unknown): string | null {
  if (typeof text !== 'string') return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  const id = isRecord(value) ? own(value, 'requestId') : undefined;
  return typeof id === 'string' ? id : null;
}

export function createWorkspaceStore(
  factory: IDBFactory,
  now: () => Date = () => new Date(),
): WorkspaceStore {
  const connection = keptConnection(factory);
  // The document this store last read or wrote under each key, with its exact stored text. A
  // save reads the stored text again inside its own transaction (another tab may have written
  // since); when it is still the text this store knows, the known document stands for it, and
  // the save skips parsing and checking the whole document once more.
  const known = new Map<string, StoredDocument>();
  const keep = (key: string, text: string, document: WorkspaceDocument): void => {
    if (text.length <= KEPT_TEXT_LIMIT) known.set(key, { text, document });
    else known.delete(key);
  };

  const documentOf = (key: string, stored: unknown): WorkspaceDocument => {
    if (stored === undefined) return emptyWorkspace(now().toISOString());
    const last = known.get(key);
    if (last !== undefined && last.text === stored) return last.document;
    const document = parseWorkspaceBackup(stored);
    keep(key, stored as string, document);
    return document;
  };

  const readDocument = (key: string = CURRENT_KEY): Promise<WorkspaceDocument> =>
    transact(connection, 'readonly', (store, guard, finish) => {
      readValue(store, key, guard, (stored) => finish(documentOf(key, stored)));
    });

  const updateDocumentText = (
    key: string,
    change: (current: WorkspaceDocument) => WorkspaceText,
  ): Promise<WorkspaceDocument> =>
    transact(connection, 'readwrite', (store, guard, finish) => {
      readValue(store, key, guard, (stored) => {
        const { document: next, text } = change(documentOf(key, stored));
        store.put(text, key);
        // Known only once written: an aborted transaction leaves the stored text as it was.
        store.transaction.addEventListener('complete', () => keep(key, text, next));
        finish(next);
      });
    });

  const updateDocument = (
    key: string,
    change: (current: WorkspaceDocument) => WorkspaceDocument,
  ): Promise<WorkspaceDocument> =>
    updateDocumentText(key, (current) => {
      const document = change(current);
      return { document, text: JSON.stringify(document) };
    });

  const writeDocument = (
    document: WorkspaceDocument,
    expected: number,
    key: string = CURRENT_KEY,
  ): Promise<WorkspaceDocument> =>
    updateDocument(key, (current) => {
      requireRevision(current, expected);
      return document;
    });

  const pending = (key: string, update: PendingUpdate = {}): Promise<string | null> => {
    const storeKey = PENDING_KEY_PREFIX + key;
    const { json, clearId } = update;
    const writes = json !== undefined || clearId !== undefined;
    return transact(connection, writes ? 'readwrite' : 'readonly', (store, guard, finish) => {
      readValue(store, storeKey, guard, (stored) => {
        let remaining = typeof stored === 'string' ? stored : null;
        if (json !== undefined) {
          const id = requestIdOf(json);
          if (id === null) fail('storage_unavailable');
          // A stored value that cannot be read holds no change that could ever be retried:
          // a new change replaces it.
          const storedId = requestIdOf(remaining);
          if (storedId !== null && storedId !== id) fail('cloud_pending');
          store.put(json, storeKey);
          remaining = json;
        }
        if (clearId !== undefined && remaining !== null && requestIdOf(remaining) === clearId) {
          store.delete(storeKey);
          remaining = null;
        }
        finish(remaining);
      });
    });
  };

  return { readDocument, updateDocument, updateDocumentText, writeDocument, pending };
}
