/**
 * Tools of a cloud workspace above the page: reload from the database, the one unsent change
 * (retry, or download it and drop it), and moving this browser's own data into an empty company
 * workspace.
 */
import { CloudUpload, RefreshCw } from 'lucide-react';
import type { WorkspaceTexts } from '../i18n/workspace-texts';

export interface CloudToolsProps {
  t: WorkspaceTexts;
  busy: boolean;
  pending: boolean;
  /** The owner's workspace has no company yet: this browser's data may be moved into it. */
  offerTransfer: boolean;
  onRefresh: () => void;
  onRetry: () => void;
  onDiscard: () => void;
  onTransfer: () => void;
}

export function CloudTools({
  t,
  busy,
  pending,
  offerTransfer,
  onRefresh,
  onRetry,
  onDiscard,
  onTransfer,
}: CloudToolsProps) {
  return (
    <div className="cloud-tools">
      <button type="button" className="text-button" disabled={busy} onClick={onRefresh}>
        <RefreshCw aria-hidden="true" size={16} /> {t.cloudRefresh}
      </button>
      {pending ? (
        <div className="notice" role="status">
          <p>{t.cloudPending}</p>
          <div className="notice-actions">
            <button type="button" className="button" disabled={busy} onClick={onRetry}>
              {t.cloudRetry}
            </button>
            <button type="button" className="text-button" disabled={busy} onClick={onDiscard}>
              {t.cloudDiscard}
            </button>
          </div>
        </div>
      ) : null}
      {offerTransfer ? (
        <details className="cloud-transfer">
          <summary>{t.cloudTransfer}</summary>
          <p>{t.cloudTransferText}</p>
          <button type="button" className="button" disabled={busy || pending} onClick={onTransfer}>
            <CloudUpload aria-hidden="true" size={16} /> {t.cloudTransfer}
          </button>
        </details>
      ) : null}
    </div>
  );
}
