// @vitest-environment node
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { sampleCompany, sampleVehicle, sampleWorkspace } from '../../domain/workspace-fixtures';
import { parseWorkspaceBackup, type WorkspaceDocument } from '../../domain/workspace';
import {
  WORKSPACE_DATABASE,
  WORKSPACE_STORE,
  type CloudRecord,
  type WorkspaceWorkerReply,
} from './protocol';
import { documentToRecords } from './records';
import { createWorkspaceHandler, type WorkspaceHandler } from './worker-handler';

const NOW = '2026-03-01T10:00:00.000Z';
const clock = (): Date => new Date(NOW);
const KEY = 'user-1:org-1';

/** Raw access to the page database, bypassing the worker, to set up and inspect stored values. */
async function openRaw(factory: IDBFactory): Promise<IDBDatabase> {
  return new Promise((resolve, reject) => {
    const request = factory.open(WORKSPACE_DATABASE, 1);
    request.onupgradeneeded = () => request.result.createObjectStore(WORKSPACE_STORE);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(request.error ?? new Error('open failed'));
  });
}

async function putRaw(factory: IDBFactory, key: string, value: unknown): Promise<void> {
  const database = await openRaw(factory);
  await new Promise<void>((resolve, reject) => {
    const transaction = database.transaction(WORKSPACE_STORE, 'readwrite');
    transaction.objectStore(WORKSPACE_STORE).put(value, key);
    transaction.oncomplete = () => resolve();
    transaction.onabort = () => reject(new Error('put failed'));
  });
  database.close();
}

async function getRaw(factory: IDBFactory, key: string): Promise<unknown> {
  const database = await openRaw(factory);
  const value = await new Promise<unknown>((resolve, reject) => {
    const request = database.transaction(WORKSPACE_STORE).objectStore(WORKSPACE_STORE).get(key);
    request.onsuccess = () => resolve(request.result);
    request.onerror = () => reject(new Error('get failed'));
  });
  database.close();
  return value;
}

let nextId = 1;

async function send(handler: WorkspaceHandler, message: object): Promise<WorkspaceWorkerReply> {
  const id = nextId++;
  const reply = await handler.handle({ ...message, id });
  expect(reply.id).toBe(id);
  return reply;
}

/** The result of a message that must succeed. */
async function result<T = unknown>(handler: WorkspaceHandler, message: object): Promise<T> {
  const reply = await send(handler, message);
  if (!reply.ok) throw new Error(`${JSON.stringify(message).slice(0, 80)} failed: ${reply.code}`);
  return reply.result as T;
}

/** The code of a message that must fail. */
async function code(handler: WorkspaceHandler, message: object): Promise<string> {
  const reply = await send(handler, message);
  return reply.ok ? 'passes' : reply.code;
}

const sampleAt = (revision: number): WorkspaceDocument =>
  parseWorkspaceBackup(JSON.stringify(sampleWorkspace({ revision })));

const vehicleCommand = (overrides: object = {}) => ({
  type: 'vehicle',
  value: sampleVehicle({ id: 'vehicle-2', plate: 'NS 999-ZZ', ...overrides }),
});

const pendingChange = (requestId: string): string =>
  JSON.stringify({
    orgId: 'org-1',
    requestId,
    expectedRevision: 3,
    operation: { type: 'command', command: vehicleCommand() },
  });

let factory: IDBFactory;
let handler: WorkspaceHandler;

beforeEach(() => {
  factory = new IDBFactory();
  handler = createWorkspaceHandler(factory, clock);
});

/** A state of the database and the cloud mirror that a case starts from. */
const seeds = {
  nothing: async () => {},
  'current at 3': () => putRaw(factory, 'current', JSON.stringify(sampleAt(3))),
  'demo loaded': async () => {
    await result(handler, { type: 'demo', language: 'en', revision: 0, separate: true });
  },
  'a pending change': async () => {
    await result(handler, { type: 'pending-write', key: KEY, json: pendingChange('req-1') });
  },
  'a mirror at 6': async () => {
    const rows = documentToRecords(sampleAt(6));
    await result(handler, { type: 'cloud-load', key: KEY, rows, revision: 6, updatedAt: NOW });
  },
} satisfies Record<string, () => Promise<void>>;

