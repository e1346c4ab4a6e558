/**
 * The page database of the workspace worker. Every operation opens the database, runs one
 * transaction and closes it again, so that no connection outlives its operation (another tab's
 * worker, or a later version of the page, never waits on us). A write re-reads the stored
 * document in its own read-write transaction and checks its revision there: two writers that
 * started from the same revision cannot both succeed, whether they are two messages of one worker
 * or the workers of two tabs.
 */
import { DomainError, fail, isDomainError } from '../../domain/errors';
import { isRecord, own } from '../../domain/validate';
import {
  emptyWorkspace,
  parseWorkspaceBackup,
  type WorkspaceDocument,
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

export interface WorkspaceStore {
  /** The stored document under `key`; a new empty one when there is none. */
  readDocument(key?: string): Promise<WorkspaceDocument>;
  /**
   * Reads the stored document under `key` (a new empty one when absent) and stores what `change`
   * makes of it, in one read-write transaction. `change` runs synchronously inside the
   * transaction and does its own checks; a `DomainError` it throws aborts with that code and
   * nothing is written.
   */
  updateDocument(
    key: string,
    change: (current: WorkspaceDocument) => WorkspaceDocument,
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
    request.onsuccess = () => {
      const database = request.result;
      // A newer page that upgrades the database must not wait for this connection.
      database.onversionchange = () => database.close();
      resolve(database);
    };
    request.onerror = () => reject(unavailable());
    request.onblocked = () => reject(unavailable());
  });
}

/**
 * Runs one transaction on the workspace store. `work` issues the requests; the callbacks it
 * gives them run inside `guard`, which turns a throw into an abort that reports the thrown
 * `DomainError` (any other throw, error or abort reports `storage_unavailable`). The promise
 * settles when the transaction has completed, so a result never stands for an unwritten value.
 */
async function transact<T>(
  factory: IDBFactory,
  mode: IDBTransactionMode,
  work: (
    store: IDBObjectStore,
    guard: (step: () => void) => void,
    finish: (value: T) => void,
  ) => void,
): Promise<T> {
  const database = await openDatabase(factory);
  return new Promise<T>((resolve, reject) => {
    let failure: DomainError | null = null;
    let result: { value: T } | null = null;
    let transaction: IDBTransaction;
    const settleFailure = (): void => {
      database.close();
      reject(failure ?? unavailable());
    };
    try {
      transaction = database.transaction(WORKSPACE_STORE, mode);
    } catch {
      settleFailure();
      return;
    }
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
      database.close();
      if (result === null) reject(unavailable());
      else resolve(result.value);
    };
    transaction.onabort = settleFailure;
    guard(() =>
      work(transaction.objectStore(WORKSPACE_STORE), guard, (value) => {
        result = { value };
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
  const documentOf = (stored: unknown): WorkspaceDocument =>
    stored === undefined ? emptyWorkspace(now().toISOString()) : parseWorkspaceBackup(stored);

  const readDocument = (key: string = CURRENT_KEY): Promise<WorkspaceDocument> =>
    transact(factory, 'readonly', (store, guard, finish) => {
      readValue(store, key, guard, (stored) => finish(documentOf(stored)));
    });

  const updateDocument = (
    key: string,
    change: (current: WorkspaceDocument) => WorkspaceDocument,
  ): Promise<WorkspaceDocument> =>
    transact(factory, 'readwrite', (store, guard, finish) => {
      readValue(store, key, guard, (stored) => {
        const next = change(documentOf(stored));
        store.put(JSON.stringify(next), key);
        finish(next);
      });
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
    return transact(factory, writes ? 'readwrite' : 'readonly', (store, guard, finish) => {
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

  return { readDocument, updateDocument, writeDocument, pending };
}
