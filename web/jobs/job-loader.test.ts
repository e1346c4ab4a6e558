import { describe, expect, it, vi } from 'vitest';
import { DealsBackend } from '../deals/test-backend';
import { DELIVERED_RELOAD_MS, OpenJobLoader, type OpenJob } from './job-loader';
import { JOB_ID, jobRow, seedJob } from './test-fixtures';

function loaderFor(backend: DealsBackend, options: { dispatcher?: boolean; busy?: boolean } = {}) {
  let now = Date.parse('2026-03-15T12:00:00Z');
  const applied: Array<OpenJob | null> = [];
  const state = { shown: true, busy: options.busy ?? false };
  const loader = new OpenJobLoader({
    client: backend.client(),
    dispatcher: options.dispatcher ?? false,
    now: () => now,
    shown: () => state.shown,
    busy: () => state.busy,
    apply: (open) => applied.push(open),
  });
  return {
    loader,
    applied,
    state,
    advance: (ms: number) => {
      now += ms;
    },
  };
}

const tableReads = (backend: DealsBackend) =>
  backend.calls.filter((call) => call.kind === 'table').map((call) => call.name);

describe('loading the open job', () => {
  it('reads the row, stops and events (reviews only for dispatchers), then a refresh at the same version reads only the row', async () => {
    const backend = new DealsBackend();
    seedJob(backend);
    const { loader, applied } = loaderFor(backend);
    await loader.loadJob(JOB_ID);
    expect(tableReads(backend)).toEqual(['lq_jobs', 'lq_job_stops', 'lq_job_events']);
    expect(applied[0]?.stops.map((stop) => stop.ordinal)).toEqual([0, 1]);
    backend.calls.length = 0;
    await loader.loadJob(JOB_ID, true);
    expect(tableReads(backend)).toEqual(['lq_jobs']);
    expect(applied).toHaveLength(1);

    // A new version is read in full.
    backend.rows('lq_jobs')[0] = { ...jobRow({ version: 4 }) };
    backend.calls.length = 0;
    await loader.loadJob(JOB_ID, true);
    expect(tableReads(backend)).toEqual(['lq_jobs', 'lq_job_stops', 'lq_job_events']);
    expect(applied[1]?.job.version).toBe(4);
  });

  it('reads a delivered job in full again at most once a minute', async () => {
    const backend = new DealsBackend();
    seedJob(backend, jobRow({ status: 'delivered' }));
    const { loader, advance } = loaderFor(backend, { dispatcher: true });
    await loader.loadJob(JOB_ID);
    expect(tableReads(backend)).toContain('lq_reviews');
    backend.calls.length = 0;
    advance(DELIVERED_RELOAD_MS - 1);
    await loader.loadJob(JOB_ID, true);
    expect(tableReads(backend)).toEqual(['lq_jobs']);
    advance(1);
    await loader.loadJob(JOB_ID, true);
    expect(tableReads(backend)).toEqual([
      'lq_jobs',
      'lq_jobs',
      'lq_job_stops',
      'lq_job_events',
      'lq_reviews',
    ]);
  });

  it.each([
    ['a job taken away (PGRST116)', { code: 'PGRST116', message: 'no single row' }, true, true],
    ['a refused right (42501)', { code: '42501', message: 'denied' }, true, true],
    ['a server failure (500)', { code: '500', message: 'bad gateway' }, true, false],
    ['a server failure when opening', { code: '500', message: 'bad gateway' }, false, true],
  ])('on %s closes the detail or keeps it', async (_name, error, refresh, closes) => {
    const backend = new DealsBackend();
    seedJob(backend);
    const { loader, applied } = loaderFor(backend);
    await loader.loadJob(JOB_ID);
    backend.tableErrors.set('lq_jobs', error);
    await expect(loader.loadJob(JOB_ID, refresh)).rejects.toBe(error);
    expect(applied.at(-1) === null).toBe(closes);
    expect(loader.openJobId).toBe(closes ? null : JOB_ID);
  });

  it('closes on a job whose row is no longer visible, through the exactly-one-row read', async () => {
    const backend = new DealsBackend();
    seedJob(backend);
    const { loader, applied } = loaderFor(backend);
    await loader.loadJob(JOB_ID);
    backend.rows('lq_jobs').length = 0;
    await expect(loader.loadJob(JOB_ID, true)).rejects.toMatchObject({ code: 'PGRST116' });
    expect(applied.at(-1)).toBeNull();
  });

  it('drops a refresh answer while the user is busy, and any answer of a replaced load', async () => {
    const backend = new DealsBackend();
    seedJob(backend);
    const { loader, applied, state } = loaderFor(backend);
    await loader.loadJob(JOB_ID);
    backend.rows('lq_jobs')[0] = { ...jobRow({ version: 9 }) };
    state.busy = true;
    await loader.loadJob(JOB_ID, true);
    expect(applied).toHaveLength(1);
    state.busy = false;

    backend.hold('lq_job_stops');
    const first = loader.loadJob(JOB_ID);
    await vi.waitFor(() => expect(backend.reads('lq_job_stops')).not.toHaveLength(0));
    loader.invalidate();
    backend.release('lq_job_stops');
    await first;
    expect(applied).toHaveLength(1);

    // A failure of a load that was replaced closes nothing.
    backend.hold('lq_jobs');
    const stale = loader.loadJob(JOB_ID);
    await vi.waitFor(() => expect(backend.reads('lq_jobs').length).toBeGreaterThan(3));
    loader.invalidate();
    backend.tableErrors.set('lq_jobs', { code: 'PGRST116' });
    backend.release('lq_jobs');
    await expect(stale).rejects.toMatchObject({ code: 'PGRST116' });
    expect(applied.at(-1)).not.toBeNull();
  });
});
