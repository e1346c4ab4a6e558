/**
 * The page's side of the workspace store. The page never opens the page database itself: every
 * operation is one or more messages to the workspace worker (`workerCall`, worker-call.ts), and
 * the cloud workspace of an organisation goes through workspace.ts.
 */
import { DomainError, type WorkspaceCommand, type WorkspaceDocument } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { demoWorkspaceOperations } from './demo-workspace';
import type { WorkerCall } from './protocol';
import { workerCall } from './worker-call';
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

export { createWorkerCall, workerCall, type WorkspaceWorkerPort } from './worker-call';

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
    return demoWorkspaceOperations(send).readDemoWorkspace();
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

  const { loadDemoWorkspace, resetDemoWorkspace } = demoWorkspaceOperations(send);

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