interface Case {
  seed: keyof typeof seeds;
  message: object;
  /** A failure code, or a check of the result. */
  expect: string | ((result: unknown) => void);
}

const documentAt =
  (revision: number, check: (document: WorkspaceDocument) => void = () => {}) =>
  (value: unknown) => {
    const document = value as WorkspaceDocument;
    expect(document.revision).toBe(revision);
    check(document);
  };

const cases: Record<string, Case> = {
  'read with nothing stored gives a new empty document': {
    seed: 'nothing',
    message: { type: 'read' },
    expect: documentAt(0, (document) => {
      expect(document.updatedAt).toBe(NOW);
      expect(document.company).toBeNull();
    }),
  },
  'export gives the stored document as JSON text': {
    seed: 'current at 3',
    message: { type: 'export' },
    expect: (text) => expect(parseWorkspaceBackup(text)).toEqual(sampleAt(3)),
  },
  'commit at the stored revision applies the command': {
    seed: 'current at 3',
    message: { type: 'commit', command: vehicleCommand(), revision: 3 },
    expect: documentAt(4, (document) => expect(document.vehicles).toHaveLength(2)),
  },
  'commit one revision behind is a conflict': {
    seed: 'current at 3',
    message: { type: 'commit', command: vehicleCommand(), revision: 2 },
    expect: 'storage_conflict',
  },
  'commit of a command breaking a rule fails with its code': {
    seed: 'current at 3',
    message: { type: 'commit', command: vehicleCommand({ plate: 'BG 123-AB' }), revision: 3 },
    expect: 'duplicate_plate',
  },
  'commit-demo before the demo exists needs a cloud profile': {
    seed: 'nothing',
    message: { type: 'commit-demo', command: vehicleCommand(), revision: 0 },
    expect: 'cloud_profile_required',
  },
  'commit-demo of a company keeps the demo registration number': {
    seed: 'demo loaded',
    message: {
      type: 'commit-demo',
      command: { type: 'company', value: sampleCompany({ registrationNumber: '99999' }) },
      revision: 1,
    },
    expect: documentAt(2, (document) => {
      expect(document.company?.name).toBe('Lornavi Test d.o.o.');
      expect(document.company?.registrationNumber).toBe('DEMO-ONLY');
    }),
  },
  'commit-demo at a stale revision is a conflict': {
    seed: 'demo loaded',
    message: { type: 'commit-demo', command: vehicleCommand(), revision: 0 },
    expect: 'storage_conflict',
  },
  'demo on a document that is not empty is a conflict': {
    seed: 'current at 3',
    message: { type: 'demo', language: 'sr', revision: 3, separate: false },
    expect: 'storage_conflict',
  },
  'demo in an unknown language is refused': {
    seed: 'nothing',
    message: { type: 'demo', language: 'fr', revision: 0, separate: true },
    expect: 'invalid_choice',
  },
  'demo-reset of a document that is not the demo is a conflict': {
    seed: 'current at 3',
    message: { type: 'demo-reset', revision: 3, separate: false },
    expect: 'storage_conflict',
  },
  'validate-backup accepts a valid backup': {
    seed: 'nothing',
    message: { type: 'validate-backup', json: JSON.stringify(sampleAt(9)) },
    expect: (value) => expect(value).toBeNull(),
  },
  'validate-backup refuses text that is not JSON': {
    seed: 'nothing',
    message: { type: 'validate-backup', json: '{"schemaVersion":' },
    expect: 'invalid_backup',
  },
  'validate-backup refuses a newer schema': {
    seed: 'nothing',
    message: {
      type: 'validate-backup',
      json: JSON.stringify({ ...sampleAt(1), schemaVersion: 4 }),
    },
    expect: 'unsupported_backup',
  },
  'restore stores the backup at the next revision, dated now': {
    seed: 'current at 3',
    message: { type: 'restore', json: JSON.stringify(sampleAt(40)), revision: 3 },
    expect: documentAt(4, (document) => expect(document.updatedAt).toBe(NOW)),
  },
  'restore against a stale revision is a conflict': {
    seed: 'current at 3',
    message: { type: 'restore', json: JSON.stringify(sampleAt(40)), revision: 0 },
    expect: 'storage_conflict',
  },
  'pending-read with nothing pending gives null': {
    seed: 'nothing',
    message: { type: 'pending-read', key: KEY },
    expect: (value) => expect(value).toBeNull(),
  },
  'pending-write of the same request again is a retry': {
    seed: 'a pending change',
    message: { type: 'pending-write', key: KEY, json: pendingChange('req-1') },
    expect: (value) => expect(value).toBe(pendingChange('req-1')),
  },
  'pending-write of another request waits for the pending one': {
    seed: 'a pending change',
    message: { type: 'pending-write', key: KEY, json: pendingChange('req-2') },
    expect: 'cloud_pending',
  },
  'pending-write under another key is independent': {
    seed: 'a pending change',
    message: { type: 'pending-write', key: 'user-1:org-2', json: pendingChange('req-2') },
    expect: (value) => expect(value).toBe(pendingChange('req-2')),
  },
  'pending-write of a change without a request id is refused': {
    seed: 'nothing',
    message: { type: 'pending-write', key: KEY, json: '{"orgId":"org-1"}' },
    expect: 'storage_unavailable',
  },
  'pending-clear with another id leaves the change and returns it': {
    seed: 'a pending change',
    message: { type: 'pending-clear', key: KEY, requestId: 'req-2' },
    expect: (value) => expect(value).toBe(pendingChange('req-1')),
  },
  'pending-clear with its id removes the change': {
    seed: 'a pending change',
    message: { type: 'pending-clear', key: KEY, requestId: 'req-1' },
    expect: (value) => expect(value).toBeNull(),
  },
  'cloud-validate of a good command at the mirror revision': {
    seed: 'a mirror at 6',
    message: { type: 'cloud-validate', key: KEY, revision: 6, command: vehicleCommand() },
    expect: (value) => expect(value).toBeNull(),
  },
  'cloud-validate of a command breaking a rule fails with its code': {
    seed: 'a mirror at 6',
    message: {
      type: 'cloud-validate',
      key: KEY,
      revision: 6,
      command: vehicleCommand({ plate: 'BG 123-AB' }),
    },
    expect: 'duplicate_plate',
  },
  'cloud-validate for another organisation is a conflict': {
    seed: 'a mirror at 6',
    message: {
      type: 'cloud-validate',
      key: 'user-1:org-2',
      revision: 6,
      command: vehicleCommand(),
    },
    expect: 'storage_conflict',
  },
  'cloud-patch at the next revision applies the changes': {
    seed: 'a mirror at 6',
    message: {
      type: 'cloud-patch',
      key: KEY,
      revision: 7,
      updatedAt: NOW,
      changes: [{ kind: 'trip', id: 'trip-1', position: 0, data: null }],
    },
    expect: documentAt(7, (document) => expect(document.trips).toEqual([])),
  },
  'cloud-patch that skips a revision is a conflict': {
    seed: 'a mirror at 6',
    message: { type: 'cloud-patch', key: KEY, revision: 8, updatedAt: NOW, changes: [] },
    expect: 'storage_conflict',
  },
  'cloud-export without a mirror is a conflict': {
    seed: 'nothing',
    message: { type: 'cloud-export', key: KEY },
    expect: 'storage_conflict',
  },
  'cloud-export gives the mirror as JSON text': {
    seed: 'a mirror at 6',
    message: { type: 'cloud-export', key: KEY },
    expect: (text) =>
      expect(parseWorkspaceBackup(text)).toEqual({ ...sampleAt(6), updatedAt: NOW }),
  },
  'cloud-load of a record of unknown kind is unreadable storage': {
    seed: 'nothing',
    message: {
      type: 'cloud-load',
      key: KEY,
      rows: [{ kind: 'invoice', id: 'x', position: 0, data: {} }],
      revision: 1,
      updatedAt: NOW,
    },
    expect: 'storage_unavailable',
  },
  'an unknown message type is refused': {
    seed: 'nothing',
    message: { type: 'drop-all' },
    expect: 'storage_unavailable',
  },
  'a commit without its revision is refused': {
    seed: 'current at 3',
    message: { type: 'commit', command: vehicleCommand() },
    expect: 'storage_unavailable',
  },
  'a commit with a fractional revision is refused': {
    seed: 'current at 3',
    message: { type: 'commit', command: vehicleCommand(), revision: 2.5 },
    expect: 'storage_unavailable',
  },
  'a pending read with a numeric key is refused': {
    seed: 'nothing',
    message: { type: 'pending-read', key: 7 },
    expect: 'storage_unavailable',
  },
};

