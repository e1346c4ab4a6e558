/**
 * The page's workspace context: whose workspace the pages work on and as whom. One value per
 * page; `resolveWorkspace` (workspace.ts) replaces it, and a change that the pages must react to
 * (another user signed in, another organisation chosen) is announced with a plain window event
 * whose listeners read the value themselves.
 */
import { contextKeyOf } from './protocol';

/**
 * - `local`: nothing resolved yet (the initial value only);
 * - `guest`: no signed-in session, the demo document on this device;
 * - `setup`: signed in without an active membership, nothing to write to yet;
 * - `cloud`: an owner or dispatcher of the organisation, its cloud workspace, writable;
 * - `restricted`: a member with another role, read-only.
 */
export type WorkspaceMode = 'local' | 'guest' | 'setup' | 'cloud' | 'restricted';

export interface WorkspaceContext {
  mode: WorkspaceMode;
  /** The acting organisation ("" without a membership). */
  orgId: string;
  /** The organisation's name. */
  name: string;
  userId: string;
  /** The member's role in the organisation as the backend names it ("" without a membership). */
  role: string;
  /** A cloud change of this user and organisation waits for the backend's answer. */
  pending: boolean;
  /** The organisation's country ("" without a membership). */
  country: string;
  /** The organisation's account type ("" without a membership). */
  accountType: string;
  /** The user's e-mail address ("" when none, and without a membership). */
  email: string;
}

export const WORKSPACE_CONTEXT_EVENT = 'lornav-workspace-context';

export const INITIAL_WORKSPACE_CONTEXT: Readonly<WorkspaceContext> = Object.freeze({
  mode: 'local',
  orgId: '',
  name: '',
  userId: '',
  role: '',
  pending: false,
  country: '',
  accountType: '',
  email: '',
});

let current: Readonly<WorkspaceContext> = INITIAL_WORKSPACE_CONTEXT;

export function getWorkspaceContext(): Readonly<WorkspaceContext> {
  return current;
}

/** Replaces the page's context without telling anyone; the value is copied and frozen. */
export function setWorkspaceContext(context: WorkspaceContext): void {
  current = Object.freeze({ ...context });
}

/** Tells the page's listeners that the context changed; they read it with `getWorkspaceContext`. */
export function announceWorkspaceContext(): void {
  window.dispatchEvent(new Event(WORKSPACE_CONTEXT_EVENT));
}

/**
 * The key that every write of the workspace application carries: user id, `:` and organisation
 * id, or `:` alone without a context. A write made for another key is refused.
 */
export function workspaceContextKey(
  context: Pick<WorkspaceContext, 'userId' | 'orgId'> | null,
): string {
  return context ? contextKeyOf(context.userId, context.orgId) : contextKeyOf('', '');
}

/** Whether two contexts belong to the same user and organisation. */
export function sameWorkspaceOwner(
  a: Pick<WorkspaceContext, 'userId' | 'orgId'>,
  b: Pick<WorkspaceContext, 'userId' | 'orgId'>,
): boolean {
  return a.userId === b.userId && a.orgId === b.orgId;
}
