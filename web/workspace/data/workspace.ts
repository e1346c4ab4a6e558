/**
 * The cloud side of the fleet workspace: which workspace the pages work on and as whom
 * (`resolveWorkspace`, with the acting organisation remembered per user), loading the
 * organisation's workspace into the worker's mirror, and sending each change to the backend as
 * the one pending change of its user and organisation. The pending change is stored in the page
 * database before it is sent and stays there until the backend has answered for good, so a lost
 * answer is repaired by sending the very same change (same request id) again.
 */
import type { Session } from '@supabase/supabase-js';
import {
  DomainError,
  emptyWorkspace,
  isDomainError,
  isErrorCode,
  type WorkspaceDocument,
} from '../../domain';
import {
  backendClient,
  callRpc,
  CLOUD_NOT_CONNECTED,
  type BackendClient,
} from '../../shell/backend';
import type {
  CloudOperation,
  CloudRecord,
  CloudSnapshot,
  CloudWorkspaceReply,
  PendingCloudOperation,
  WorkerCall,
} from './protocol';
import {
  announceWorkspaceContext,
  getWorkspaceContext,
  INITIAL_WORKSPACE_CONTEXT,
  sameWorkspaceOwner,
  setWorkspaceContext,
  workspaceContextKey,
  type WorkspaceContext,
} from './workspace-context';

/** Local-storage key of a user's chosen organisation: this prefix and the user id. */
export const ACTIVE_ORG_KEY_PREFIX = 'lornav-active-org:';

/** The edge function that applies a change to an organisation's workspace. */
export const WORKSPACE_FUNCTION = 'lornav-workspace';

/** The backend's refusal of a member who may not touch the organisation's workspace. */
const WORKSPACE_FORBIDDEN = 'workspace_forbidden';

/** Roles that may change the organisation's workspace. */
const WRITING_ROLES: ReadonlySet<string> = new Set(['owner', 'dispatcher']);

/**
 * The workspace error of a failure: a `DomainError` passes unchanged; otherwise its message (or
 * the value itself as text) is read as a code: the backend's refusal becomes `cloud_readonly`, a
 * code the pages have a text for stays, and anything else counts as `cloud_unavailable`.
 */
export function toWorkspaceError(error: unknown): DomainError {
  if (error instanceof DomainError) return error;
  if (isDomainError(error)) return new DomainError(error.code);
  const message =
    typeof error === 'object' && error !== null && typeof (error as Error).message === 'string'
      ? (error as Error).message
      : String(error);
  if (message === WORKSPACE_FORBIDDEN) return new DomainError('cloud_readonly');
  if (isErrorCode(message)) return new DomainError(message);
  return new DomainError('cloud_unavailable');
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function isRevision(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/**
 * The records, revision and time of a snapshot, or null when the answer has another shape. The
 * records themselves are checked by the worker when it builds the document from them.
 */
function readSnapshot(value: unknown): CloudSnapshot | null {
  if (!isRecord(value)) return null;
  const { records, revision, updatedAt } = value;
  if (!Array.isArray(records) || !isRevision(revision) || typeof updatedAt !== 'string') {
    return null;
  }
  return { records: records as CloudRecord[], revision, updatedAt };
}

/** The edge function's success answer, or null when it is neither a snapshot nor a patch. */
function readCloudReply(value: unknown): CloudWorkspaceReply | null {
  if (!isRecord(value)) return null;
  if ('snapshot' in value) {
    const snapshot = readSnapshot(value.snapshot);
    return snapshot ? { snapshot } : null;
  }
  const { revision, updatedAt, changes } = value;
  if (!isRevision(revision) || typeof updatedAt !== 'string' || !Array.isArray(changes)) {
    return null;
  }
  return { revision, updatedAt, changes: changes as CloudRecord[] };
}

/** A stored pending change read back, or null when the text is not one. */
export function readPendingOperation(text: string): PendingCloudOperation | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value)) return null;
  const { orgId, requestId, expectedRevision, operation } = value;
  if (typeof orgId !== 'string' || typeof requestId !== 'string' || requestId === '') return null;
  if (!isRevision(expectedRevision) || !isRecord(operation)) return null;
  if (operation.type === 'command' && isRecord(operation.command)) {
    return { orgId, requestId, expectedRevision, operation: operation as CloudOperation };
  }
  if (operation.type === 'restore' && typeof operation.json === 'string') {
    return { orgId, requestId, expectedRevision, operation: operation as CloudOperation };
  }
  return null;
}

