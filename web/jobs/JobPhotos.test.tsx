import { cleanup, render, screen, waitFor } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import { DealsBackend, dealsEnvironment } from '../deals/test-backend';
import { JobPhotos } from './JobPhotos';
import { JOB_ID } from './test-fixtures';

function show(backend: DealsBackend, active = true) {
  return render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
      <JobPhotos jobId={JOB_ID} active={active} language="en" />
    </AccountEnvironmentContext.Provider>,
  );
}

describe('job photos', () => {
  it('shows the first four photos that download, and releases their addresses when it goes away', async () => {
    let made = 0;
    const create = vi.fn((_blob: Blob) => `blob:photo-${(made += 1)}`);
    const revoke = vi.fn((_url: string) => undefined);
    URL.createObjectURL = create;
    URL.revokeObjectURL = revoke;
    const backend = new DealsBackend();
    const paths = ['a.jpg', 'missing.jpg', 'c.jpg', 'd.jpg', 'e.jpg'];
    backend.functions.set('lq_job_photos', () => ({
      data: paths.map((path, index) => ({ id: String(index), path })),
      error: null,
    }));
    for (const path of ['a.jpg', 'c.jpg', 'd.jpg', 'e.jpg']) {
      backend.objects.set(path, new Blob(['jpeg'], { type: 'image/jpeg' }));
    }
    show(backend);
    await waitFor(() => expect(screen.getAllByRole('img')).toHaveLength(3));
    expect(screen.getAllByRole('img').map((image) => image.getAttribute('alt'))).toEqual([
      'Cargo 1',
      'Cargo 2',
      'Cargo 3',
    ]);
    const downloads = backend.calls.filter((call) => call.name === 'download');
    expect(downloads.map((call) => (call.args as { path: string }).path)).toEqual(
      paths.slice(0, 4),
    );
    expect(create).toHaveBeenCalledTimes(3);
    cleanup();
    expect(revoke.mock.calls.map(([url]) => url).sort()).toEqual([
      'blob:photo-1',
      'blob:photo-2',
      'blob:photo-3',
    ]);
  });

  it('reads nothing for an ended job and shows nothing when the call fails', async () => {
    const backend = new DealsBackend();
    const { container } = show(backend, false);
    expect(backend.argsOf('lq_job_photos')).toHaveLength(0);
    cleanup();
    backend.functions.set('lq_job_photos', () => ({ data: null, error: { message: 'denied' } }));
    show(backend);
    await waitFor(() => expect(backend.argsOf('lq_job_photos')).toHaveLength(1));
    expect(container.innerHTML).toBe('');
    expect(screen.queryByRole('img')).not.toBeInTheDocument();
  });
});
