/** Saving what a page holds as a file through a temporary object address. */

/** How long the object address of a download stays valid after the click. */
export const DOWNLOAD_URL_LIFETIME_MS = 1_000;

/**
 * Starts the download of `blob` as `name` through a hidden link. The browser takes the file from
 * the click (the desktop shell writes it to the download folder); the address is released a moment
 * later. A failure to build or start the download is thrown to the caller.
 */
export function downloadBlob(name: string, blob: Blob): void {
  const url = URL.createObjectURL(blob);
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
