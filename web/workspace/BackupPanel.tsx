import { Download, Upload } from 'lucide-react';
import type { WorkspaceDocument } from '../domain';
import { formatDateTime } from '../domain';
import type { UiLanguage } from '../i18n/language';
import { useWorkspaceFrame } from './frame-context';
import type { WorkspaceTexts } from '../i18n/workspace-texts';

export interface BackupPanelProps {
  document: WorkspaceDocument;
  t: WorkspaceTexts;
  language: UiLanguage;
  busy: boolean;
}

/** Download and import of a backup, with the time of the last save; the company page shows it. */
export function BackupPanel({ document, t, language, busy }: BackupPanelProps) {
  const { downloadBackup, chooseBackupFile } = useWorkspaceFrame();
  return (
    <section className="backup-panel" aria-labelledby="backup-title">
      <Download aria-hidden="true" size={22} />
      <h2 id="backup-title">{t.backup}</h2>
      <p>{t.backupText}</p>
      <div className="backup-actions">
        <button type="button" className="button" disabled={busy} onClick={downloadBackup}>
          <Download aria-hidden="true" size={16} /> {t.export}
        </button>
        <button type="button" className="button" disabled={busy} onClick={chooseBackupFile}>
          <Upload aria-hidden="true" size={16} /> {t.import}
        </button>
      </div>
      <p className="backup-saved">
        {t.lastSaved}: {formatDateTime(document.updatedAt, language)}
      </p>
    </section>
  );
}
