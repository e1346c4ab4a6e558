/**
 * A worker port whose worker is the real workspace handler, run in the same thread: what a test
 * or a stand-in page uses in place of the module worker. Messages cross as structured clones, as
 * they do between a page and its worker. Only tests and test pages import this module.
 */
import type { WorkspaceHandler } from './worker-handler';
import type { WorkspaceWorkerPort } from './workspace-client';

export function handlerPort(handler: WorkspaceHandler): WorkspaceWorkerPort {
  const listeners: Array<(event: Event) => void> = [];
  return {
    postMessage(message) {
      void handler.handle(structuredClone(message)).then((reply) => {
        const event = new MessageEvent('message', { data: structuredClone(reply) });
        for (const listener of listeners) listener(event);
      });
    },
    terminate() {},
    addEventListener(type, listener) {
      if (type === 'message') listeners.push(listener);
    },
  };
}
