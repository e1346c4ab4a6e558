import { configure, fireEvent, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';
import { sampleCompany } from '../domain/workspace-fixtures';
import { fakeBridge } from '../shell/desktop/test-bridge';
import type { PendingCloudOperation } from './data';
import { DOWNLOAD_FAILED_EVENT, MAX_BACKUP_FILE_BYTES, UNSENT_CHANGE_FILE } from './backup-file';
import {
  captureDownloads,
  CLOUD_KEY,
  createHarness,
  installTabChannel,
  renderApp,
  visit,
  type Harness,
} from './test-harness';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';

vi.mock('./views', () => import('./test-views'));

// Each case runs the real store, worker handler and page database in this process: on a busy
// machine a write, and a 20 MB backup read, take far longer than the default waits.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const t = WORKSPACE_TEXTS.en;

let capture: ReturnType<typeof captureDownloads>;

beforeEach(() => {
  localStorage.setItem('lornav-language', 'en');
  installTabChannel();
  capture = captureDownloads();
});

afterEach(() => {
  capture.restore();
  vi.useRealTimers();
  vi.unstubAllGlobals();
  visit('');
});

/** A backup of `harness`'s workspace, padded with blanks to `size` bytes when given. */
async function backupFile(harness: Harness, name: string, size?: number): Promise<File> {
  let text = await harness.client.exportWorkspace();
  if (size !== undefined) text = text.padEnd(size, ' ');
  return new File([text], name, { type: 'application/json' });
}

function chooseFile(file: File) {
  const input = screen.getByLabelText<HTMLInputElement>(t.import);
  fireEvent.change(input, { target: { files: [file] } });
  return input;
}

/** The company page of an owner's empty cloud workspace at revision 3. */
async function openCloudCompanyPage(harness = createHarness('owner')) {
  harness.backend.snapshot = { records: [], revision: 3, updatedAt: '2026-03-01T10:00:00Z' };
  visit('#/company');
  renderApp(harness.client);
  await screen.findByText('company page');
  return harness;
}

describe('backup import', () => {
  it.each([
    { name: 'backup.JSON', size: MAX_BACKUP_FILE_BYTES, read: true },
    { name: 'backup.json', size: MAX_BACKUP_FILE_BYTES + 1, read: false },
    { name: 'backup.txt', size: undefined, read: false },
  ])('$name of $size bytes is read: $read', async ({ name, size, read }) => {
    const harness = await openCloudCompanyPage();
    const file = await backupFile(harness, name, size);
    const readText = vi.spyOn(file, 'text');
    const validate = vi.spyOn(harness.client, 'validateBackup');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    const input = chooseFile(file);
    if (read) {
      await waitFor(() => expect(confirm).toHaveBeenCalledWith(t.confirmImportCloud));
      expect(screen.queryByRole('alert')).toBeNull();
    } else {
      expect(await screen.findByRole('alert')).toHaveTextContent(t.invalidFile);
      expect(readText).not.toHaveBeenCalled();
      expect(validate).not.toHaveBeenCalled();
      expect(confirm).not.toHaveBeenCalled();
    }
    expect(input.value).toBe('');
  });

  it('asks again when the same file is chosen after a cancelled confirmation', async () => {
    const harness = await openCloudCompanyPage();
    const file = await backupFile(harness, 'backup.json');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(false);
    chooseFile(file);
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(1));
    await waitFor(() => expect(screen.getByRole('button', { name: t.import })).toBeEnabled());
    chooseFile(file);
    await waitFor(() => expect(confirm).toHaveBeenCalledTimes(2));
    expect(harness.backend.invoked).toEqual([]);
  });

  it('restores a confirmed backup into the cloud workspace and opens the overview', async () => {
    const harness = createHarness('owner');
    harness.backend.answers = [
      {
        data: {
          snapshot: {
            records: [{ kind: 'company', id: 'company', position: 0, data: sampleCompany() }],
            revision: 4,
            updatedAt: '2026-03-01T10:05:00Z',
          },
        },
      },
    ];
    await openCloudCompanyPage(harness);
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    chooseFile(await backupFile(harness, 'backup.json'));
    expect(await screen.findByText('home page')).toBeInTheDocument();
    expect(window.location.hash).toBe('#/home');
    expect(screen.getByRole('status')).toHaveTextContent(t.restored);
    expect(harness.backend.invoked.map((change) => change.operation.type)).toEqual(['restore']);
    expect(harness.backend.invoked[0]!.expectedRevision).toBe(3);
  });

  it.each([
    { case: 'an invalid backup', content: '{"schemaVersion":3', text: t.error_invalid_backup },
    {
      case: 'a newer backup version',
      content: JSON.stringify({ schemaVersion: 99 }),
      text: t.error_unsupported_backup,
    },
  ])('shows $case and leaves the workspace as it was', async ({ content, text }) => {
    const harness = await openCloudCompanyPage();
    const confirm = vi.spyOn(window, 'confirm');
    chooseFile(new File([content], 'backup.json'));
    expect(await screen.findByRole('alert')).toHaveTextContent(text);
    expect(confirm).not.toHaveBeenCalled();
    expect(harness.backend.invoked).toEqual([]);
  });

  it('asks about this browser outside a cloud workspace, where the store refuses a restore', async () => {
    const harness = createHarness('guest');
    await harness.client.loadDemoWorkspace('en', 0);
    visit('#/company');
    renderApp(harness.client);
    await screen.findByText('company page');
    const confirm = vi.spyOn(window, 'confirm').mockReturnValue(true);
    chooseFile(await backupFile(harness, 'backup.json'));
    expect(await screen.findByRole('alert')).toHaveTextContent(t.error_cloud_profile_required);
    expect(confirm).toHaveBeenCalledWith(t.confirmImport);
  });
});

