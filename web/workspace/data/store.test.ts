// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { describe, expect, it } from 'vitest';
import { DomainError } from '../../domain/errors';
import { emptyWorkspace } from '../../domain/workspace';
import { WORKSPACE_DATABASE } from './protocol';
import { createWorkspaceStore, type WorkspaceStore } from './store';

const NOW = '2026-03-01T10:00:00.000Z';
const clock = (): Date => new Date(NOW);

/** Creates the page database at `version` with the given stores, then closes it. */
async function createDatabase(
  factory: IDBFactory,
  version: number,
  stores: string[],
): Promise<void> {
  await new Promise<void>((resolve, reject) => {
    const request = factory.open(WORKSPACE_DATABASE, version);
    request.onupgradeneeded = () => {
      for (const name of stores) request.result.createObjectStore(name);
    };
    request.onsuccess = () => {
      request.result.close();
      resolve();
    };
    request.onerror = () => reject(new Error('open failed'));
  });
}

async function failure(run: () => Promise<unknown>): Promise<string> {
  try {
    await run();
  } catch (error) {
    return error instanceof DomainError ? error.code : `foreign: ${String(error)}`;
  }
  return 'passes';
}

const operations: [string, (store: WorkspaceStore) => Promise<unknown>][] = [
  ['a read', (store) => store.readDocument()],
  ['a write', (store) => store.writeDocument({ ...emptyWorkspace(NOW), revision: 1 }, 0)],
  ['a pending read', (store) => store.pending('u:o')],
];

describe('workspace store over a database it cannot use', () => {
  const broken: [string, (factory: IDBFactory) => Promise<void> | void][] = [
    ['a newer version of the database', (factory) => createDatabase(factory, 2, ['workspace'])],
    ['a database without its store', (factory) => createDatabase(factory, 1, ['other'])],
  ];

  it.each(broken)('reports storage_unavailable for %s', async (_, prepare) => {
    for (const [name, run] of operations) {
      const factory = new IDBFactory();
      await prepare(factory);
      const store = createWorkspaceStore(factory, clock);
      expect([name, await failure(() => run(store))]).toEqual([name, 'storage_unavailable']);
    }
  });

  it('reports storage_unavailable when the database cannot be opened at all', async () => {
    const factory = new IDBFactory();
    factory.open = () => {
      throw new Error('SecurityError');
    };
    const store = createWorkspaceStore(factory, clock);
    for (const [name, run] of operations) {
      expect([name, await failure(() => run(store))]).toEqual([name, 'storage_unavailable']);
    }
  });
});

describe('workspace store transactions', () => {
  it('writes nothing when a change fails with a foreign error', async () => {
    const store = createWorkspaceStore(new IDBFactory(), clock);
    const code = await failure(() =>
      store.updateDocument('current', () => {
        throw new TypeError('bug');
      }),
    );
    expect(code).toBe('storage_unavailable');
    expect(await store.readDocument()).toMatchObject({ revision: 0 });
  });

  it('leaves no connection that holds up deleting the database', async () => {
    const factory = new IDBFactory();
    const store = createWorkspaceStore(factory, clock);
    await store.writeDocument({ ...emptyWorkspace(NOW), revision: 1 }, 0);
    await store.readDocument();
    await store.pending('u:o', { json: '{"requestId":"r"}' });
    const outcome = await new Promise<string>((resolve) => {
      const request = factory.deleteDatabase(WORKSPACE_DATABASE);
      request.onsuccess = () => resolve('deleted');
      request.onblocked = () => resolve('blocked');
      request.onerror = () => resolve('error');
    });
    expect(outcome).toBe('deleted');
  });
});

/** A factory whose opens are counted and whose opened connections can be reached. */
function watchedFactory(): { factory: IDBFactory; connections: IDBDatabase[] } {
  const factory = new IDBFactory();
  const connections: IDBDatabase[] = [];
  const open = factory.open.bind(factory);
  factory.open = (name, version) => {
    const request = open(name, version);
    request.addEventListener('success', () => connections.push(request.result));
    return request;
  };
  return { factory, connections };
}

