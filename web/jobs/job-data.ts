/**
 * The open job's rows and their reads: the job itself (exactly one row), its stops in route
 * order, its latest events and, for dispatchers, the agreement's reviews. Each read throws the
 * backend's error unchanged and carries the caller's abort signal, or its own 20-second limit.
 */
import { CLOUD_NOT_CONNECTED, type BackendClient } from '../shell/backend';

export const JOB_READ_TIMEOUT_MS = 20_000;
export const STOP_LIMIT = 50;
export const EVENT_LIMIT = 50;
export const REVIEW_LIMIT = 2;

export type JobStatus = 'assigned' | 'in_progress' | 'delivered' | 'cancelled';

export interface Job {
  id: string;
  title: string;
  status: JobStatus;
  version: number;
  provider_org: string;
  driver_id: string | null;
  agreement_id: string;
  vehicle: { label: string; plate: string } | null;
  cargo: string;
  notes: string;
  start_at: string;
  end_at: string;
  time_zone: string;
  completed_at: string | null;
}

export interface JobStop {
  id: string;
  job_id: string;
  ordinal: number;
  kind: 'pickup' | 'delivery';
  site: string;
  address: string;
  contact_name: string;
  contact_phone: string;
  reference: string;
  notes: string;
  completed_at: string | null;
}

export interface JobEvent {
  id: string;
  action: string;
  note: string;
  created_at: string;
}

export interface JobReview {
  id: string;
  agreement_id: string;
  author_org: string;
  recipient_org: string;
  stars: number;
  comment: string;
}

export function isJobActive(job: Pick<Job, 'status'>): boolean {
  return job.status === 'assigned' || job.status === 'in_progress';
}

/** The first stop in route order that is not confirmed yet. */
export function nextOpenStop(stops: readonly JobStop[]): JobStop | null {
  return (
    [...stops].sort((a, b) => a.ordinal - b.ordinal).find((stop) => !stop.completed_at) ?? null
  );
}

function connected(client: BackendClient | null): BackendClient {
  if (!client) throw new Error(CLOUD_NOT_CONNECTED);
  return client;
}

function limited(signal?: AbortSignal): AbortSignal {
  return signal ?? AbortSignal.timeout(JOB_READ_TIMEOUT_MS);
}

export async function readJobRow(
  client: BackendClient | null,
  jobId: string,
  signal?: AbortSignal,
): Promise<Job> {
  const { data, error } = await connected(client)
    .from('lq_jobs')
    .select('*')
    .eq('id', jobId)
    .limit(1)
    .abortSignal(limited(signal))
    .single();
  if (error) throw error;
  return data as Job;
}

export async function readJobStops(
  client: BackendClient | null,
  jobId: string,
  signal?: AbortSignal,
): Promise<JobStop[]> {
  const { data, error } = await connected(client)
    .from('lq_job_stops')
    .select('*')
    .eq('job_id', jobId)
    .order('ordinal', { ascending: true })
    .limit(STOP_LIMIT)
    .abortSignal(limited(signal));
  if (error) throw error;
  return (data ?? []) as JobStop[];
}

export async function readJobEvents(
  client: BackendClient | null,
  jobId: string,
  signal?: AbortSignal,
): Promise<JobEvent[]> {
  const { data, error } = await connected(client)
    .from('lq_job_events')
    .select('id,action,note,created_at')
    .eq('job_id', jobId)
    .order('created_at', { ascending: false })
    .order('id', { ascending: true })
    .limit(EVENT_LIMIT)
    .abortSignal(limited(signal));
  if (error) throw error;
  return (data ?? []) as JobEvent[];
}

export async function readJobReviews(
  client: BackendClient | null,
  agreementId: string,
  signal?: AbortSignal,
): Promise<JobReview[]> {
  const { data, error } = await connected(client)
    .from('lq_reviews')
    .select('id,agreement_id,author_org,recipient_org,stars,comment')
    .eq('agreement_id', agreementId)
    .limit(REVIEW_LIMIT)
    .abortSignal(limited(signal));
  if (error) throw error;
  return (data ?? []) as JobReview[];
}
