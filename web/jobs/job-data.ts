/**
 * The jobs area's records as the backend gives them and their reads: the open job's row, stops,
 * events and reviews (each read throws the backend's error unchanged and carries the caller's
 * abort signal, or its own 20-second limit), the list's rows and bookings, the area's one durable
 * request (a dispatch, a job action or a rating, stored per user and organisation before it is
 * sent) and the small rules the list, the management panels and the reviews share.
 */
import type { MemberRole } from '../account/organization';
import type { JobTextKey } from '../i18n/job-texts';
import type { Texts } from '../i18n/texts';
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

export interface JobVehicle {
  label: string;
  plate: string;
}

/** A row of `lq_job_list`. */
export interface JobListRow {
  id: string;
  title: string;
  status: JobStatus;
  vehicle: JobVehicle;
  start_at: string;
  time_zone: string;
}

export interface BookingContact {
  postalCode?: unknown;
  place?: unknown;
  country?: unknown;
  contactName?: unknown;
  phone?: unknown;
  reference?: unknown;
  notes?: unknown;
}

/** A row of `lq_dispatch_bookings`: an accepted exchange booking (the agreement). */
export interface DispatchBooking {
  id: string;
  title: string;
  origin: string;
  destination: string;
  provider_org: string;
  job_id: string | null;
  job_status: JobStatus | null;
  public_details: unknown;
  details: unknown;
}

export interface DispatchStop {
  kind: 'pickup' | 'delivery';
  site: string;
  address: string;
  contactName: string;
  contactPhone: string;
  reference: string;
  notes: string;
}

/** What `lq_dispatch_create` takes as the new job. */
export interface DispatchPayload {
  vehicle: JobVehicle;
  cargo: string;
  notes: string;
  startAt: string;
  endAt: string;
  timeZone: string;
  stops: DispatchStop[];
}

export interface DriverOption {
  user_id: string;
  email: string;
}

/** A row of `lq_reviews`. */
export type Review = JobReview;

export interface Reputation {
  count: number;
  average: number;
  reviews: Array<{ stars: number; author: string; comment: string; created_at: string }>;
}

export type JobActionName = 'complete' | 'issue' | 'cancel' | 'reassign' | 'resume';

export interface JobActionArgs {
  p_job: string;
  p_request: string;
  p_version: number;
  p_action: JobActionName;
  p_stop: string | null;
  p_driver: string | null;
  p_note: string;
}

export type JobMutationName = 'lq_dispatch_create' | 'lq_job_action' | 'lq_rate_job';

export interface JobMutation {
  name: JobMutationName;
  args: Record<string, unknown>;
}

export const JOB_PAGE_SIZE = 20;
export const LIVE_JOB_REFRESH_MS = 10_000;
export const SEARCH_DEBOUNCE_MS = 250;
export const SEARCH_MAX = 160;
export const REVIEW_WINDOW_MS = 1_209_600_000;
export const PENDING_MUTATION_MAX_LENGTH = 140_000;
export const DISPATCH_REQUEST_PREFIX = 'lornav-dispatch-request:';
const MUTATION_NAMES: readonly string[] = ['lq_dispatch_create', 'lq_job_action', 'lq_rate_job'];
const FORWARDING_MODES: readonly string[] = ['sea', 'air', 'rail', 'multimodal'];

/** Owners and dispatchers dispatch and manage; every other role only follows its jobs. */
export function isDispatcherRole(role: MemberRole | null | undefined): boolean {
  return role === 'owner' || role === 'dispatcher';
}

export function jobStatusLabel(job: Pick<Job, 'status'>, texts: Texts<JobTextKey>): string {
  switch (job.status) {
    case 'assigned':
      return texts.assigned;
    case 'in_progress':
      return texts.in_progress;
    case 'cancelled':
      return texts.cancelled;
    case 'delivered':
      return texts.statusDelivered;
    default:
      return String(job.status);
  }
}

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

/** A sea, air, rail or multimodal booking: followed with the forwarding progress, never dispatched. */
export function isForwardingBooking(booking: Pick<DispatchBooking, 'public_details'>): boolean {
  const details = booking.public_details;
  return isRecord(details) && FORWARDING_MODES.includes(String(details.mode));
}