/** Deletes or upgrades the page database as another page would: `blocked` if we held it up. */
function otherPage(factory: IDBFactory, upgrade: boolean): Promise<string> {
  return new Promise((resolve) => {
    const request = upgrade
      ? factory.open(WORKSPACE_DATABASE, 2)
      : factory.deleteDatabase(WORKSPACE_DATABASE);
    request.onsuccess = () => {
      if (upgrade) (request.result as IDBDatabase).close();
      resolve('done');
    };
    request.onblocked = () => resolve('blocked');
    request.onerror = () => resolve('error');
  });
}

describe('workspace store connection', () => {
  it('serves one operation after another over one connection', async () => {
    const { factory, connections } = watchedFactory();
    const store = createWorkspaceStore(factory, clock);
    await store.writeDocument({ ...emptyWorkspace(NOW), revision: 1 }, 0);
    await Promise.all([store.readDocument(), store.pending('u:o')]);
    expect(await store.readDocument()).toMatchObject({ revision: 1 });
    expect(connections).toHaveLength(1);
  });

  const disturbances: [
    string,
    (watched: ReturnType<typeof watchedFactory>) => Promise<string>,
    { other: string; next: string; reopened: boolean },
  ][] = [
    [
      'the kept connection closed under it',
      async ({ connections }) => {
        connections[0]?.close();
        return 'done';
      },
      { other: 'done', next: 'revision 1', reopened: true },
    ],
    [
      'another page deleting the database',
      ({ factory }) => otherPage(factory, false),
      { other: 'done', next: 'revision 0', reopened: true },
    ],
    [
      'another page upgrading the database',
      ({ factory }) => otherPage(factory, true),
      { other: 'done', next: 'storage_unavailable', reopened: false },
    ],
  ];

  it.each(disturbances)('gives way to %s and opens anew', async (_, disturb, expected) => {
    const watched = watchedFactory();
    const store = createWorkspaceStore(watched.factory, clock);
    await store.writeDocument({ ...emptyWorkspace(NOW), revision: 1 }, 0);
    const other = await disturb(watched);
    const opensBefore = watched.connections.length;
    let next: string;
    try {
      next = `revision ${(await store.readDocument()).revision}`;
    } catch (error) {
      next = error instanceof DomainError ? error.code : `foreign: ${String(error)}`;
    }
    const reopened = watched.connections.length > opensBefore;
    expect({ other, next, reopened }).toEqual(expected);
  });

  it('opens again after an open that failed', async () => {
    const factory = new IDBFactory();
    const open = factory.open.bind(factory);
    let refusals = 1;
    factory.open = (name, version) => {
      if (refusals > 0) {
        refusals -= 1;
        throw new Error('SecurityError');
      }
      return open(name, version);
    };
    const store = createWorkspaceStore(factory, clock);
    expect(await failure(() => store.readDocument())).toBe('storage_unavailable');
    expect(await store.writeDocument({ ...emptyWorkspace(NOW), revision: 1 }, 0)).toMatchObject({
      revision: 1,
    });
  });
});

describe('workspace store beside another tab', () => {
  /** A document told apart by its revision and its time of change. */
  const at = (revision: number, minute: number) => ({
    ...emptyWorkspace(`2026-03-01T10:${String(minute).padStart(2, '0')}:00.000Z`),
    revision,
  });
  const seen = (document: { revision: number; updatedAt: string }) =>
    `${document.revision} ${document.updatedAt.slice(11, 16)}`;

  it('reads and checks what the other tab stored, not what it last saw itself', async () => {
    const factory = new IDBFactory();
    const mine = createWorkspaceStore(factory, clock);
    const other = createWorkspaceStore(factory, clock);
    await mine.writeDocument(at(1, 1), 0);
    expect(seen(await mine.readDocument())).toBe('1 10:01');

    // The other tab writes a new revision: this store's next save must see it and conflict.
    await other.writeDocument(at(2, 2), 1);
    expect(seen(await mine.readDocument())).toBe('2 10:02');
    expect(await failure(() => mine.writeDocument(at(2, 3), 1))).toBe('storage_conflict');

    // The other tab stores another document under the same revision: only the text tells.
    await other.writeDocument(at(2, 4), 2);
    const changed = await mine.updateDocument('current', (current) => ({
      ...current,
      revision: current.revision + 1,
    }));
    expect(seen(changed)).toBe('3 10:04');
    expect(seen(await other.readDocument())).toBe('3 10:04');
  });
});
