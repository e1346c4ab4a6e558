/**
 * The store operations the workspace application uses. The page's own client is the default; a
 * test provides a client over its own page database and backend.
 */
import { createContext, useContext } from 'react';
import {
  clearPendingWorkspaceSave,
  commitWorkspace,
  exportWorkspace,
  loadDemoWorkspace,
  pendingWorkspaceSave,
  readWorkspace,
  resetDemoWorkspace,
  restoreBackup,
  retryWorkspaceSave,
  transferLocalWorkspace,
  validateBackup,
  type WorkspaceClient,
} from '../shell/workspace';

const pageClient: WorkspaceClient = {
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

export const WorkspaceClientContext = createContext<WorkspaceClient>(pageClient);

export function useWorkspaceClient(): WorkspaceClient {
  return useContext(WorkspaceClientContext);
}
