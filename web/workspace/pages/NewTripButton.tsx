import { Plus } from 'lucide-react';
import type { WorkspaceDocument } from '../../domain';
import type { OpenEditor } from '../page-props';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { canPlanTrip } from './fleet';

export interface NewTripButtonProps {
  document: WorkspaceDocument;
  t: WorkspaceTexts;
  busy: boolean;
  openEditor: OpenEditor;
}

/** Opens the editor for a new trip; usable only once a trip can be planned. */
export function NewTripButton({ document, t, busy, openEditor }: NewTripButtonProps) {
  return (
    <button
      type="button"
      className="button primary"
      disabled={busy || !canPlanTrip(document)}
      onClick={() => openEditor({ type: 'trip' })}
    >
      <Plus aria-hidden="true" size={18} />
      {t.addTrip}
    </button>
  );
}
