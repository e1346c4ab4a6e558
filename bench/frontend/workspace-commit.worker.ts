// Worker side of the workspace commit benchmark (see workspace-commit.mjs): a commit of the demo
// document through the workspace worker's handler against its floor, measured in the same
// worker on the same database: a bare get and put of the stored text, one
// `parseWorkspaceBackup` of it and one `applyWorkspaceCommandToNormal` of the same command (the
// least a command on the parsed document takes, as the store applies it).
import { MAX_WORKSPACE_BYTES } from '../../web/domain/enums';
import { generateWorkspace } from '../../web/domain/workspace-fixtures';
import { applyWorkspaceCommandToNormal, parseWorkspaceBackup } from '../../web/domain/workspace';
import {
  DEMO_KEY,
  WORKSPACE_DATABASE,
  WORKSPACE_DATABASE_VERSION,
  WORKSPACE_STORE,
} from '../../web/workspace/data/protocol';
import { createWorkspaceHandler } from '../../web/workspace/data/worker-handler';

interface Scope {
  readonly indexedDB: IDBFactory;
  onmessage: ((event: MessageEvent<{ rounds: number }>) => void) | null;
  postMessage(message: unknown): void;
}

const scope = globalThis as unknown as Scope;
const BASELINE_KEY = 'bench-baseline';

function requestOf<T>(request: IDBRequest<T>): Promise<T> {
  return new Promise((resolve, reject) => {
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(new Error('request failed'));
  });
}

function done(transaction: IDBTransaction): Promise<void> {
  return new Promise((resolve, reject) => {
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(new Error('transaction aborted'));
  });
}

async function openDatabase(): Promise<IDBDatabase> {
  const request = scope.indexedDB.open(WORKSPACE_DATABASE, WORKSPACE_DATABASE_VERSION);
  request.onupgradeneeded = () => request.result.createObjectStore(WORKSPACE_STORE);
  return requestOf(request);
}

/** The demo document just under the size limit, with room left for the benchmark's changes. */
function demoText(): string {
  const document = generateWorkspace({
    records: 1000,
    stopsPerTrip: 60,
    targetBytes: MAX_WORKSPACE_BYTES - 200_000,
  }) as { company: Record<string, unknown>; revision: number };
  document.company.registrationNumber = 'DEMO-ONLY';
  document.revision = 1;
  return JSON.stringify(parseWorkspaceBackup(JSON.stringify(document)));
}

function median(values: number[]): number {
  const sorted = [...values].sort((left, right) => left - right);
  return sorted[Math.floor(sorted.length / 2)] ?? NaN;
}

async function run(rounds: number): Promise<Record<string, number>> {
  const text = demoText();
  const database = await openDatabase();
  let transaction = database.transaction(WORKSPACE_STORE, 'readwrite');
  transaction.objectStore(WORKSPACE_STORE).put(text, DEMO_KEY);
  await done(transaction);

  const handler = createWorkspaceHandler(scope.indexedDB);
  const vehicle = parseWorkspaceBackup(text).vehicles[0];
  const commandOf = (round: number) => ({
    type: 'vehicle',
    value: { ...vehicle, label: `Truck ${round}` },
  });

  const handled: number[] = [];
  const floors: number[] = [];
  const parts = { io: [] as number[], parse: [] as number[], apply: [] as number[] };
  let revision = 1;
  for (let round = 0; round <= rounds; round += 1) {
    const command = commandOf(round);

    let start = performance.now();
    const reply = await handler.handle({ id: round + 1, type: 'commit-demo', command, revision });
    const handledMs = performance.now() - start;
    if (!reply.ok) throw new Error(`commit failed: ${reply.code}`);
    revision += 1;

    start = performance.now();
    transaction = database.transaction(WORKSPACE_STORE, 'readwrite');
    const store = transaction.objectStore(WORKSPACE_STORE);
    const stored = await requestOf(store.get(DEMO_KEY));
    store.put(stored, BASELINE_KEY);
    await done(transaction);
    const ioMs = performance.now() - start;
    start = performance.now();
    const parsed = parseWorkspaceBackup(stored);
    const parseMs = performance.now() - start;
    start = performance.now();
    applyWorkspaceCommandToNormal(parsed, command);
    const applyMs = performance.now() - start;

    // The first round warms up both paths and is not counted.
    if (round === 0) continue;
    handled.push(handledMs);
    floors.push(ioMs + parseMs + applyMs);
    parts.io.push(ioMs);
    parts.parse.push(parseMs);
    parts.apply.push(applyMs);
  }
  database.close();
  return {
    bytes: new TextEncoder().encode(text).length,
    handledMs: median(handled),
    floorMs: median(floors),
    ioMs: median(parts.io),
    parseMs: median(parts.parse),
    applyMs: median(parts.apply),
    ratio: median(handled) / median(floors),
  };
}

scope.onmessage = (event) => {
  run(event.data.rounds).then(
    (result) => scope.postMessage({ ok: true, result }),
    (error: unknown) => scope.postMessage({ ok: false, error: String(error) }),
  );
};
