/**
 * Test helpers of the workspace pages: the real workspace store, run in-process by the worker's
 * own handler over an in-memory page database, and the properties a page receives. Only tests
 * import this module.
 */
import { IDBFactory } from 'fake-indexeddb';
import { vi } from 'vitest';
import {
  DomainError,
  type DomainErrorCode,
  type WorkspaceCommand,
  type WorkspaceDocument,
} from '../domain';
import { createWorkspaceHandler } from './data/worker-handler';
import type { WorkspacePageProps } from './page-props';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';

export interface TestStore {
  /** The document after the last successful write. */
  readonly document: WorkspaceDocument;
  /** Writes one command at the current revision; a refusal throws its `DomainError`. */
  commit(command: WorkspaceCommand): Promise<WorkspaceDocument>;
}

/** A fresh, empty workspace store of its own; `now` is its clock for the records it stamps. */
export async function openTestStore(now?: () => Date): Promise<TestStore> {
  const handler = createWorkspaceHandler(new IDBFactory(), now);
  let lastId = 0;
  const send = async (message: Record<string, unknown>): Promise<WorkspaceDocument> => {
    lastId += 1;
    // Messages cross to the worker as structured clones.
    const reply = await handler.handle(structuredClone({ ...message, id: lastId }));
    if (!reply.ok) throw new DomainError(reply.code);
    return reply.result as WorkspaceDocument;
  };
  let document = await send({ type: 'read' });
  return {
    get document() {
      return document;
    },
    async commit(command) {
      document = await send({ type: 'commit', command, revision: document.revision });
      return document;
    },
  };
}

/** The code a failing promise ends with. */
export async function refusal(promise: Promise<unknown>): Promise<DomainErrorCode> {
  const failure: unknown = await promise.then(
    () => new Error('expected a refusal'),
    (error: unknown) => error,
  );
  if (!(failure instanceof DomainError)) throw failure;
  return failure.code;
}

/** Page properties in English over `document`, with spies for the editor and the writes. */
export function pageProps(
  document: WorkspaceDocument,
  changes: Partial<WorkspacePageProps> = {},
): WorkspacePageProps {
  return {
    document,
    t: WORKSPACE_TEXTS.en,
    language: 'en',
    busy: false,
    openEditor: vi.fn(),
    commitChange: vi.fn(async () => true),
    ...changes,
  };
}
