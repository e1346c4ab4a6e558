/**
 * The workspace application as its tests run it: the real store in the real worker handler over
 * an in-memory page database, a stand-in backend, and the page's own BroadcastChannel from Node.
 * Only tests import this module.
 */
import { render, screen } from '@testing-library/react';
import { IDBFactory } from 'fake-indexeddb';
import { BroadcastChannel as NodeBroadcastChannel } from 'node:worker_threads';
import { vi } from 'vitest';
import type { WorkspaceDocument } from '../domain';
import { INITIAL_WORKSPACE_CONTEXT, setWorkspaceContext } from './data';
import { documentToRecords } from './data/records';
import { handlerPort } from './data/handler-port';
import { FakeBackend } from './data/test-fakes';
import { createWorkspaceHandler, type WorkspaceHandler } from './data/worker-handler';
import { createCloudWorkspace } from './data/workspace';
import {
  createWorkerCall,
  createWorkspaceClient,
  type WorkspaceClient,
} from './data/workspace-client';
import { WorkspaceClientContext } from './services';
import { WorkspaceApp } from './WorkspaceApp';

export const USER = '00000000-0000-4000-8000-0000000000a1';
export const ORG = '00000000-0000-4000-8000-0000000000b1';
export const CLOUD_KEY = `${USER}:${ORG}`;

/** Who the page belongs to: no backend at all, or the backend's view of the visitor. */
export type Visitor = 'local' | 'guest' | 'setup' | 'owner' | 'dispatcher' | 'driver';

export interface Harness {
  client: WorkspaceClient;
  backend: FakeBackend;
  /** The worker's handler, for arranging the page database behind the page's back. */
  handler: WorkspaceHandler;
  /** Sends one raw message to the worker's handler. */
  worker: (message: Record<string, unknown>) => Promise<unknown>;
}

export function createHarness(visitor: Visitor): Harness {
  setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
  const backend = new FakeBackend();
  if (visitor !== 'guest' && visitor !== 'local') {
    backend.user = { id: USER, email: 'ana@example.test' };
  }
  if (visitor === 'owner' || visitor === 'dispatcher' || visitor === 'driver') {
    backend.members = [{ user_id: USER, org_id: ORG, role: visitor, active: true }];
    backend.organizations = [
      { id: ORG, name: 'Alpha Freight', country: 'RS', account_type: 'carrier' },
    ];
  }
  const handler = createWorkspaceHandler(new IDBFactory());
  const client = createWorkspaceClient({
    workerCall: createWorkerCall(() => handlerPort(handler)),
    cloud: createCloudWorkspace({ client: visitor === 'local' ? null : backend.client() }),
  });
  let id = 0;
  const worker = async (message: Record<string, unknown>) => {
    id += 1;
    const reply = await handler.handle({ ...message, id });
    if (!reply.ok) throw new Error(reply.code);
    return reply.result;
  };
  return { client, backend, handler, worker };
}

/** The records of a document as the backend keeps and answers them. */
export function recordsOf(document: WorkspaceDocument) {
  return documentToRecords(document);
}

export function renderApp(client: WorkspaceClient) {
  return render(
    <WorkspaceClientContext.Provider value={client}>
      <WorkspaceApp />
    </WorkspaceClientContext.Provider>,
  );
}

/** Puts the page at `hash` as a navigation would. */
export function visit(hash: string) {
  window.history.replaceState(null, '', `/${hash}`);
}

/** The page's BroadcastChannel, which jsdom does not provide, from Node. */
export function installTabChannel() {
  vi.stubGlobal('BroadcastChannel', NodeBroadcastChannel);
}

/** The main navigation once the frame shows. */
export async function findNavigation() {
  return screen.findByRole('navigation', { name: /navigation|navigacija/i });
}

/**
 * Object URLs, which jsdom does not make, recorded instead; and the downloads that a link click
 * would start. Undone by `vi.restoreAllMocks` and `restore`.
 */
export function captureDownloads() {
  const created = new Map<string, Blob>();
  const revoked: string[] = [];
  const downloads: Array<{ name: string; blob: Blob | undefined }> = [];
  const original = { createObjectURL: URL.createObjectURL, revokeObjectURL: URL.revokeObjectURL };
  URL.createObjectURL = (blob: Blob | MediaSource) => {
    const url = `blob:download-${created.size + 1}`;
    created.set(url, blob as Blob);
    return url;
  };
  URL.revokeObjectURL = (url: string) => void revoked.push(url);
  vi.spyOn(HTMLAnchorElement.prototype, 'click').mockImplementation(function (
    this: HTMLAnchorElement,
  ) {
    downloads.push({ name: this.download, blob: created.get(this.href) });
  });
  return {
    downloads,
    revoked,
    restore() {
      URL.createObjectURL = original.createObjectURL;
      // jsdom has no revokeObjectURL of its own; a revoke timer the page left running may still
      // fire after the test, so a harmless one stays in its place.
      URL.revokeObjectURL = original.revokeObjectURL ?? (() => undefined);
    },
  };
}