/** The stored pending change of `key` as text; a failed read counts as none. */
async function readPendingText(workerCall: WorkerCall, key: string): Promise<string | null> {
  try {
    return await workerCall({ type: 'pending-read', key });
  } catch {
    return null;
  }
}

/** Forgets the pending change `id` of `key`; a failure leaves it for the user to drop. */
async function clearPending(workerCall: WorkerCall, key: string, id: string): Promise<void> {
  try {
    await workerCall({ type: 'pending-clear', key, requestId: id });
  } catch {
    // Still stored: the next change reports it and the user can send or drop it.
  }
}

/**
 * Records on the page's context whether a change of `owner` waits. A context that moved on to
 * another user or organisation meanwhile is left alone.
 */
function markPending(owner: WorkspaceContext, pending: boolean): void {
  const current = getWorkspaceContext();
  if (!sameWorkspaceOwner(current, owner)) return;
  setWorkspaceContext({ ...current, pending });
}

/**
 * The code of the edge function's error answer: `error` of its JSON body when that can be read,
 * else `cloud_unavailable` (network failure, time limit, a body without a code).
 */
async function errorAnswerCode(error: unknown): Promise<string> {
  const answer = isRecord(error) ? error.context : null;
  if (isRecord(answer) && typeof answer.json === 'function') {
    try {
      const body: unknown = await (answer as { json(): Promise<unknown> }).json();
      if (isRecord(body) && typeof body.error === 'string') return body.error;
    } catch {
      // An unreadable body says nothing about the change.
    }
  }
  return 'cloud_unavailable';
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

export interface CloudWorkspaceDeps {
  /** The page's backend client; null when the page runs without a backend. */
  client: BackendClient | null;
  /** Where the chosen organisation is kept (the page's local storage by default). */
  storage?: () => Storage;
}

export interface CloudWorkspace {
  preferredOrganization(userId: string): string;
  selectWorkspaceOrganization(userId: string, orgId: string): void;
  resolveWorkspace(reuse?: boolean): Promise<WorkspaceContext | null>;
  loadCloudWorkspace(context: WorkspaceContext, workerCall: WorkerCall): Promise<WorkspaceDocument>;
  mutateCloudWorkspace(
    context: WorkspaceContext,
    operation: CloudOperation,
    expectedRevision: number,
    workerCall: WorkerCall,
    retry?: boolean,
  ): Promise<WorkspaceDocument>;
}

/** The cloud workspace over one backend client; the page has one (the exports below). */
export function createCloudWorkspace(deps: CloudWorkspaceDeps): CloudWorkspace {
  const { client } = deps;
  const storage = deps.storage ?? (() => window.localStorage);

  // Sign-in watch: the first state event only tells who was signed in when the page loaded.
  let watching = false;
  let userRecorded = false;
  let recordedUser = '';

  function watchSignIns(auth: BackendClient['auth']): void {
    if (watching) return;
    watching = true;
    try {
      auth.onAuthStateChange((_event, session) => {
        const userId = session?.user.id ?? '';
        if (!userRecorded) {
          userRecorded = true;
          recordedUser = userId;
          return;
        }
        if (userId === recordedUser) return;
        recordedUser = userId;
        // Listeners resolve the context again; not from inside the auth client's own callback.
        setTimeout(announceWorkspaceContext, 0);
      });
    } catch {
      // Without state changes a change of user shows at the next resolution only.
    }
  }

  function preferredOrganization(userId: string): string {
    try {
      return storage().getItem(ACTIVE_ORG_KEY_PREFIX + userId) ?? '';
    } catch {
      return '';
    }
  }

  function selectWorkspaceOrganization(userId: string, orgId: string): void {
    try {
      storage().setItem(ACTIVE_ORG_KEY_PREFIX + userId, orgId);
    } catch {
      // Not remembered: the choice still holds for this announcement.
    }
    if (!sameWorkspaceOwner(getWorkspaceContext(), { userId, orgId })) announceWorkspaceContext();
  }

  async function readSession(auth: BackendClient['auth']): Promise<Session | null> {
    try {
      const { data, error } = await auth.getSession();
      if (error) throw error;
      return data.session;
    } catch {
      throw new DomainError('cloud_unavailable');
    }
  }

  async function readMemberships(
    backend: BackendClient,
    userId: string,
  ): Promise<Array<{ orgId: string; role: string }>> {
    let rows: unknown;
    try {
      const { data, error } = await backend
        .from('lq_members')
        .select('org_id, role')
        .eq('user_id', userId)
        .eq('active', true);
      if (error) throw error;
      rows = data;
    } catch {
      throw new DomainError('cloud_unavailable');
    }
    if (!Array.isArray(rows)) throw new DomainError('cloud_unavailable');
    return rows
      .filter((row): row is Record<string, unknown> => isRecord(row))
      .filter((row) => typeof row.org_id === 'string' && row.org_id !== '')
      .map((row) => ({ orgId: row.org_id as string, role: text(row.role) }));
  }

  async function readOrganization(
    backend: BackendClient,
    orgId: string,
  ): Promise<Record<string, unknown>> {
    try {
      const { data, error } = await backend
        .from('lq_organizations')
        .select('name, country, account_type')
        .eq('id', orgId)
        .single();
      if (error) throw error;
      if (!isRecord(data)) throw new TypeError('organisation row is not an object');
      return data;
    } catch {
      throw new DomainError('cloud_unavailable');
    }
  }

  async function resolveWorkspace(reuse = false): Promise<WorkspaceContext | null> {
    if (!client) return null;
    watchSignIns(client.auth);
    const session = await readSession(client.auth);
    const user = session?.user;
    if (!user) {
      setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT, mode: 'guest' });
      return null;
    }
    const preferred = preferredOrganization(user.id);
    const current = getWorkspaceContext();
    if (
      reuse &&
      current.mode === 'cloud' &&
      current.userId === user.id &&
      (preferred === '' || preferred === current.orgId)
    ) {
      return current;
    }
    const memberships = await readMemberships(client, user.id);
    const membership =
      memberships.find((candidate) => candidate.orgId === preferred) ?? memberships[0];
    if (!membership) {
      const setup: WorkspaceContext = {
        ...INITIAL_WORKSPACE_CONTEXT,
        mode: 'setup',
        userId: user.id,
      };
      setWorkspaceContext(setup);
      return setup;
    }
    const organization = await readOrganization(client, membership.orgId);
    const resolved: WorkspaceContext = {
      mode: WRITING_ROLES.has(membership.role) ? 'cloud' : 'restricted',
      orgId: membership.orgId,
      name: text(organization.name),
      userId: user.id,
      role: membership.role,
      pending: false,
      country: text(organization.country),
      accountType: text(organization.account_type),
      email: user.email ?? '',
    };
    setWorkspaceContext(resolved);
    return resolved;
  }

  async function loadCloudWorkspace(
    context: WorkspaceContext,
    workerCall: WorkerCall,
  ): Promise<WorkspaceDocument> {
    try {
      if (context.mode !== 'cloud') {
        await workerCall({ type: 'cloud-clear' });
        return emptyWorkspace();
      }
      const snapshot = readSnapshot(
        await callRpc('lq_workspace_read', { p_org: context.orgId }, client),
      );
      if (!snapshot) throw new DomainError('cloud_unavailable');
      const key = workspaceContextKey(context);
      markPending(context, (await readPendingText(workerCall, key)) !== null);
      return await workerCall({
        type: 'cloud-load',
        key,
        rows: snapshot.records,
        revision: snapshot.revision,
        updatedAt: snapshot.updatedAt,
      });
    } catch (error) {
      throw toWorkspaceError(error);
    }
  }

  /** Sends one change; an error answer or an answer of another shape is thrown. */
  async function sendChange(change: PendingCloudOperation): Promise<CloudWorkspaceReply> {
    if (!client) throw new Error(CLOUD_NOT_CONNECTED);
    let outcome: { data: unknown; error: unknown };
    try {
      outcome = await client.functions.invoke(WORKSPACE_FUNCTION, { body: change });
    } catch {
      throw new DomainError('cloud_unavailable');
    }
    if (outcome.error) throw new Error(await errorAnswerCode(outcome.error));
    // A success answer that cannot be read leaves the change pending: sending it again with the
    // same request id gets the backend's stored outcome.
    const reply = readCloudReply(outcome.data);
    if (!reply) throw new DomainError('cloud_unavailable');
    return reply;
  }

  async function mutateCloudWorkspace(
    context: WorkspaceContext,
    operation: CloudOperation,
    expectedRevision: number,
    workerCall: WorkerCall,
    retry = false,
  ): Promise<WorkspaceDocument> {
    if (context.mode !== 'cloud') {
      throw new DomainError(context.mode === 'setup' ? 'cloud_profile_required' : 'cloud_readonly');
    }
    const key = workspaceContextKey(context);
    const storedText = await readPendingText(workerCall, key);
    if (storedText !== null && !retry) throw new DomainError('cloud_pending');
    if (operation.type === 'command' && !retry) {
      // Checked against the mirror first: a change that cannot apply is neither kept nor sent.
      await workerCall({
        type: 'cloud-validate',
        key,
        revision: expectedRevision,
        command: operation.command,
      });
    }
    let change: PendingCloudOperation;
    if (retry && storedText !== null) {
      const stored = readPendingOperation(storedText);
      if (!stored) throw new DomainError('storage_unavailable');
      change = stored;
    } else {
      change = {
        orgId: context.orgId,
        requestId: crypto.randomUUID(),
        expectedRevision,
        operation,
      };
    }
    if (change.orgId !== context.orgId) throw new DomainError('cloud_readonly');
    try {
      await workerCall({ type: 'pending-write', key, json: JSON.stringify(change) });
    } catch (error) {
      if (isDomainError(error) && error.code === 'cloud_pending') throw toWorkspaceError(error);
      // Not kept: the change is still sent, it only cannot be retried after a page reload.
    }
    try {
      const reply = await sendChange(change);
      await clearPending(workerCall, key, change.requestId);
      if (!sameWorkspaceOwner(getWorkspaceContext(), context)) {
        // Another user or organisation took over the page meanwhile; its mirror is not ours.
        throw new DomainError('storage_conflict');
      }
      markPending(context, false);
      if ('snapshot' in reply) {
        return await workerCall({
          type: 'cloud-load',
          key,
          rows: reply.snapshot.records,
          revision: reply.snapshot.revision,
          updatedAt: reply.snapshot.updatedAt,
        });
      }
      return await workerCall({
        type: 'cloud-patch',
        key,
        revision: reply.revision,
        updatedAt: reply.updatedAt,
        changes: reply.changes,
      });
    } catch (error) {
      const failure = toWorkspaceError(error);
      // The backend's refusal is final except for a lost answer or a stale revision; then the
      // change stays for the user to send again or drop.
      if (failure.code !== 'cloud_unavailable' && failure.code !== 'storage_conflict') {
        await clearPending(workerCall, key, change.requestId);
      }
      if (sameWorkspaceOwner(getWorkspaceContext(), context)) {
        try {
          markPending(context, (await workerCall({ type: 'pending-read', key })) !== null);
        } catch {
          // Unknown: the flag keeps its value until the next load.
        }
      }
      throw failure;
    }
  }

  return {
    preferredOrganization,
    selectWorkspaceOrganization,
    resolveWorkspace,
    loadCloudWorkspace,
    mutateCloudWorkspace,
  };
}

const pageCloudWorkspace = createCloudWorkspace({ client: backendClient });

export const {
  preferredOrganization,
  selectWorkspaceOrganization,
  resolveWorkspace,
  loadCloudWorkspace,
  mutateCloudWorkspace,
} = pageCloudWorkspace;
