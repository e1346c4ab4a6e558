/** Saving a text of the local exchange as a file through a temporary object address. */

/** How long the object address of a download stays valid after the click. */
export const DOWNLOAD_URL_LIFETIME_MS = 1_000;

/**
 * Starts the download of `text` as `name`. The address is released a moment later, once the
 * browser has taken the file; a failure to build or start the download is thrown to the caller.
 */
export function downloadText(name: string, text: string): void {
  const url = URL.createObjectURL(new Blob([text], { type: 'text/plain;charset=utf-8' }));
  const link = document.createElement('a');
  link.href = url;
  link.download = name;
  link.rel = 'noopener';
  link.style.display = 'none';
  document.body.append(link);
  try {
    link.click();
  } finally {
    link.remove();
    setTimeout(() => URL.revokeObjectURL(url), DOWNLOAD_URL_LIFETIME_MS);
  }
}