describe('backup download', () => {
  it('names the file by the UTC date and saves the workspace in it', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date('2026-01-31T23:30:00Z'));
    const harness = createHarness('guest');
    const demo = await harness.client.loadDemoWorkspace('en', 0);
    visit('#/company');
    renderApp(harness.client);
    fireEvent.click(await screen.findByRole('button', { name: t.export }));
    await waitFor(() => expect(capture.downloads).toHaveLength(1));
    const [download] = capture.downloads;
    expect(download!.name).toBe('lornavi-2026-01-31.json');
    expect(download!.blob!.type).toBe('application/json');
    expect(JSON.parse(await download!.blob!.text())).toEqual(demo);
  });
});

describe('download the desktop shell could not save', () => {
  it('shows the failure while the app is mounted and stops listening when it unmounts', async () => {
    const shell = fakeBridge();
    shell.install();
    try {
      const harness = createHarness('guest');
      await harness.client.loadDemoWorkspace('en', 0);
      visit('#/company');
      const view = renderApp(harness.client);
      await screen.findByText('company page');
      await waitFor(() => expect(shell.listeners(DOWNLOAD_FAILED_EVENT)).toBe(1));
      expect(screen.queryByRole('alert')).toBeNull();

      shell.emit(DOWNLOAD_FAILED_EVENT, { name: 'lornavi-2026-01-31.json', error: 'No space' });
      expect(await screen.findByRole('alert')).toHaveTextContent(t.downloadFailed);

      view.unmount();
      await waitFor(() => expect(shell.listeners(DOWNLOAD_FAILED_EVENT)).toBe(0));
    } finally {
      shell.remove();
    }
  });
});

