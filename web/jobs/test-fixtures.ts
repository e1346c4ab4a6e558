/** Rows of one job as the backend answers them, for the jobs area's tests. */
import type { Job, JobEvent, JobStop } from './job-data';
import type { DealsBackend } from '../deals/test-backend';

export const ORG = 'org-carrier';
export const DRIVER = 'aaaaaaaa-0000-4000-8000-00000000000d';
export const DISPATCHER = 'aaaaaaaa-0000-4000-8000-00000000000e';
export const JOB_ID = 'bbbbbbbb-0000-4000-8000-000000000001';
export const PICKUP_ID = 'cccccccc-0000-4000-8000-000000000001';
export const DELIVERY_ID = 'cccccccc-0000-4000-8000-000000000002';

export function jobRow(change: Partial<Job> = {}): Job {
  return {
    id: JOB_ID,
    title: 'Pallets Novi Sad → Wien',
    status: 'in_progress',
    version: 3,
    provider_org: ORG,
    driver_id: DRIVER,
    agreement_id: 'agreement-1',
    vehicle: { label: 'Actros 1', plate: 'NS-123-AB' },
    cargo: '12 pallets',
    notes: '',
    start_at: '2026-03-15T08:00:00Z',
    end_at: '2026-03-16T18:00:00Z',
    time_zone: 'Europe/Belgrade',
    completed_at: null,
    ...change,
  };
}

export function stopRows(pickupDone: string | null = null): JobStop[] {
  const base = {
    job_id: JOB_ID,
    site: '',
    contact_name: '',
    contact_phone: '',
    reference: '',
    notes: '',
  };
  return [
    {
      ...base,
      id: PICKUP_ID,
      ordinal: 0,
      kind: 'pickup',
      site: 'Warehouse North',
      address: 'Industrijska 1, 21000 Novi Sad',
      contact_name: 'Marko',
      contact_phone: '+381 (21) 555-0101',
      completed_at: pickupDone,
    },
    {
      ...base,
      id: DELIVERY_ID,
      ordinal: 1,
      kind: 'delivery',
      address: 'Dock 4, 1100 Wien',
      reference: 'PO-7',
      completed_at: null,
    },
  ];
}

export const EVENTS: JobEvent[] = [
  { id: 'event-1', action: 'created', note: '', created_at: '2026-03-14T10:00:00Z' },
];

/** Puts one job with its stops and events into the backend's tables. */
export function seedJob(backend: DealsBackend, job: Job = jobRow(), stops = stopRows()): void {
  backend.rows('lq_jobs').push({ ...job });
  backend.rows('lq_job_stops').push(...stops.map((stop) => ({ ...stop })));
  backend.rows('lq_job_events').push(...EVENTS.map((event) => ({ ...event, job_id: job.id })));
}
