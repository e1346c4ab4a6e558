import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DomainError, type WorkspaceCommand } from '../../domain';
import {
  errorAnswer,
  FakeBackend,
  FakeWorkspaceWorker,
  patchAnswer,
  snapshotAnswer,
  type EdgeAnswer,
} from './test-fakes';
import { createCloudWorkspace, toWorkspaceError, type CloudWorkspace } from './workspace';
import {
  getWorkspaceContext,
  INITIAL_WORKSPACE_CONTEXT,
  setWorkspaceContext,
  WORKSPACE_CONTEXT_EVENT,
  type WorkspaceContext,
} from './workspace-context';

const USER = '6f1c2a4e-0000-4000-8000-000000000001';
const OTHER_USER = '6f1c2a4e-0000-4000-8000-000000000002';
const ORG_A = 'org-alpha';
const ORG_B = 'org-beta';
const KEY_A = `${USER}:${ORG_A}`;

const COMMAND: WorkspaceCommand = { type: 'remove', entity: 'vehicles', id: 'van-1' };

let backend: FakeBackend;
let worker: FakeWorkspaceWorker;
let cloud: CloudWorkspace;
let announcements: number;
const countAnnouncement = () => {
  announcements += 1;
};

beforeEach(() => {
  setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
  backend = new FakeBackend();
  backend.user = { id: USER, email: 'ana@example.test' };
  backend.members = [
    { user_id: USER, org_id: ORG_A, role: 'owner', active: true },
    { user_id: USER, org_id: ORG_B, role: 'dispatcher', active: true },
    { user_id: OTHER_USER, org_id: 'org-other', role: 'owner', active: true },
  ];
  backend.organizations = [
    { id: ORG_A, name: 'Alpha Freight', country: 'RS', account_type: 'carrier' },
    { id: ORG_B, name: 'Beta Logistics', country: 'DE', account_type: 'agent' },
  ];
  worker = new FakeWorkspaceWorker();
  cloud = createCloudWorkspace({ client: backend.client() });
  announcements = 0;
  window.addEventListener(WORKSPACE_CONTEXT_EVENT, countAnnouncement);
});

afterEach(() => {
  window.removeEventListener(WORKSPACE_CONTEXT_EVENT, countAnnouncement);
  vi.useRealTimers();
});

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

/** Resolves as the user's first organisation and loads its workspace at `revision`. */
async function loadedCloud(revision = 5): Promise<WorkspaceContext> {
  backend.snapshot = { records: [], revision, updatedAt: '2026-03-01T10:00:00Z' };
  const context = await cloud.resolveWorkspace();
  await cloud.loadCloudWorkspace(context!, worker.call);
  return getWorkspaceContext();
}

function mutate(context: WorkspaceContext, retry = false) {
  const change = worker.storedChange(KEY_A);
  if (retry && change) {
    return cloud.mutateCloudWorkspace(
      context,
      change.operation,
      change.expectedRevision,
      worker.call,
      true,
    );
  }
  return cloud.mutateCloudWorkspace(
    context,
    { type: 'command', command: COMMAND },
    worker.mirror?.revision ?? 0,
    worker.call,
  );
}

