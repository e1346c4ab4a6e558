/**
 * The page's side of the workspace store. The page never opens the page database itself: every
 * operation is one or more messages to the workspace worker (`workerCall`), and the cloud
 * workspace of an organisation goes through workspace.ts. One worker per page, started on the
 * first call; a worker that stops answering is replaced, and everything that waited on it fails
 * with `storage_unavailable`.
 */
import {
  DomainError,
  isErrorCode,
  type WorkspaceCommand,
  type WorkspaceDocument,
} from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import {
  WORKER_CALL_TIMEOUT_MS,
  type WorkerCall,
  type WorkspaceWorkerMessage,
  type WorkspaceWorkerReply,
} from './protocol';
import {
  loadCloudWorkspace,
  mutateCloudWorkspace,
  readPendingOperation,
  resolveWorkspace,
  type CloudWorkspace,
} from './workspace';
import {
  getWorkspaceContext,
  sameWorkspaceOwner,
  setWorkspaceContext,
  workspaceContextKey,
  type WorkspaceContext,
} from './workspace-context';

/** What `workerCall` needs of a worker; the page's `Worker` is one. */
export interface WorkspaceWorkerPort {
  postMessage(message: unknown): void;
  terminate(): void;
  addEventListener(
    type: 'message' | 'error' | 'messageerror',
    listener: (event: Event) => void,
  ): void;
}

interface WaitingCall {
  resolve: (result: unknown) => void;
  reject: (error: DomainError) => void;
  timer: ReturnType<typeof setTimeout>;
}

/** A reply read from a worker message, or null when the message is not a reply. */
function readReply(data: unknown): WorkspaceWorkerReply | null {
  if (typeof data !== 'object' || data === null) return null;
  const { id, ok, result, code } = data as Record<string, unknown>;
  if (typeof id !== 'number' || !Number.isSafeInteger(id) || id < 1) return null;
  if (ok === true) return { id, ok, result };
  if (ok === false) return { id, ok, code: isErrorCode(code) ? code : 'storage_unavailable' };
  return null;
}

/**
 * A `workerCall` over workers made by `createWorker`. Each call gets the next id and 30 s for its
 * reply. A call that runs out of time, an error of the worker or a message that is not a reply
 * ends the worker and fails every waiting call with `storage_unavailable`; the next call starts a
 * new worker. Messages and errors of a worker that was already replaced are ignored.
 */
export function createWorkerCall(createWorker: () => WorkspaceWorkerPort): WorkerCall {
  let worker: WorkspaceWorkerPort | null = null;
  let lastId = 0;
  const waiting = new Map<number, WaitingCall>();

  function reset(): void {
    const stale = worker;
    worker = null;
    try {
      stale?.terminate();
    } catch {
      // Already gone.
    }
    const calls = [...waiting.values()];
    waiting.clear();
    for (const call of calls) {
      clearTimeout(call.timer);
      call.reject(new DomainError('storage_unavailable'));
    }
  }

  function receive(source: WorkspaceWorkerPort, event: Event): void {
    if (worker !== source) return;
    const reply = readReply((event as MessageEvent).data);
    if (!reply) {
      reset();
      return;
    }
    const call = waiting.get(reply.id);
    if (!call) return;
    waiting.delete(reply.id);
    clearTimeout(call.timer);
    if (reply.ok) call.resolve(reply.result);
    else call.reject(new DomainError(reply.code));
  }

  function start(): WorkspaceWorkerPort {
    const created = createWorker();
    const fail = () => {
      if (worker === created) reset();
    };
    created.addEventListener('message', (event) => receive(created, event));
    created.addEventListener('error', fail);
    created.addEventListener('messageerror', fail);
    return created;
  }

  function call(message: WorkspaceWorkerMessage): Promise<unknown> {
    return new Promise((resolve, reject) => {
      lastId += 1;
      const id = lastId;
      try {
        worker ??= start();
        const timer = setTimeout(reset, WORKER_CALL_TIMEOUT_MS);
        waiting.set(id, { resolve, reject, timer });
        worker.postMessage({ ...message, id });
      } catch {
        reset();
        reject(new DomainError('storage_unavailable'));
      }
    });
  }

  return call as WorkerCall;
}

function startWorkspaceWorker(): Worker {
  return new Worker(new URL('./workspace.worker.ts', import.meta.url), { type: 'module' });
}

/** The page's one worker call; also handed to the cloud operations of workspace.ts. */
export const workerCall: WorkerCall = createWorkerCall(startWorkspaceWorker);

/** The demo document is kept apart from an older local document on the same device. */
const SEPARATE_DEMO = true;

/** Registration number that marks the demo company; it is never sent to the cloud. */
const DEMO_REGISTRATION = 'DEMO-ONLY';

export interface WorkspaceClientDeps {
  workerCall: WorkerCall;
  cloud: Pick<CloudWorkspace, 'resolveWorkspace' | 'loadCloudWorkspace' | 'mutateCloudWorkspace'>;
}

