/**
 * A page that holds the pages' real workspace client (its module worker and the page database)
 * and nothing else, so that browser tests can drive the workspace store before the pages that
 * use it exist. Everything goes on `window.workspaceHarness`:
 *
 * - `run(name, ...args)`: one client operation, answered as `{ ok: true, value }` or
 *   `{ ok: false, code }` (the `DomainError` code; anything else is reported as `unexpected`);
 * - `context()`: the page's workspace context;
 * - `seedLargeDemo(records, roomBytes)`: stores a demo document that leaves about `roomBytes`
 *   below the size limit, written straight into the page database as an earlier build of the
 *   pages would have left it, and answers its size, revision and first vehicle.
 */
import { isDomainError } from '../../../web/domain';
import { MAX_WORKSPACE_BYTES } from '../../../web/domain/enums';
import { generateWorkspace } from '../../../web/domain/workspace-fixtures';
import { parseWorkspaceBackup, utf8ByteLength } from '../../../web/domain/workspace';
import {
  clearPendingWorkspaceSave,
  commitWorkspace,
  DEMO_KEY,
  exportWorkspace,
  getWorkspaceContext,
  loadDemoWorkspace,
  pendingWorkspaceSave,
  readWorkspace,
  resetDemoWorkspace,
  restoreBackup,
  retryWorkspaceSave,
  transferLocalWorkspace,
  validateBackup,
  workerCall,
  WORKSPACE_DATABASE,
  WORKSPACE_DATABASE_VERSION,
  WORKSPACE_STORE,
} from '../../../web/workspace/data';

const operations = {
  readWorkspace,
  commitWorkspace,
  exportWorkspace,
  loadDemoWorkspace,
  resetDemoWorkspace,
  validateBackup,
  restoreBackup,
  transferLocalWorkspace,
  pendingWorkspaceSave,
  retryWorkspaceSave,
  clearPendingWorkspaceSave,
  workerCall,
} as const;

type OperationName = keyof typeof operations;
type Outcome = { ok: true; value: unknown } | { ok: false; code: string };

async function run(name: OperationName, ...args: unknown[]): Promise<Outcome> {
  const operation = operations[name] as (...values: unknown[]) => Promise<unknown>;
  try {
    return { ok: true, value: await operation(...args) };
  } catch (error) {
    return { ok: false, code: isDomainError(error) ? error.code : `unexpected: ${String(error)}` };
  }
}

function request<T>(pending: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    pending.onsuccess = () => resolve(pending.result);
    pending.onerror = () => reject(pending.error ?? new Error('request failed'));
  });
}

async function seedLargeDemo(records: number, roomBytes: number) {
  const generated = generateWorkspace({
    records,
    stopsPerTrip: 60,
    targetBytes: MAX_WORKSPACE_BYTES - roomBytes,
  }) as { company: Record<string, unknown>; revision: number };
  generated.company.registrationNumber = 'DEMO-ONLY';
  generated.revision = 1;
  const document = parseWorkspaceBackup(JSON.stringify(generated));
  const text = JSON.stringify(document);

  const opening = indexedDB.open(WORKSPACE_DATABASE, WORKSPACE_DATABASE_VERSION);
  opening.onupgradeneeded = () => opening.result.createObjectStore(WORKSPACE_STORE);
  const database = await request(opening);
  try {
    const transaction = database.transaction(WORKSPACE_STORE, 'readwrite');
    const written = new Promise<void>((resolve, reject) => {
      transaction.oncomplete = () => resolve();
      transaction.onabort = () => reject(transaction.error ?? new Error('seed aborted'));
    });
    transaction.objectStore(WORKSPACE_STORE).put(text, DEMO_KEY);
    await written;
  } finally {
    database.close();
  }
  return {
    bytes: utf8ByteLength(text),
    revision: document.revision,
    vehicle: document.vehicles[0],
  };
}

declare global {
  interface Window {
    workspaceHarness: {
      run: typeof run;
      context: typeof getWorkspaceContext;
      seedLargeDemo: typeof seedLargeDemo;
      limit: number;
    };
  }
}

window.workspaceHarness = {
  run,
  context: getWorkspaceContext,
  seedLargeDemo,
  limit: MAX_WORKSPACE_BYTES,
};