describe('resolveWorkspace', () => {
  it.each([
    { stored: ORG_B, role: 'dispatcher', orgId: ORG_B, name: 'Beta Logistics' },
    { stored: 'org-left-last-year', role: 'owner', orgId: ORG_A, name: 'Alpha Freight' },
    { stored: null, role: 'owner', orgId: ORG_A, name: 'Alpha Freight' },
  ])('acts for the stored organisation when still a member ($stored)', async (row) => {
    if (row.stored) cloud.selectWorkspaceOrganization(USER, row.stored);
    const context = await cloud.resolveWorkspace();
    expect(context).toEqual({
      mode: 'cloud',
      orgId: row.orgId,
      name: row.name,
      userId: USER,
      role: row.role,
      pending: false,
      country: row.orgId === ORG_A ? 'RS' : 'DE',
      accountType: row.orgId === ORG_A ? 'carrier' : 'agent',
      email: 'ana@example.test',
    });
    expect(getWorkspaceContext()).toEqual(context);
  });

  it.each([
    { roles: ['viewer'], mode: 'restricted' },
    { roles: ['billing', 'owner'], mode: 'restricted' },
    { roles: ['driver'], mode: 'restricted' },
    { roles: ['dispatcher'], mode: 'cloud' },
    { roles: [], mode: 'setup' },
  ])('a membership as $roles gives mode $mode', async ({ roles, mode }) => {
    backend.members = roles.map((role, index) => ({
      user_id: USER,
      org_id: index === 0 ? ORG_A : ORG_B,
      role,
      active: true,
    }));
    const context = await cloud.resolveWorkspace();
    expect(context?.mode).toBe(mode);
    expect(context?.userId).toBe(USER);
    if (mode === 'setup') {
      expect(context).toMatchObject({ orgId: '', name: '', role: '', email: '' });
    }
  });

  it('ignores memberships that are no longer active', async () => {
    backend.members = [{ user_id: USER, org_id: ORG_A, role: 'owner', active: false }];
    expect((await cloud.resolveWorkspace())?.mode).toBe('setup');
  });

  it('a visitor without a session is a guest and gets no context', async () => {
    setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT, mode: 'cloud', userId: USER });
    backend.user = null;
    expect(await cloud.resolveWorkspace()).toBeNull();
    expect(getWorkspaceContext()).toEqual({ ...INITIAL_WORKSPACE_CONTEXT, mode: 'guest' });
    expect(backend.reads).toEqual([]);
  });

  it('a page without a backend gets no context and keeps its value', async () => {
    const offline = createCloudWorkspace({ client: null });
    expect(await offline.resolveWorkspace()).toBeNull();
    expect(getWorkspaceContext()).toEqual(INITIAL_WORKSPACE_CONTEXT);
  });

  it.each([
    ['the session', () => (backend.sessionFails = true)],
    ['the memberships', () => backend.failingTables.add('lq_members')],
    ['the organisation', () => backend.failingTables.add('lq_organizations')],
    ['the organisation row, which is gone', () => (backend.organizations = [])],
  ])('a failed read of %s is cloud_unavailable', async (_what, breakIt) => {
    breakIt();
    expect(await failureOf(cloud.resolveWorkspace())).toBe('cloud_unavailable');
  });

  it('with reuse keeps a fitting cloud context without asking the backend', async () => {
    await cloud.resolveWorkspace();
    backend.reads.length = 0;
    expect((await cloud.resolveWorkspace(true))?.orgId).toBe(ORG_A);
    expect(backend.reads).toEqual([]);

    // Another organisation chosen: the context no longer fits.
    cloud.selectWorkspaceOrganization(USER, ORG_B);
    expect((await cloud.resolveWorkspace(true))?.orgId).toBe(ORG_B);
    expect(backend.reads).toEqual(['lq_members', 'lq_organizations']);
  });

  it('without reuse reads the memberships again (a role may have changed)', async () => {
    await cloud.resolveWorkspace();
    backend.members[0]!.role = 'viewer';
    expect((await cloud.resolveWorkspace())?.mode).toBe('restricted');
  });
});

describe('sign-in announcements', () => {
  it('the first state event records the user; a later other user is announced once', async () => {
    vi.useFakeTimers();
    await cloud.resolveWorkspace();
    await cloud.resolveWorkspace();
    expect(backend.authListeners).toHaveLength(1);

    backend.emitAuth(USER);
    vi.runAllTimers();
    expect(announcements).toBe(0);

    backend.emitAuth(USER); // a token refresh of the same user
    vi.runAllTimers();
    expect(announcements).toBe(0);

    backend.emitAuth(OTHER_USER);
    expect(announcements).toBe(0); // after the auth client's callback, not inside it
    vi.runAllTimers();
    expect(announcements).toBe(1);

    backend.emitAuth(null); // signed out
    vi.runAllTimers();
    expect(announcements).toBe(2);
  });

  it('a first event for nobody, then a sign-in, announces the sign-in', async () => {
    vi.useFakeTimers();
    await cloud.resolveWorkspace();
    backend.emitAuth(null);
    backend.emitAuth(USER);
    vi.runAllTimers();
    expect(announcements).toBe(1);
  });
});

