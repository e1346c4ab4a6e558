/** Saving a text of the local exchange as a file through a temporary object address. */

import { downloadBlob } from '../../shell/ui/download';

export { DOWNLOAD_URL_LIFETIME_MS } from '../../shell/ui/download';

/**
 * Starts the download of `text` as `name`. The address is released a moment later, once the
 * browser has taken the file; a failure to build or start the download is thrown to the caller.
 */
export function downloadText(name: string, text: string): void {
  downloadBlob(name, new Blob([text], { type: 'text/plain;charset=utf-8' }));
}
