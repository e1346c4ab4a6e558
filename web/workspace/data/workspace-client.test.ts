import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DomainError, type Company, type WorkspaceCommand } from '../../domain';
import type { WorkerCall, WorkspaceWorkerMessage } from './protocol';
import {
  errorAnswer,
  FakeBackend,
  FakeWorkerPort,
  FakeWorkspaceWorker,
  patchAnswer,
} from './test-fakes';
import { createCloudWorkspace } from './workspace';
import { createWorkerCall, createWorkspaceClient, type WorkspaceClient } from './workspace-client';
import {
  getWorkspaceContext,
  INITIAL_WORKSPACE_CONTEXT,
  setWorkspaceContext,
} from './workspace-context';

async function failureOf(promise: Promise<unknown>): Promise<string> {
  const error: unknown = await promise.then(
    () => {
      throw new Error('expected a failure');
    },
    (failure: unknown) => failure,
  );
  expect(error).toBeInstanceOf(DomainError);
  return (error as DomainError).code;
}

describe('workerCall', () => {
  let workers: FakeWorkerPort[];
  let call: WorkerCall;

  /** The newest worker. */
  const worker = () => workers[workers.length - 1]!;
  /** Whether a promise has settled, without waiting for it. */
  async function settled(promise: Promise<unknown>): Promise<boolean> {
    let done = false;
    promise.then(
      () => (done = true),
      () => (done = true),
    );
    await Promise.resolve();
    await Promise.resolve();
    return done;
  }

  beforeEach(() => {
    vi.useFakeTimers();
    workers = [];
    call = createWorkerCall(() => {
      const created = new FakeWorkerPort();
      workers.push(created);
      return created;
    });
  });

  afterEach(() => {
    vi.useRealTimers();
  });

  it('starts one worker on the first call and numbers the requests 1, 2, 3', async () => {
    expect(workers).toHaveLength(0);
    const read = call({ type: 'read' });
    const pending = call({ type: 'pending-read', key: 'u:o' });
    const exported = call({ type: 'export' });
    expect(workers).toHaveLength(1);
    expect(worker().posted).toEqual([
      { type: 'read', id: 1 },
      { type: 'pending-read', key: 'u:o', id: 2 },
      { type: 'export', id: 3 },
    ]);

    // Replies come in any order and each reaches its own call.
    worker().reply({ id: 3, ok: true, result: '{"revision":0}' });
    worker().reply({ id: 1, ok: true, result: { revision: 4 } });
    worker().reply({ id: 2, ok: false, code: 'cloud_pending' });
    expect(await exported).toBe('{"revision":0}');
    expect(await read).toEqual({ revision: 4 });
    expect(await failureOf(pending)).toBe('cloud_pending');
  });

  it('reads an unknown failure code of the worker as storage_unavailable', async () => {
    const read = call({ type: 'read' });
    worker().reply({ id: 1, ok: false, code: 'quota_exceeded' });
    expect(await failureOf(read)).toBe('storage_unavailable');
    expect(worker().terminated).toBe(false);
  });

  it('ignores replies with ids it does not wait for', async () => {
    const read = call({ type: 'read' });
    worker().reply({ id: 7, ok: true, result: 'stray' });
    worker().reply({ id: 1, ok: true, result: 'late twin' });
    worker().reply({ id: 1, ok: true, result: 'second answer' });
    expect(await read).toBe('late twin');
    expect(worker().terminated).toBe(false);
  });

  it.each<[string, (port: FakeWorkerPort) => void]>([
    ['30 s without a reply', () => vi.advanceTimersByTime(30_000)],
    ['an error of the worker', (port) => port.emit('error')],
    ['a message that cannot be deserialised', (port) => port.emit('messageerror')],
    ['a reply that is not an object', (port) => port.reply('done')],
    ['a reply without a numeric id', (port) => port.reply({ id: '1', ok: true, result: 1 })],
    ['a reply without ok', (port) => port.reply({ id: 1, result: 1 })],
  ])('after %s fails every waiting call and starts over', async (_what, breakIt) => {
    const first = call({ type: 'read' });
    vi.advanceTimersByTime(10_000);
    const second = call({ type: 'read-demo' });
    const broken = worker();
    breakIt(broken);
    expect(await failureOf(first)).toBe('storage_unavailable');
    expect(await failureOf(second)).toBe('storage_unavailable');
    expect(broken.terminated).toBe(true);

    const next = call({ type: 'read' });
    expect(workers).toHaveLength(2);
    expect(worker().posted).toEqual([{ type: 'read', id: 3 }]);
    worker().reply({ id: 3, ok: true, result: 'fresh' });
    expect(await next).toBe('fresh');
  });

  it('gives each call its own 30 s from when it was made', async () => {
    const first = call({ type: 'read' });
    vi.advanceTimersByTime(20_000);
    worker().reply({ id: 1, ok: true, result: 'in time' });
    expect(await first).toBe('in time');

    const second = call({ type: 'read' });
    vi.advanceTimersByTime(29_999);
    expect(await settled(second)).toBe(false);
    // The answered first call's timer is gone: it must not have ended the worker at 30 s.
    expect(worker().terminated).toBe(false);
    vi.advanceTimersByTime(1);
    expect(await failureOf(second)).toBe('storage_unavailable');
  });

  it('ignores the events of a worker it has already replaced', async () => {
    const first = call({ type: 'read' });
    const old = worker();
    old.emit('error');
    await failureOf(first);
    const second = call({ type: 'read' });
    old.emit('error');
    old.reply({ id: 2, ok: true, result: 'from the old worker' });
    expect(await settled(second)).toBe(false);
    worker().reply({ id: 2, ok: true, result: 'from the new worker' });
    expect(await second).toBe('from the new worker');
  });

  it('fails the call and the waiting ones when posting throws, then starts over', async () => {
    const waiting = call({ type: 'read' });
    worker().refusePost = true;
    const refused = call({ type: 'read-demo' });
    expect(await failureOf(refused)).toBe('storage_unavailable');
    expect(await failureOf(waiting)).toBe('storage_unavailable');
    expect(workers[0]!.terminated).toBe(true);

    const next = call({ type: 'read' });
    expect(workers).toHaveLength(2);
    worker().reply({ id: 3, ok: true, result: 'ok' });
    expect(await next).toBe('ok');
  });

  it('fails the call when the worker cannot be created and tries again on the next', async () => {
    let refuse = true;
    const made: FakeWorkerPort[] = [];
    const flaky = createWorkerCall(() => {
      if (refuse) throw new DOMException('blocked by policy', 'SecurityError');
      const created = new FakeWorkerPort();
      made.push(created);
      return created;
    });
    expect(await failureOf(flaky({ type: 'read' }))).toBe('storage_unavailable');
    refuse = false;
    const next = flaky({ type: 'read' });
    made[0]!.reply({ id: 2, ok: true, result: 'ok' });
    expect(await next).toBe('ok');
  });
});

