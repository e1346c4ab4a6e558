/**
 * The workspace worker: a module worker that owns the page database. It answers each message of
 * the page's workspace client with a reply under the same id (see `worker-handler`).
 */
import type { WorkspaceWorkerReply } from './protocol';
import { createWorkspaceHandler } from './worker-handler';

/** The part of the worker's global scope it uses (the page's type library describes a window). */
interface WorkspaceWorkerScope {
  readonly indexedDB: IDBFactory;
  onmessage: ((event: MessageEvent<unknown>) => void) | null;
  postMessage(reply: WorkspaceWorkerReply): void;
}

const scope = globalThis as unknown as WorkspaceWorkerScope;
const handler = createWorkspaceHandler(scope.indexedDB);

scope.onmessage = (event) => {
  void handler.handle(event.data).then((reply) => scope.postMessage(reply));
};