export interface WorkspaceClient {
  readWorkspace(): Promise<WorkspaceDocument>;
  commitWorkspace(
    command: WorkspaceCommand,
    revision: number,
    contextKey?: string,
  ): Promise<WorkspaceDocument>;
  exportWorkspace(): Promise<string>;
  loadDemoWorkspace(language: UiLanguage, revision: number): Promise<WorkspaceDocument>;
  resetDemoWorkspace(revision: number): Promise<WorkspaceDocument>;
  validateBackup(json: string): Promise<void>;
  restoreBackup(json: string, revision: number, contextKey?: string): Promise<WorkspaceDocument>;
  transferLocalWorkspace(revision: number): Promise<WorkspaceDocument>;
  pendingWorkspaceSave(): Promise<string | null>;
  retryWorkspaceSave(): Promise<WorkspaceDocument>;
  clearPendingWorkspaceSave(requestId?: string): Promise<void>;
}

/** The workspace operations of the pages over one worker call and one cloud workspace. */
export function createWorkspaceClient(deps: WorkspaceClientDeps): WorkspaceClient {
  const { workerCall: send, cloud } = deps;

  /** A write made for another user or organisation than the one the page now acts for. */
  function checkContextKey(context: WorkspaceContext | null, contextKey?: string): void {
    if (contextKey !== undefined && contextKey !== workspaceContextKey(context)) {
      throw new DomainError('storage_conflict');
    }
  }

  async function readWorkspace(): Promise<WorkspaceDocument> {
    const context = await cloud.resolveWorkspace();
    if (context) return cloud.loadCloudWorkspace(context, send);
    await send({ type: 'cloud-clear' });
    return send({ type: 'read-demo' });
  }

  async function commitWorkspace(
    command: WorkspaceCommand,
    revision: number,
    contextKey?: string,
  ): Promise<WorkspaceDocument> {
    const context = await cloud.resolveWorkspace(true);
    checkContextKey(context, contextKey);
    if (context) {
      return cloud.mutateCloudWorkspace(context, { type: 'command', command }, revision, send);
    }
    return send({ type: 'commit-demo', command, revision });
  }

  async function exportWorkspace(): Promise<string> {
    const context = await cloud.resolveWorkspace();
    if (!context) return send({ type: 'export-demo' });
    await cloud.loadCloudWorkspace(context, send);
    return send({ type: 'cloud-export', key: workspaceContextKey(context) });
  }

  function loadDemoWorkspace(language: UiLanguage, revision: number): Promise<WorkspaceDocument> {
    return send({ type: 'demo', language, revision, separate: SEPARATE_DEMO });
  }

  function resetDemoWorkspace(revision: number): Promise<WorkspaceDocument> {
    return send({ type: 'demo-reset', revision, separate: SEPARATE_DEMO });
  }

  async function validateBackup(json: string): Promise<void> {
    await send({ type: 'validate-backup', json });
  }

  async function restoreBackup(
    json: string,
    revision: number,
    contextKey?: string,
  ): Promise<WorkspaceDocument> {
    const context = await cloud.resolveWorkspace();
    // A backup is restored only into a cloud workspace.
    if (!context) throw new DomainError('cloud_profile_required');
    checkContextKey(context, contextKey);
    return cloud.mutateCloudWorkspace(context, { type: 'restore', json }, revision, send);
  }

  async function transferLocalWorkspace(revision: number): Promise<WorkspaceDocument> {
    const local = await send({ type: 'read' });
    if (!local.company || local.company.registrationNumber === DEMO_REGISTRATION) {
      throw new DomainError('invalid_backup');
    }
    const context = await cloud.resolveWorkspace();
    if (!context) throw new DomainError('cloud_profile_required');
    const json = await send({ type: 'export' });
    return cloud.mutateCloudWorkspace(
      context,
      { type: 'restore', json, onlyIfEmpty: true },
      revision,
      send,
    );
  }

  async function pendingWorkspaceSave(): Promise<string | null> {
    const context = await cloud.resolveWorkspace();
    if (!context) return null;
    return send({ type: 'pending-read', key: workspaceContextKey(context) });
  }

  async function retryWorkspaceSave(): Promise<WorkspaceDocument> {
    const context = await cloud.resolveWorkspace();
    if (!context) throw new DomainError('cloud_profile_required');
    const stored = await send({ type: 'pending-read', key: workspaceContextKey(context) });
    if (stored === null) return readWorkspace();
    const change = readPendingOperation(stored);
    if (!change) throw new DomainError('storage_unavailable');
    return cloud.mutateCloudWorkspace(
      context,
      change.operation,
      change.expectedRevision,
      send,
      true,
    );
  }

  /**
   * Drops the pending change. With `requestId`, only the change of that id goes: another tab may
   * have sent the one the user looked at and stored a newer change meanwhile, which stays.
   */
  async function clearPendingWorkspaceSave(requestId?: string): Promise<void> {
    const context = await cloud.resolveWorkspace();
    if (!context) return;
    const key = workspaceContextKey(context);
    let id = requestId;
    if (id === undefined) {
      const stored = await send({ type: 'pending-read', key });
      if (stored === null) return;
      const change = readPendingOperation(stored);
      if (!change) throw new DomainError('storage_unavailable');
      id = change.requestId;
    }
    const remaining = await send({ type: 'pending-clear', key, requestId: id });
    const current = getWorkspaceContext();
    if (sameWorkspaceOwner(current, context)) {
      setWorkspaceContext({ ...current, pending: remaining !== null });
    }
  }

  return {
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
  };
}

/** The page's own workspace client, over its module worker and the backend. */
export const pageWorkspaceClient = createWorkspaceClient({
  workerCall,
  cloud: { resolveWorkspace, loadCloudWorkspace, mutateCloudWorkspace },
});

export const {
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
} = pageWorkspaceClient;
