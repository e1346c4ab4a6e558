/**
 * The page's one channel to the workspace worker: each operation is a message with an id and a
 * reply within 30 s. One worker per page, started on the first call; a worker that stops
 * answering is replaced, and everything that waited on it fails with `storage_unavailable`.
 * Nothing here knows the backend, so a page that only works on the demo document can load this
 * without the cloud workspace's code.
 */
import { DomainError, isErrorCode } from '../../domain';
import {
  WORKER_CALL_TIMEOUT_MS,
  type WorkerCall,
  type WorkspaceWorkerMessage,
  type WorkspaceWorkerReply,
} from './protocol';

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