describe('worker messages', () => {
  it.each(Object.entries(cases))('%s', async (_, { seed, message, expect: expected }) => {
    await seeds[seed]();
    const reply = await send(handler, message);
    if (typeof expected === 'string') {
      expect(reply).toMatchObject({ ok: false, code: expected });
    } else {
      if (!reply.ok) throw new Error(`failed with ${reply.code}`);
      expected(reply.result);
    }
  });

  it('writes nothing when a commit is refused', async () => {
    await seeds['current at 3']();
    const before = await getRaw(factory, 'current');
    for (const revision of [2, 4]) {
      expect(await code(handler, { type: 'commit', command: vehicleCommand(), revision })).toBe(
        'storage_conflict',
      );
    }
    expect(
      await code(handler, { type: 'commit', command: { type: 'vehicle', value: {} }, revision: 3 }),
    ).toBe('invalid_backup');
    expect(await getRaw(factory, 'current')).toBe(before);
  });

  it('stores what a commit answers, so the next read sees it', async () => {
    await seeds['current at 3']();
    const committed = await result(handler, {
      type: 'commit',
      command: vehicleCommand(),
      revision: 3,
    });
    expect(await result(handler, { type: 'read' })).toEqual(committed);
    // The stored text itself, as another tab's worker reads it, is that of the answered document.
    expect(parseWorkspaceBackup(await getRaw(factory, 'current'))).toEqual(committed);
    expect(await result(createWorkspaceHandler(factory, clock), { type: 'read' })).toEqual(
      committed,
    );
  });

  it('loads the demo once, resets it at the next revision and loads it again', async () => {
    const demo = { type: 'demo', language: 'de', revision: 0, separate: true };
    expect(await result<WorkspaceDocument>(handler, demo)).toMatchObject({ revision: 1 });
    expect(await code(handler, demo)).toBe('storage_conflict');
    expect(await code(handler, { ...demo, revision: 1 })).toBe('storage_conflict');
    const reset = await result<WorkspaceDocument>(handler, {
      type: 'demo-reset',
      revision: 1,
      separate: true,
    });
    expect(reset).toMatchObject({ revision: 2, company: null, vehicles: [], trips: [] });
    expect(await result<WorkspaceDocument>(handler, { ...demo, revision: 2 })).toMatchObject({
      revision: 3,
    });
    expect(await result<WorkspaceDocument>(handler, { type: 'read-demo' })).toMatchObject({
      revision: 3,
      company: { registrationNumber: 'DEMO-ONLY' },
    });
    // The separate demo never touches the local document.
    expect(await getRaw(factory, 'current')).toBeUndefined();
  });

  it('loads the demo into the local document when it is not separate', async () => {
    await result(handler, { type: 'demo', language: 'sr', revision: 0, separate: false });
    expect(await result<WorkspaceDocument>(handler, { type: 'read' })).toMatchObject({
      revision: 1,
      company: { registrationNumber: 'DEMO-ONLY' },
    });
    expect(await getRaw(factory, 'demo')).toBeUndefined();
  });

  it('keeps the mirror unchanged when validating, and forgets it on cloud-clear', async () => {
    await seeds['a mirror at 6']();
    await result(handler, {
      type: 'cloud-validate',
      key: KEY,
      revision: 6,
      command: vehicleCommand(),
    });
    const exported = await result<string>(handler, { type: 'cloud-export', key: KEY });
    expect(parseWorkspaceBackup(exported).vehicles).toHaveLength(1);
    expect(await result(handler, { type: 'cloud-clear' })).toBeNull();
    expect(await code(handler, { type: 'cloud-export', key: KEY })).toBe('storage_conflict');
  });

  it('keeps its mirror when a patch fails', async () => {
    await seeds['a mirror at 6']();
    const changes: CloudRecord[] = [{ kind: 'vehicle', id: 'vehicle-1', position: 0, data: null }];
    expect(
      await code(handler, { type: 'cloud-patch', key: KEY, revision: 7, updatedAt: NOW, changes }),
    ).toBe('missing_resource');
    expect(
      await code(handler, {
        type: 'cloud-validate',
        key: KEY,
        revision: 6,
        command: vehicleCommand(),
      }),
    ).toBe('passes');
  });

  it.each([
    ['a message that is not a record', 'read'],
    ['a message without an id', { type: 'read' }],
    ['a message with id 0', { type: 'read', id: 0 }],
    ['a message with a fractional id', { type: 'read', id: 1.5 }],
  ])('answers %s under id 0 with storage_unavailable', async (_, message) => {
    expect(await handler.handle(message)).toEqual({
      id: 0,
      ok: false,
      code: 'storage_unavailable',
    });
  });
});

