/**
 * Files of the workspace: the backup's name, the check an imported file must pass before it is
 * read, and saving a text as a download.
 */

/** Largest backup file that is read at all. */
export const MAX_BACKUP_FILE_BYTES = 20_000_000;

/** Name under which the unsent cloud change is downloaded. */
export const UNSENT_CHANGE_FILE = 'lornavi-unsent-change.json';

/**
 * The desktop shell saves a page's downloads itself; when it cannot write the file it tells the
 * main window's page with this event ({name, error}). A browser reports failed downloads itself.
 */
export const DOWNLOAD_FAILED_EVENT = 'download://failed';

import { downloadBlob } from '../shell/ui/download';

export { DOWNLOAD_URL_LIFETIME_MS } from '../shell/ui/download';

/** `lornavi-` + the date in UTC (year-month-day) + `.json`. */
export function backupFileName(now: Date = new Date()): string {
  return `lornavi-${now.toISOString().slice(0, 10)}.json`;
}

/**
 * Whether a chosen file may be read as a backup: at most 20,000,000 bytes and a name ending in
 * `.json` in any case. Checked before reading, so a wrong or huge file is never loaded.
 */
export function acceptableBackupFile(file: Pick<File, 'name' | 'size'>): boolean {
  return file.size <= MAX_BACKUP_FILE_BYTES && file.name.toLowerCase().endsWith('.json');
}

/** Downloads `text` as a JSON file named `name` through a temporary link. */
export function downloadJson(name: string, text: string): void {
  downloadBlob(name, new Blob([text], { type: 'application/json' }));
}
