/**
 * The demo document of a visitor, on its own: read it, fill it with the demonstration data set,
 * empty it again. These go to the worker alone and never resolve a cloud workspace, so a page
 * that offers the demonstration (the landing page) never asks the backend who is signed in.
 */
import type { WorkspaceDocument } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import type { WorkerCall } from './protocol';
import { workerCall } from './worker-call';

/** The demo document is kept apart from an older local document on the same device. */
const SEPARATE_DEMO = true;

export interface DemoWorkspaceOperations {
  readDemoWorkspace(): Promise<WorkspaceDocument>;
  loadDemoWorkspace(language: UiLanguage, revision: number): Promise<WorkspaceDocument>;
  resetDemoWorkspace(revision: number): Promise<WorkspaceDocument>;
}

export function demoWorkspaceOperations(send: WorkerCall): DemoWorkspaceOperations {
  return {
    readDemoWorkspace: () => send({ type: 'read-demo' }),
    loadDemoWorkspace: (language, revision) =>
      send({ type: 'demo', language, revision, separate: SEPARATE_DEMO }),
    resetDemoWorkspace: (revision) =>
      send({ type: 'demo-reset', revision, separate: SEPARATE_DEMO }),
  };
}

/** The page's demo operations, over its one worker. */
export const pageDemoWorkspace: DemoWorkspaceOperations = demoWorkspaceOperations(workerCall);