describe('cloud tools', () => {
  /** An owner's cloud workspace whose last save got no answer from the database. */
  async function withUnsentChange() {
    const harness = await openCloudCompanyPage();
    harness.backend.answers = ['network'];
    fireEvent.click(screen.getByRole('button', { name: 'save company' }));
    expect(await screen.findByText(t.cloudPending)).toBeInTheDocument();
    expect(screen.getByRole('alert')).toHaveTextContent(t.error_cloud_unavailable);
    return harness;
  }

  async function storedChange(harness: Harness): Promise<PendingCloudOperation | null> {
    const text = await harness.client.pendingWorkspaceSave();
    return text === null ? null : (JSON.parse(text) as PendingCloudOperation);
  }

  it('sends the unsent change again on retry', async () => {
    const harness = await withUnsentChange();
    harness.backend.answers = [
      {
        data: {
          snapshot: {
            records: [{ kind: 'company', id: 'company', position: 0, data: sampleCompany() }],
            revision: 4,
            updatedAt: '2026-03-01T10:05:00Z',
          },
        },
      },
    ];
    fireEvent.click(screen.getByRole('button', { name: t.cloudRetry }));
    expect(await screen.findByText(t.savedCloud)).toBeInTheDocument();
    expect(screen.queryByText(t.cloudPending)).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
    const [first, second] = harness.backend.invoked;
    expect(second!.requestId).toBe(first!.requestId);
  });

  it('downloads the unsent change and forgets it after confirmation', async () => {
    const harness = await withUnsentChange();
    const stored = await harness.client.pendingWorkspaceSave();
    const confirm = vi.spyOn(window, 'confirm').mockReturnValueOnce(false);
    fireEvent.click(screen.getByRole('button', { name: t.cloudDiscard }));
    expect(confirm).toHaveBeenCalledWith(t.cloudDiscardConfirm);
    expect(await harness.client.pendingWorkspaceSave()).toBe(stored);

    confirm.mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole('button', { name: t.cloudDiscard }));
    await waitFor(() => expect(screen.queryByText(t.cloudPending)).toBeNull());
    expect(capture.downloads.map((download) => download.name)).toEqual([UNSENT_CHANGE_FILE]);
    expect(await capture.downloads[0]!.blob!.text()).toBe(stored);
    expect(await harness.client.pendingWorkspaceSave()).toBeNull();
  });

  it('keeps a newer change that another tab stored after the download was read', async () => {
    const harness = await withUnsentChange();
    const downloaded = (await storedChange(harness))!;
    const newer: PendingCloudOperation = { ...downloaded, requestId: 'newer-change' };
    const read = harness.client.pendingWorkspaceSave;
    vi.spyOn(harness.client, 'pendingWorkspaceSave').mockImplementation(async () => {
      const text = await read();
      // Meanwhile the other tab sent the change the user is looking at and queued another one.
      await harness.worker({
        type: 'pending-clear',
        key: CLOUD_KEY,
        requestId: downloaded.requestId,
      });
      await harness.worker({ type: 'pending-write', key: CLOUD_KEY, json: JSON.stringify(newer) });
      return text;
    });
    vi.spyOn(window, 'confirm').mockReturnValue(true);
    fireEvent.click(screen.getByRole('button', { name: t.cloudDiscard }));
    await waitFor(() => expect(capture.downloads).toHaveLength(1));
    expect(JSON.parse(await capture.downloads[0]!.blob!.text())).toEqual(downloaded);
    await waitFor(async () => expect(await read()).not.toBeNull());
    expect((await storedChange(harness))!.requestId).toBe('newer-change');
  });

  it.each([
    { visitor: 'owner' as const, company: false, offered: true },
    { visitor: 'owner' as const, company: true, offered: false },
    { visitor: 'dispatcher' as const, company: false, offered: false },
  ])(
    'offers the transfer to a $visitor with company $company: $offered',
    async ({ visitor, company, offered }) => {
      const harness = createHarness(visitor);
      if (company) {
        harness.backend.snapshot = {
          records: [{ kind: 'company', id: 'company', position: 0, data: sampleCompany() }],
          revision: 2,
          updatedAt: '2026-03-01T10:00:00Z',
        };
      }
      renderApp(harness.client);
      await screen.findByRole('button', { name: t.cloudRefresh });
      expect(screen.queryByText(t.cloudTransferText) !== null).toBe(offered);
    },
  );

  it('keeps the transfer disabled while a change is unsent', async () => {
    await withUnsentChange();
    expect(screen.getByRole('button', { name: t.cloudTransfer, hidden: true })).toBeDisabled();
  });
});
