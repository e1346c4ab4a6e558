import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  acceptableBackupFile,
  backupFileName,
  DOWNLOAD_URL_LIFETIME_MS,
  downloadJson,
  MAX_BACKUP_FILE_BYTES,
} from './backup-file';
import { captureDownloads } from './test-harness';

afterEach(() => {
  vi.useRealTimers();
});

describe('backup files', () => {
  it.each([
    ['a UTC evening that is already the next day further east', '2026-01-31T23:30:00Z'],
    ['a morning east of UTC that is still the day before there', '2026-02-01T00:30:00+02:00'],
  ])('names a backup by the UTC date: %s', (_case, instant) => {
    expect(backupFileName(new Date(instant))).toBe('lornavi-2026-01-31.json');
  });

  it.each([
    { name: 'backup.JSON', size: MAX_BACKUP_FILE_BYTES, accepted: true },
    { name: 'backup.json', size: 0, accepted: true },
    { name: 'backup.json', size: MAX_BACKUP_FILE_BYTES + 1, accepted: false },
    { name: 'backup.txt', size: 10, accepted: false },
    { name: 'backup.json.txt', size: 10, accepted: false },
    { name: 'json', size: 10, accepted: false },
  ])('$name of $size bytes accepted: $accepted', ({ name, size, accepted }) => {
    expect(acceptableBackupFile({ name, size })).toBe(accepted);
  });

  it('downloads through a temporary link and revokes its URL a second later', async () => {
    vi.useFakeTimers();
    const capture = captureDownloads();
    try {
      downloadJson('lornavi-2026-01-31.json', '{"revision":4}');
      expect(capture.downloads.map((download) => download.name)).toEqual([
        'lornavi-2026-01-31.json',
      ]);
      const blob = capture.downloads[0]!.blob!;
      expect(blob.type).toBe('application/json');
      expect(await blob.text()).toBe('{"revision":4}');
      expect(document.querySelector('a[download]')).toBeNull();
      vi.advanceTimersByTime(DOWNLOAD_URL_LIFETIME_MS - 1);
      expect(capture.revoked).toEqual([]);
      vi.advanceTimersByTime(1);
      expect(capture.revoked).toEqual(['blob:download-1']);
    } finally {
      capture.restore();
    }
  });
});
