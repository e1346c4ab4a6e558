// The page's workspace client over the real worker handler and an in-memory page database: what
// the two halves agree on (message fields, results, codes) is checked end to end here, with the
// backend as the only stand-in.
import { IDBFactory } from 'fake-indexeddb';
import { beforeEach, describe, expect, it } from 'vitest';
import { DomainError, type WorkspaceCommand } from '../../domain';
import { sampleCompany, sampleVehicle } from '../../domain/workspace-fixtures';
import { handlerPort } from './handler-port';
import { FakeBackend } from './test-fakes';
import { createWorkspaceHandler } from './worker-handler';
import { createCloudWorkspace } from './workspace';
import { createWorkerCall, createWorkspaceClient, type WorkspaceClient } from './workspace-client';
import { INITIAL_WORKSPACE_CONTEXT, setWorkspaceContext } from './workspace-context';

const USER = '00000000-0000-4000-8000-0000000000a1';
const ORG = '00000000-0000-4000-8000-0000000000b1';

async function codeOf(promise: Promise<unknown>): Promise<string> {
  const error: unknown = await promise.then(
    () => new Error('expected a failure'),
    (failure: unknown) => failure,
  );
  expect(error).toBeInstanceOf(DomainError);
  return (error as DomainError).code;
}

const addVehicle: WorkspaceCommand = { type: 'vehicle', value: sampleVehicle() };

describe('workspace client over the worker handler', () => {
  let backend: FakeBackend;
  let client: WorkspaceClient;

  beforeEach(() => {
    setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
    backend = new FakeBackend();
    const factory = new IDBFactory();
    client = createWorkspaceClient({
      workerCall: createWorkerCall(() => handlerPort(createWorkspaceHandler(factory))),
      cloud: createCloudWorkspace({ client: backend.client() }),
    });
  });

  it('a visitor loads, edits, exports, resets and reloads the demo workspace', async () => {
    expect((await client.readWorkspace()).revision).toBe(0);
    const demo = await client.loadDemoWorkspace('de', 0);
    expect(demo.revision).toBe(1);
    expect(demo.market.listings).toHaveLength(18);
    expect(await codeOf(client.loadDemoWorkspace('de', 1))).toBe('storage_conflict');

    const edited = await client.commitWorkspace(addVehicle, 1);
    expect(edited.revision).toBe(2);
    expect(edited.vehicles.map((v) => v.id)).toContain('vehicle-1');
    expect(await codeOf(client.commitWorkspace(addVehicle, 1))).toBe('storage_conflict');
    expect(await client.readWorkspace()).toEqual(edited);

    const backup = await client.exportWorkspace();
    await expect(client.validateBackup(backup)).resolves.toBeUndefined();
    expect(await codeOf(client.validateBackup(backup.slice(0, -1)))).toBe('invalid_backup');

    const reset = await client.resetDemoWorkspace(2);
    expect(reset).toMatchObject({ revision: 3, company: null, vehicles: [] });
    expect((await client.loadDemoWorkspace('en', 3)).revision).toBe(4);
  });

  it('a visitor cannot write before the demo exists or restore at all', async () => {
    expect(await codeOf(client.commitWorkspace(addVehicle, 0))).toBe('cloud_profile_required');
    expect(await codeOf(client.restoreBackup('{}', 0))).toBe('cloud_profile_required');
  });

  describe('a member of an organisation', () => {
    beforeEach(() => {
      backend.user = { id: USER, email: 'ana@example.test' };
      backend.members = [{ user_id: USER, org_id: ORG, role: 'owner', active: true }];
      backend.organizations = [
        { id: ORG, name: 'Alpha Freight', country: 'RS', account_type: 'carrier' },
      ];
      backend.snapshot = {
        records: [{ kind: 'company', id: 'company', position: 0, data: sampleCompany() }],
        revision: 4,
        updatedAt: '2026-03-01T10:00:00Z',
      };
    });

    const patchAddingVehicle = {
      data: {
        revision: 5,
        updatedAt: '2026-03-01T10:05:00Z',
        changes: [{ kind: 'vehicle', id: 'vehicle-1', position: 0, data: sampleVehicle() }],
      },
    };

    it('keeps a change the network lost, retries it under its request id, then applies it', async () => {
      expect((await client.readWorkspace()).revision).toBe(4);
      backend.answers = ['network'];
      expect(await codeOf(client.commitWorkspace(addVehicle, 4))).toBe('cloud_unavailable');
      const stored = await client.pendingWorkspaceSave();
      expect(stored).not.toBeNull();
      expect(await codeOf(client.commitWorkspace(addVehicle, 4))).toBe('cloud_pending');

      backend.answers = [patchAddingVehicle];
      const applied = await client.retryWorkspaceSave();
      expect(applied.revision).toBe(5);
      expect(applied.vehicles.map((v) => v.id)).toEqual(['vehicle-1']);
      expect(backend.invoked.map((op) => op.requestId)).toEqual([
        backend.invoked[0]!.requestId,
        backend.invoked[0]!.requestId,
      ]);
      expect(await client.pendingWorkspaceSave()).toBeNull();
      // The mirror moved with the patch: a change made against the old revision is refused
      // before it is sent.
      const second: WorkspaceCommand = {
        type: 'vehicle',
        value: sampleVehicle({ id: 'vehicle-2' }),
      };
      expect(await codeOf(client.commitWorkspace(second, 4))).toBe('storage_conflict');
      expect(backend.invoked).toHaveLength(2);
    });

    it('checks a command against the mirror before anything is stored or sent', async () => {
      await client.readWorkspace();
      const bad: WorkspaceCommand = { type: 'vehicle', value: sampleVehicle({ payloadKg: -1 }) };
      expect(await codeOf(client.commitWorkspace(bad, 4))).not.toBe('cloud_unavailable');
      expect(await codeOf(client.commitWorkspace(addVehicle, 3))).toBe('storage_conflict');
      expect(backend.invoked).toEqual([]);
      expect(await client.pendingWorkspaceSave()).toBeNull();
    });
  });
});
