// The messages between the page's workspace client and its worker, and the records of a cloud
// workspace. Both sides import these shapes; the worker checks every field it reads anyway, since
// a message is only as trustworthy as the code that posted it.
import type { DomainErrorCode } from '../../domain/errors';
import type { WorkspaceCommand, WorkspaceDocument } from '../../domain/workspace';
import type { UiLanguage } from '../../i18n/language';

/** Name of the page's database, its version and its one object store. */
export const WORKSPACE_DATABASE = 'lornav-local-workspace-v1';
export const WORKSPACE_DATABASE_VERSION = 1;
export const WORKSPACE_STORE = 'workspace';

/** Keys of the object store. */
export const CURRENT_KEY = 'current';
export const DEMO_KEY = 'demo';
export const PENDING_KEY_PREFIX = 'cloud-pending:';

/** A worker call that has had no reply for this long resets the worker. */
export const WORKER_CALL_TIMEOUT_MS = 30_000;

export const CLOUD_RECORD_KINDS = [
  'company',
  'vehicle',
  'driver',
  'trip',
  'listing',
  'offer',
  'agreement',
] as const;
export type CloudRecordKind = (typeof CLOUD_RECORD_KINDS)[number];

/**
 * One record of a cloud workspace: the company (id `company`, position 0) or one entry of a list
 * at its index. In a change, `data` null deletes the record.
 */
export interface CloudRecord {
  kind: CloudRecordKind;
  id: string;
  position: number;
  data: unknown;
}

/** What `lq_workspace_read` answers, and the snapshot form of the edge function's answer. */
export interface CloudSnapshot {
  records: CloudRecord[];
  revision: number;
  updatedAt: string;
}

/** The operation of a pending cloud change. */
export type CloudOperation =
  | { type: 'command'; command: WorkspaceCommand }
  | { type: 'restore'; json: string; onlyIfEmpty?: boolean };

/** The one change of a user and organisation that waits for the backend's answer. */
export interface PendingCloudOperation {
  orgId: string;
  requestId: string;
  expectedRevision: number;
  operation: CloudOperation;
}

/** The edge function's success answer: the whole workspace, or the records that changed. */
export type CloudWorkspaceReply =
  { snapshot: CloudSnapshot } | { revision: number; updatedAt: string; changes: CloudRecord[] };

/** The request of each message type, without the id that `workerCall` adds. */
export type WorkspaceWorkerMessage =
  | { type: 'read' }
  | { type: 'read-demo' }
  | { type: 'export' }
  | { type: 'export-demo' }
  | { type: 'commit'; command: WorkspaceCommand; revision: number }
  | { type: 'commit-demo'; command: WorkspaceCommand; revision: number }
  | { type: 'demo'; language: UiLanguage; revision: number; separate: boolean }
  | { type: 'demo-reset'; revision: number; separate: boolean }
  | { type: 'validate-backup'; json: string }
  | { type: 'restore'; json: string; revision: number }
  | { type: 'pending-read'; key: string }
  | { type: 'pending-write'; key: string; json: string }
  // The change to clear is named by its `requestId`: a message's own `id` is the worker call's.
  | { type: 'pending-clear'; key: string; requestId: string }
  | { type: 'cloud-clear' }
  | { type: 'cloud-load'; key: string; rows: CloudRecord[]; revision: number; updatedAt: string }
  | { type: 'cloud-validate'; key: string; revision: number; command: WorkspaceCommand }
  | {
      type: 'cloud-patch';
      key: string;
      revision: number;
      updatedAt: string;
      changes: CloudRecord[];
    }
  | { type: 'cloud-export'; key: string };

export type WorkspaceWorkerMessageType = WorkspaceWorkerMessage['type'];

/** What each message type answers when it succeeds. */
export interface WorkspaceWorkerResults {
  read: WorkspaceDocument;
  'read-demo': WorkspaceDocument;
  export: string;
  'export-demo': string;
  commit: WorkspaceDocument;
  'commit-demo': WorkspaceDocument;
  demo: WorkspaceDocument;
  'demo-reset': WorkspaceDocument;
  'validate-backup': null;
  restore: WorkspaceDocument;
  'pending-read': string | null;
  'pending-write': string;
  'pending-clear': string | null;
  'cloud-clear': null;
  'cloud-load': WorkspaceDocument;
  'cloud-validate': null;
  'cloud-patch': WorkspaceDocument;
  'cloud-export': string;
}

export type WorkspaceWorkerRequest = WorkspaceWorkerMessage & { id: number };

export type WorkspaceWorkerReply =
  { id: number; ok: true; result: unknown } | { id: number; ok: false; code: DomainErrorCode };

/** Sends one message to the worker and resolves with its result (see `workspace-client`). */
export type WorkerCall = <M extends WorkspaceWorkerMessage>(
  message: M,
) => Promise<WorkspaceWorkerResults[M['type']]>;

/** The key of a user's organisation: pending changes and the cloud mirror are kept under it. */
export function contextKeyOf(userId: string, orgId: string): string {
  return `${userId}:${orgId}`;
}