describe('organisation choice', () => {
  it('is remembered per user and announced only when it changes the context', async () => {
    await cloud.resolveWorkspace();
    cloud.selectWorkspaceOrganization(USER, ORG_A);
    expect(announcements).toBe(0);
    cloud.selectWorkspaceOrganization(USER, ORG_B);
    expect(announcements).toBe(1);
    expect(cloud.preferredOrganization(USER)).toBe(ORG_B);
    expect(cloud.preferredOrganization(OTHER_USER)).toBe('');
  });

  it('survives a storage that refuses reads and writes', () => {
    const broken = createCloudWorkspace({
      client: backend.client(),
      storage: () => {
        throw new DOMException('denied', 'SecurityError');
      },
    });
    expect(() => broken.selectWorkspaceOrganization(USER, ORG_B)).not.toThrow();
    expect(announcements).toBe(1);
    expect(broken.preferredOrganization(USER)).toBe('');
  });
});

describe('toWorkspaceError', () => {
  const domain = new DomainError('invalid_backup');
  it.each([
    ['a DomainError', domain, 'invalid_backup'],
    [
      'a DomainError that crossed a worker',
      { name: 'DomainError', code: 'cloud_pending' },
      'cloud_pending',
    ],
    ['the refusal of a member', new Error('workspace_forbidden'), 'cloud_readonly'],
    [
      'a backend error with a known code',
      { code: 'P0001', message: 'linked_resource' },
      'linked_resource',
    ],
    ['a workspace code as text', 'storage_conflict', 'storage_conflict'],
    ['an unknown message', new Error('relation does not exist'), 'cloud_unavailable'],
    ['a text key rather than a code', new Error('error_required'), 'cloud_unavailable'],
    ['nothing', null, 'cloud_unavailable'],
  ])('maps %s', (_what, error, code) => {
    const mapped = toWorkspaceError(error);
    expect(mapped).toBeInstanceOf(DomainError);
    expect(mapped.code).toBe(code);
  });

  it('passes a DomainError through unchanged', () => {
    expect(toWorkspaceError(domain)).toBe(domain);
  });
});

describe('loadCloudWorkspace', () => {
  it('loads the snapshot into the mirror and notes a waiting change', async () => {
    worker.pending.set(KEY_A, JSON.stringify({ requestId: 'r-1' }));
    const context = await loadedCloud(7);
    expect(context.pending).toBe(true);
    expect(worker.mirror).toEqual({ key: KEY_A, revision: 7 });
    expect(backend.reads).toContain(`lq_workspace_read(${JSON.stringify({ p_org: ORG_A })})`);
  });

  it.each(['setup', 'restricted'] as const)(
    'in mode %s forgets the mirror and reads nothing',
    async (mode) => {
      worker.mirror = { key: KEY_A, revision: 3 };
      const document = await cloud.loadCloudWorkspace(
        { ...INITIAL_WORKSPACE_CONTEXT, mode, userId: USER, orgId: ORG_A },
        worker.call,
      );
      expect(document.revision).toBe(0);
      expect(worker.mirror).toBeNull();
      expect(backend.reads).toEqual([]);
    },
  );

  it.each([
    [
      'the refusal of a member',
      { snapshotError: { code: '42501', message: 'workspace_forbidden' } },
      'cloud_readonly',
    ],
    ['a network failure', { snapshotError: new TypeError('Failed to fetch') }, 'cloud_unavailable'],
    ['an answer that is not a snapshot', { snapshot: [{ records: [] }] }, 'cloud_unavailable'],
    [
      'a revision that is not whole',
      { snapshot: { records: [], revision: 1.5, updatedAt: 'x' } },
      'cloud_unavailable',
    ],
  ])('fails on %s', async (_what, answer, code) => {
    Object.assign(backend, answer);
    const context = await cloud.resolveWorkspace();
    expect(await failureOf(cloud.loadCloudWorkspace(context!, worker.call))).toBe(code);
    expect(worker.mirror).toBeNull();
  });

  it('counts an unreadable pending store as no change', async () => {
    worker.failing.add('pending-read');
    expect((await loadedCloud()).pending).toBe(false);
  });
});

