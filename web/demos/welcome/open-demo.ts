/**
 * The landing page's demonstration button: the demo document is read (and filled with the
 * demonstration data set in the visitor's language when it has no company yet), the browser
 * session remembers that the demonstration is open, and the page moves on. Only the demo
 * document is touched: no workspace of a signed-in user is resolved, so nothing is asked of the
 * backend. A visitor who is signed in would see the cloud workspace at the local exchange, so
 * the showcase opens for them instead.
 */
import type { UiLanguage } from '../../i18n/language';
import { AUTH_STORAGE_KEY } from '../../shell/config';
import { DEMO_OPEN_KEY } from '../../shell/app/routes';
import type { DemoWorkspaceOperations } from '../../workspace/data/demo-workspace';

export interface DemoOpening {
  /** Loads the demo document's operations (on demand in the page). */
  workspace: () => Promise<DemoWorkspaceOperations>;
  localStorage: () => Storage;
  sessionStorage: () => Storage;
  /** Sets the location's hash (without the `#`). */
  setHash: (hash: string) => void;
}

export const pageDemoOpening: DemoOpening = {
  workspace: () =>
    import('../../workspace/data/demo-workspace').then((module) => module.pageDemoWorkspace),
  localStorage: () => window.localStorage,
  sessionStorage: () => window.sessionStorage,
  setHash: (hash) => {
    window.location.hash = hash;
  },
};

function hasStoredSession(storage: () => Storage): boolean {
  try {
    return storage().getItem(AUTH_STORAGE_KEY) !== null;
  } catch {
    return false;
  }
}

/**
 * Prepares the demonstration and stores the marker; resolves with the hash to open. Any failure
 * rejects before the marker is stored, so a failed attempt leaves the gate as it was.
 */
export async function prepareDemonstration(
  language: UiLanguage,
  opening: DemoOpening,
): Promise<string> {
  const workspace = await opening.workspace();
  const document = await workspace.readDemoWorkspace();
  if (!document.company) await workspace.loadDemoWorkspace(language, document.revision);
  opening.sessionStorage().setItem(DEMO_OPEN_KEY, '1');
  return hasStoredSession(opening.localStorage) ? '/showcase' : '/market';
}
