/**
 * What the frame offers to parts that the pages place themselves (the demo start section on the
 * overview, the backup panel on the company page): the workspace mode and the frame's demo and
 * backup operations, which run under the frame's busy state and in-flight guard.
 */
import { createContext, useContext } from 'react';
import type { WorkspaceMode } from './data';

export interface WorkspaceFrameActions {
  mode: WorkspaceMode;
  /** Loads the demonstration data set into the empty workspace of this browser. */
  startDemo: () => void;
  /** Downloads the workspace as a backup file. */
  downloadBackup: () => void;
  /** Opens the file chooser of the backup import. */
  chooseBackupFile: () => void;
}

const noAction = () => undefined;

export const WorkspaceFrameContext = createContext<WorkspaceFrameActions>({
  mode: 'local',
  startDemo: noAction,
  downloadBackup: noAction,
  chooseBackupFile: noAction,
});

export function useWorkspaceFrame(): WorkspaceFrameActions {
  return useContext(WorkspaceFrameContext);
}