describe('mutateCloudWorkspace', () => {
  it.each([
    ['setup', 'cloud_profile_required'],
    ['restricted', 'cloud_readonly'],
    ['guest', 'cloud_readonly'],
    ['local', 'cloud_readonly'],
  ] as const)('in mode %s fails with %s and sends nothing', async (mode, code) => {
    const context = { ...INITIAL_WORKSPACE_CONTEXT, mode, userId: USER, orgId: ORG_A };
    expect(await failureOf(mutate(context))).toBe(code);
    expect(worker.messages).toEqual([]);
    expect(backend.invoked).toEqual([]);
  });

  it('sends a new change with its own request id and applies the patch', async () => {
    const context = await loadedCloud(5);
    backend.answers = [patchAnswer(6)];
    const document = await mutate(context);
    expect(document.revision).toBe(6);
    expect(backend.invoked).toEqual([
      {
        orgId: ORG_A,
        requestId: expect.stringMatching(/^[0-9a-f-]{36}$/),
        expectedRevision: 5,
        operation: { type: 'command', command: COMMAND },
      },
    ]);
    expect(worker.pending.size).toBe(0);
    expect(getWorkspaceContext().pending).toBe(false);
    // The change was kept before it went out.
    expect(worker.types().indexOf('pending-write')).toBeLessThan(
      worker.types().indexOf('pending-clear'),
    );

    backend.answers = [patchAnswer(7)];
    await mutate(getWorkspaceContext());
    expect(backend.invoked[1]!.requestId).not.toBe(backend.invoked[0]!.requestId);
  });

  it('applies a snapshot answer as the new mirror', async () => {
    const context = await loadedCloud(5);
    backend.answers = [snapshotAnswer(9)];
    expect((await mutate(context)).revision).toBe(9);
    expect(worker.mirror).toEqual({ key: KEY_A, revision: 9 });
  });

  it('a command the mirror refuses is neither stored nor sent', async () => {
    const context = await loadedCloud(5);
    worker.validationFailure = new DomainError('linked_resource');
    expect(await failureOf(mutate(context))).toBe('linked_resource');
    expect(worker.pending.size).toBe(0);
    expect(backend.invoked).toEqual([]);
  });

  it('a command against a stale mirror is storage_conflict before anything is sent', async () => {
    const context = await loadedCloud(5);
    const stale = cloud.mutateCloudWorkspace(
      context,
      { type: 'command', command: COMMAND },
      4,
      worker.call,
    );
    expect(await failureOf(stale)).toBe('storage_conflict');
    expect(backend.invoked).toEqual([]);
  });

  it.each<[string, EdgeAnswer, string, boolean]>([
    ['a network failure', 'network', 'cloud_unavailable', true],
    ['a stale revision', errorAnswer(409, 'storage_conflict'), 'storage_conflict', true],
    ['an unknown code', errorAnswer(500, 'edge_crashed'), 'cloud_unavailable', true],
    [
      'an unreadable error body',
      { status: 502, body: '<html>bad gateway' },
      'cloud_unavailable',
      true,
    ],
    [
      'an error body without a code',
      { status: 500, body: '{"message":"x"}' },
      'cloud_unavailable',
      true,
    ],
    ['a success answer of another shape', { data: { ok: true } }, 'cloud_unavailable', true],
    ['the refusal of a member', errorAnswer(403, 'workspace_forbidden'), 'cloud_readonly', false],
    ['an invalid backup', errorAnswer(400, 'invalid_backup'), 'invalid_backup', false],
    ['a record in use', errorAnswer(400, 'linked_resource'), 'linked_resource', false],
  ])('on %s fails with %s; the change stays: %s', async (_what, answer, code, kept) => {
    const context = await loadedCloud(5);
    backend.answers = [answer];
    expect(await failureOf(mutate(context))).toBe(code);
    expect(worker.pending.has(KEY_A)).toBe(kept);
    expect(getWorkspaceContext().pending).toBe(kept);
    expect(worker.mirror).toEqual({ key: KEY_A, revision: 5 });
  });

  it('after a lost answer blocks new changes until the same change is sent again', async () => {
    const context = await loadedCloud(5);
    backend.answers = ['network'];
    await failureOf(mutate(context));
    const first = backend.invoked[0]!;

    expect(await failureOf(mutate(getWorkspaceContext()))).toBe('cloud_pending');
    expect(backend.invoked).toHaveLength(1);

    // The backend had applied it; the retry gets the patch one revision ahead.
    backend.answers = [patchAnswer(6)];
    expect((await mutate(getWorkspaceContext(), true)).revision).toBe(6);
    expect(backend.invoked[1]).toEqual(first);
    expect(worker.pending.size).toBe(0);
    expect(getWorkspaceContext().pending).toBe(false);

    backend.answers = [patchAnswer(7)];
    expect((await mutate(getWorkspaceContext())).revision).toBe(7);
  });

  it('a retry skips the mirror check and resends a stored restore unchanged', async () => {
    const context = await loadedCloud(5);
    const stored = {
      orgId: ORG_A,
      requestId: '0d9f3c1e-5b7a-4c2d-9e8f-1a2b3c4d5e6f',
      expectedRevision: 3,
      operation: { type: 'restore', json: '{"schemaVersion":3}' },
    };
    worker.pending.set(KEY_A, JSON.stringify(stored));
    backend.answers = [snapshotAnswer(6)];
    await mutate(context, true);
    expect(backend.invoked).toEqual([stored]);
    expect(worker.types()).not.toContain('cloud-validate');
  });

  it('a patch that is not one ahead of the mirror is storage_conflict after the change is cleared', async () => {
    const context = await loadedCloud(5);
    backend.answers = [patchAnswer(8)];
    expect(await failureOf(mutate(context))).toBe('storage_conflict');
    expect(worker.pending.size).toBe(0);
    expect(getWorkspaceContext().pending).toBe(false);

    // Loading again repairs the mirror; the next change goes through.
    await loadedCloud(8);
    backend.answers = [patchAnswer(9)];
    expect((await mutate(getWorkspaceContext())).revision).toBe(9);
  });

  it('an answer that arrives after the page changed organisation is not applied', async () => {
    const context = await loadedCloud(5);
    backend.answers = [patchAnswer(6)];
    backend.duringInvoke = () =>
      setWorkspaceContext({ ...getWorkspaceContext(), orgId: ORG_B, name: 'Beta Logistics' });
    expect(await failureOf(mutate(context))).toBe('storage_conflict');
    expect(worker.types()).not.toContain('cloud-patch');
    expect(worker.pending.size).toBe(0);
    expect(getWorkspaceContext().orgId).toBe(ORG_B);
  });

  it('sends a change that the page database would not keep', async () => {
    const context = await loadedCloud(5);
    worker.failing.add('pending-write');
    backend.answers = [patchAnswer(6)];
    expect((await mutate(context)).revision).toBe(6);
    expect(backend.invoked).toHaveLength(1);
  });

  it('a change stored by another tab meanwhile ends this one with cloud_pending', async () => {
    const context = await loadedCloud(5);
    const realCall = worker.call;
    // The other tab stores its change between this tab's read and write.
    let reads = 0;
    const racing = ((message: Parameters<typeof realCall>[0]) => {
      if (message.type === 'pending-read' && reads++ === 0) {
        return realCall(message).then((answer) => {
          worker.pending.set(KEY_A, JSON.stringify({ requestId: 'other-tab' }));
          return answer;
        });
      }
      return realCall(message);
    }) as typeof realCall;
    const change = cloud.mutateCloudWorkspace(
      context,
      { type: 'command', command: COMMAND },
      5,
      racing,
    );
    expect(await failureOf(change)).toBe('cloud_pending');
    expect(backend.invoked).toEqual([]);
    expect(worker.storedChange(KEY_A)?.requestId).toBe('other-tab');
  });
});