/** Bookings of this page the organisation may turn into a job now. */
export function dispatchableBookings(
  bookings: readonly DispatchBooking[],
  orgId: string,
): DispatchBooking[] {
  return bookings.filter(
    (booking) => booking.provider_org === orgId && !booking.job_id && !isForwardingBooking(booking),
  );
}

export function dispatchRequestKey(userId: string, orgId: string): string {
  return `${DISPATCH_REQUEST_PREFIX}${userId}:${orgId}`;
}

function storageOf(storage?: Storage): Storage | null {
  try {
    return storage ?? window.localStorage;
  } catch {
    return null;
  }
}

/** The stored mutation under `key`, or null when there is none or the entry cannot be used. */
export function readPendingJobMutation(key: string, storage?: Storage): JobMutation | null {
  let text: string | null;
  try {
    text = storageOf(storage)?.getItem(key) ?? null;
  } catch {
    return null;
  }
  if (text === null || text.length > PENDING_MUTATION_MAX_LENGTH) return null;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (!isRecord(value) || value.version !== 1 || !isRecord(value.mutation)) return null;
  const { name, args } = value.mutation;
  if (typeof name !== 'string' || !MUTATION_NAMES.includes(name) || !isRecord(args)) return null;
  return { name: name as JobMutationName, args };
}

/** Stores `mutation` under `key`; false when the device refuses it. */
export function writePendingJobMutation(
  key: string,
  mutation: JobMutation,
  storage?: Storage,
): boolean {
  try {
    const target = storageOf(storage);
    if (!target) return false;
    target.setItem(key, JSON.stringify({ version: 1, mutation }));
    return true;
  } catch {
    return false;
  }
}

export function forgetPendingJobMutation(key: string, storage?: Storage): void {
  try {
    storageOf(storage)?.removeItem(key);
  } catch {
    // Nothing can be kept either.
  }
}

/**
 * The error line for a failed mutation, by the refusal word its message carries. The backend's
 * definite refusals never read as an unconfirmed request: the request is dropped with them, and
 * the member has to refresh. An action the job's status no longer allows, and a stored request
 * that meets another one under its id (for a dispatch: the booking's job made from it), read as
 * the job or booking having changed.
 */
export function mutationFailureText(
  error: unknown,
  texts: Texts<JobTextKey>,
  mutation?: JobMutationName,
): string {
  const message =
    error !== null && typeof error === 'object'
      ? String((error as { message?: unknown }).message ?? '')
      : String(error);
  if (message.includes('request_storage')) return texts.storage;
  if (message.includes('request_conflict')) {
    return mutation === 'lq_dispatch_create' ? texts.assignedAlready : texts.changed;
  }
  if (message.includes('job_changed') || message.includes('action_unavailable')) {
    return texts.changed;
  }
  if (message.includes('invalid_dispatch')) return texts.invalid;
  if (message.includes('driver_unavailable')) return texts.invalidDriver;
  if (message.includes('already_assigned')) return texts.assignedAlready;
  if (message.includes('rating_closed') || message.includes('not_delivered')) {
    return texts.reviewUnavailable;
  }
  return texts.failure;
}

/** The backend's refusal of a rating outside its window (judged on the server's clock). */
export function isRatingClosed(error: unknown): boolean {
  const message =
    error !== null && typeof error === 'object'
      ? String((error as { message?: unknown }).message ?? '')
      : '';
  return message.includes('rating_closed') || message.includes('not_delivered');
}

/**
 * Whether the review form is offered: a delivered job with its completion time, no own review
 * yet, less than 14 days since completion on `serverNow` (the backend's clock as the page knows
 * it), and no refusal of the window from the backend for this job.
 */
export function reviewFormOpen(
  job: Pick<Job, 'status' | 'completed_at'>,
  ownReview: JobReview | null,
  serverNow: number,
): boolean {
  if (job.status !== 'delivered' || ownReview !== null || !job.completed_at) return false;
  const completed = Date.parse(job.completed_at);
  if (Number.isNaN(completed)) return false;
  return serverNow - completed < REVIEW_WINDOW_MS;
}

/** A job id taken from an alert route: a UUID in any letter case. */
export function isJobId(value: string): boolean {
  return /^[0-9a-f-]{36}$/i.test(value);
}