describe('two workers over one database', () => {
  it('lets exactly one of two commits from the same revision win', async () => {
    await seeds['current at 3']();
    const other = createWorkspaceHandler(factory, clock);
    const replies = await Promise.all([
      send(handler, { type: 'commit', command: vehicleCommand(), revision: 3 }),
      send(other, {
        type: 'commit',
        command: vehicleCommand({ id: 'vehicle-3', plate: 'KG 1' }),
        revision: 3,
      }),
    ]);
    expect(replies.map((reply) => reply.ok).sort()).toEqual([false, true]);
    const loser = replies.find((reply) => !reply.ok);
    expect(loser).toMatchObject({ code: 'storage_conflict' });
    const winner = replies.find((reply) => reply.ok);
    expect(await result(other, { type: 'read' })).toEqual(winner?.ok ? winner.result : null);
  });

  it('lets exactly one of two demo loads win', async () => {
    const other = createWorkspaceHandler(factory, clock);
    const demo = { type: 'demo', language: 'en', revision: 0, separate: true };
    const replies = await Promise.all([send(handler, demo), send(other, demo)]);
    expect(replies.filter((reply) => reply.ok)).toHaveLength(1);
  });
});

describe('a damaged stored document', () => {
  const damaged = [
    ['text that is not JSON', '{"schemaVersion":3,', 'invalid_backup'],
    ['a newer schema', JSON.stringify({ ...sampleAt(3), schemaVersion: 4 }), 'unsupported_backup'],
    [
      'a vehicle without pallet spaces',
      JSON.stringify(
        sampleWorkspace({
          revision: 3,
          vehicles: [{ ...sampleVehicle(), palletSpaces: undefined }],
        }),
      ),
      'invalid_number',
    ],
    ['a value that is not text', { revision: 3 }, 'invalid_backup'],
  ] as const;

  const messages = [
    { type: 'read' },
    { type: 'export' },
    { type: 'commit', command: vehicleCommand(), revision: 3 },
    { type: 'restore', json: JSON.stringify(sampleAt(1)), revision: 3 },
    { type: 'demo', language: 'en', revision: 3, separate: false },
    { type: 'demo-reset', revision: 3, separate: false },
  ];

  it.each(damaged)(
    'holding %s fails reads and writes with its code and stays as it was',
    async (_, stored, expected) => {
      await putRaw(factory, 'current', stored);
      for (const message of messages) {
        expect([message.type, await code(handler, message)]).toEqual([message.type, expected]);
      }
      expect(await getRaw(factory, 'current')).toEqual(stored);
    },
  );
});
