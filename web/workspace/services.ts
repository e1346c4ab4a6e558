/**
 * The store operations the workspace application uses. The page's own client is the default; a
 * test provides a client over its own page database and backend.
 */
import { createContext, useContext } from 'react';
import { pageWorkspaceClient, type WorkspaceClient } from './data';

export const WorkspaceClientContext = createContext<WorkspaceClient>(pageWorkspaceClient);

export function useWorkspaceClient(): WorkspaceClient {
  return useContext(WorkspaceClientContext);
}