const USER = '6f1c2a4e-0000-4000-8000-000000000001';
const ORG = 'org-alpha';
const KEY = `${USER}:${ORG}`;
const COMMAND: WorkspaceCommand = { type: 'remove', entity: 'drivers', id: 'driver-1' };

describe('workspace operations', () => {
  let backend: FakeBackend;
  let worker: FakeWorkspaceWorker;
  let client: WorkspaceClient;

  function signIn(role: string | null): void {
    backend.user = { id: USER, email: 'ana@example.test' };
    backend.members = role === null ? [] : [{ user_id: USER, org_id: ORG, role, active: true }];
    backend.organizations = [
      { id: ORG, name: 'Alpha Freight', country: 'RS', account_type: 'carrier' },
    ];
    backend.snapshot = { records: [], revision: 5, updatedAt: '2026-03-01T10:00:00Z' };
  }

  function storeChange(requestId: string): string {
    const text = JSON.stringify({
      orgId: ORG,
      requestId,
      expectedRevision: 5,
      operation: { type: 'command', command: COMMAND },
    });
    worker.pending.set(KEY, text);
    return text;
  }

  beforeEach(() => {
    setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
    backend = new FakeBackend();
    worker = new FakeWorkspaceWorker();
    client = createWorkspaceClient({
      workerCall: worker.call,
      cloud: createCloudWorkspace({ client: backend.client() }),
    });
  });

  it('a visitor reads the demo document after forgetting any cloud mirror', async () => {
    worker.mirror = { key: KEY, revision: 3 };
    worker.demo = { ...worker.demo, revision: 12 };
    expect((await client.readWorkspace()).revision).toBe(12);
    expect(worker.types()).toEqual(['cloud-clear', 'read-demo']);
    expect(worker.mirror).toBeNull();
  });

  it('a member reads the organisation workspace', async () => {
    signIn('owner');
    expect((await client.readWorkspace()).revision).toBe(5);
    expect(worker.mirror).toEqual({ key: KEY, revision: 5 });
  });

  it.each([
    { who: 'a visitor', role: undefined, key: ':', ok: true },
    { who: 'a visitor', role: undefined, key: KEY, ok: false },
    { who: 'an owner', role: 'owner', key: KEY, ok: true },
    { who: 'an owner', role: 'owner', key: ':', ok: false },
    { who: 'an owner', role: 'owner', key: `${USER}:org-beta`, ok: false },
    { who: 'an owner', role: 'owner', key: undefined, ok: true },
  ])('a commit by $who for context key $key goes through: $ok', async ({ role, key, ok }) => {
    if (role) {
      signIn(role);
      await client.readWorkspace();
      backend.answers = [patchAnswer(6)];
    }
    const commit = client.commitWorkspace(COMMAND, role ? 5 : 0, key);
    if (ok) {
      expect((await commit).revision).toBe(role ? 6 : 1);
    } else {
      expect(await failureOf(commit)).toBe('storage_conflict');
      expect(backend.invoked).toEqual([]);
      expect(worker.types()).not.toContain('commit-demo');
    }
  });

  it('commits reuse the resolved cloud context instead of asking the backend each time', async () => {
    signIn('owner');
    await client.readWorkspace();
    backend.reads.length = 0;
    backend.answers = [patchAnswer(6), patchAnswer(7)];
    await client.commitWorkspace(COMMAND, 5, KEY);
    await client.commitWorkspace(COMMAND, 6, KEY);
    expect(backend.reads).toEqual([]);
    expect(backend.invoked.map((change) => change.expectedRevision)).toEqual([5, 6]);
  });

  it.each([
    ['a visitor', undefined, 'cloud_profile_required'],
    ['a member without an organisation', null, 'cloud_profile_required'],
    ['a viewer', 'viewer', 'cloud_readonly'],
  ] as const)('a restore by %s fails with %s', async (_who, role, code) => {
    if (role !== undefined) signIn(role);
    expect(await failureOf(client.restoreBackup('{}', 0))).toBe(code);
    expect(backend.invoked).toEqual([]);
  });

  it('a restore sends the backup text as the change', async () => {
    signIn('owner');
    await client.readWorkspace();
    backend.answers = [patchAnswer(6)];
    await client.restoreBackup('{"schemaVersion":3}', 5, KEY);
    expect(backend.invoked[0]).toMatchObject({
      expectedRevision: 5,
      operation: { type: 'restore', json: '{"schemaVersion":3}' },
    });
  });

  describe('transferLocalWorkspace', () => {
    const company = (registrationNumber: string) => ({ registrationNumber }) as Company;

    it.each([
      ['has no company', null, 'owner', 'invalid_backup'],
      ['holds the demo company', company('DEMO-ONLY'), 'owner', 'invalid_backup'],
      ['is real but nobody is signed in', company('RS-1234'), undefined, 'cloud_profile_required'],
    ] as const)('refuses a local document that %s', async (_what, local, role, code) => {
      if (role) signIn(role);
      worker.local = { ...worker.local, company: local };
      expect(await failureOf(client.transferLocalWorkspace(0))).toBe(code);
      expect(backend.invoked).toEqual([]);
    });

    it('sends the local document as a restore into an empty workspace only', async () => {
      signIn('owner');
      await client.readWorkspace();
      worker.local = { ...worker.local, company: company('RS-1234') };
      backend.answers = [patchAnswer(6)];
      await client.transferLocalWorkspace(5);
      expect(backend.invoked[0]!.operation).toEqual({
        type: 'restore',
        json: JSON.stringify(worker.local),
        onlyIfEmpty: true,
      });
    });
  });

  it.each([
    ['a visitor', undefined, 'export-demo'],
    ['an owner', 'owner', 'cloud-export'],
  ] as const)('an export by %s reads %s', async (_who, role, type) => {
    if (role) signIn(role);
    expect(typeof (await client.exportWorkspace())).toBe('string');
    expect(worker.types()).toContain(type);
  });

  it('an export in a read-only context has no mirror to export', async () => {
    signIn('viewer');
    expect(await failureOf(client.exportWorkspace())).toBe('storage_conflict');
  });

  it('shows the pending change of the acting organisation only', async () => {
    const text = storeChange('6a0c3f8e-1111-4000-8000-00000000000a');
    expect(await client.pendingWorkspaceSave()).toBeNull();
    signIn('owner');
    expect(await client.pendingWorkspaceSave()).toBe(text);
  });

  describe('retryWorkspaceSave', () => {
    it('resends the stored change with its request id', async () => {
      signIn('owner');
      await client.readWorkspace();
      storeChange('6a0c3f8e-1111-4000-8000-00000000000a');
      backend.answers = [patchAnswer(6)];
      expect((await client.retryWorkspaceSave()).revision).toBe(6);
      expect(backend.invoked.map((change) => change.requestId)).toEqual([
        '6a0c3f8e-1111-4000-8000-00000000000a',
      ]);
      expect(worker.pending.size).toBe(0);
    });

    it('with nothing stored reads the workspace again', async () => {
      signIn('owner');
      expect((await client.retryWorkspaceSave()).revision).toBe(5);
      expect(backend.invoked).toEqual([]);
    });

    it.each([
      ['a visitor', undefined, 'cloud_profile_required'],
      ['a stored text that is not a change', 'owner', 'storage_unavailable'],
    ] as const)('fails for %s', async (_what, role, code) => {
      if (role) signIn(role);
      worker.pending.set(KEY, '{"requestId": 12}');
      expect(await failureOf(client.retryWorkspaceSave())).toBe(code);
      expect(backend.invoked).toEqual([]);
    });

    it('a final refusal drops the change and frees the way for the next one', async () => {
      signIn('owner');
      await client.readWorkspace();
      storeChange('6a0c3f8e-1111-4000-8000-00000000000a');
      backend.answers = [errorAnswer(403, 'workspace_forbidden')];
      expect(await failureOf(client.retryWorkspaceSave())).toBe('cloud_readonly');
      expect(await client.pendingWorkspaceSave()).toBeNull();
    });
  });

  describe('clearPendingWorkspaceSave', () => {
    beforeEach(async () => {
      signIn('owner');
      await client.readWorkspace();
    });

    it('drops the stored change and clears the pending flag', async () => {
      storeChange('6a0c3f8e-1111-4000-8000-00000000000a');
      setWorkspaceContext({ ...getWorkspaceContext(), pending: true });
      await client.clearPendingWorkspaceSave();
      expect(worker.pending.size).toBe(0);
      expect(getWorkspaceContext().pending).toBe(false);
    });

    it('given the id the user looked at, leaves a newer change of another tab', async () => {
      const newer = storeChange('6a0c3f8e-2222-4000-8000-00000000000b');
      await client.clearPendingWorkspaceSave('6a0c3f8e-1111-4000-8000-00000000000a');
      expect(worker.pending.get(KEY)).toBe(newer);
      expect(getWorkspaceContext().pending).toBe(true);

      await client.clearPendingWorkspaceSave('6a0c3f8e-2222-4000-8000-00000000000b');
      expect(worker.pending.size).toBe(0);
    });

    it('with nothing stored does nothing', async () => {
      await client.clearPendingWorkspaceSave();
      expect(worker.types()).not.toContain('pending-clear');
    });
  });

  it('the demo operations always target the demo document', async () => {
    const sent: WorkspaceWorkerMessage[] = [];
    const demo = (async (message: WorkspaceWorkerMessage) => {
      sent.push(message);
      return null;
    }) as WorkerCall;
    const demoClient = createWorkspaceClient({
      workerCall: demo,
      cloud: createCloudWorkspace({ client: null }),
    });
    await demoClient.loadDemoWorkspace('de', 4);
    await demoClient.resetDemoWorkspace(5);
    await demoClient.validateBackup('{"x":1}');
    expect(sent).toEqual([
      { type: 'demo', language: 'de', revision: 4, separate: true },
      { type: 'demo-reset', revision: 5, separate: true },
      { type: 'validate-backup', json: '{"x":1}' },
    ]);
  });
});
