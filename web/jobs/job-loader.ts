/**
 * Loads the open job into the detail view. A refresh of a job whose version has not moved reads
 * only its row (a delivered job is read in full at most once a minute, since its reviews can
 * still change); a refresh that finds the job gone or forbidden closes the detail, any other
 * failed refresh leaves it as it was. Nothing is applied once another job was opened, the view
 * left, or a newer load started, nor by a refresh while the user is busy in the view.
 */
import type { BackendClient } from '../shell/backend';
import {
  readJobEvents,
  readJobReviews,
  readJobRow,
  readJobStops,
  type Job,
  type JobEvent,
  type JobReview,
  type JobStop,
} from './job-data';

/** How old the last full load of a delivered job may be before a refresh reads it all again. */
export const DELIVERED_RELOAD_MS = 60_000;

const CLOSING_CODES = new Set(['42501', 'PGRST116']);

export interface OpenJob {
  job: Job;
  stops: JobStop[];
  events: JobEvent[];
  reviews: JobReview[];
}

export interface JobLoaderHost {
  client: BackendClient | null;
  /** The member is a dispatcher (owner or dispatcher): reviews are read. */
  dispatcher: boolean;
  now: () => number;
  /** The view that shows the job is still there. */
  shown: () => boolean;
  /** The user is in the middle of something a refresh must not overwrite. */
  busy: () => boolean;
  /** Shows the loaded job, or closes the detail with null. */
  apply: (open: OpenJob | null) => void;
}

function errorCode(error: unknown): string {
  return error !== null && typeof error === 'object'
    ? String((error as { code?: unknown }).code ?? '')
    : '';
}

export class OpenJobLoader {
  private counter = 0;
  private openId: string | null = null;
  private shownJob: Job | null = null;
  private fullAt = Number.NEGATIVE_INFINITY;

  constructor(private readonly host: JobLoaderHost) {}

  get openJobId(): string | null {
    return this.openId;
  }

  /** Makes every load under way drop its answer (an exclusive step or a mutation started). */
  invalidate(): void {
    this.counter += 1;
  }

  /** Forgets the open job and invalidates running loads. */
  close(): void {
    this.counter += 1;
    this.openId = null;
    this.shownJob = null;
    this.fullAt = Number.NEGATIVE_INFINITY;
  }

  /** Loads `id` into the view; throws the failure after closing the view where that is due. */
  async loadJob(id: string, refresh = false, signal?: AbortSignal): Promise<void> {
    this.counter += 1;
    const load = this.counter;
    this.openId = id;
    const { host } = this;
    const current = () => host.shown() && this.openId === id && this.counter === load;
    let job: Job;
    try {
      job = await readJobRow(host.client, id, signal);
    } catch (error) {
      if (current() && (!refresh || CLOSING_CODES.has(errorCode(error)))) {
        this.close();
        host.apply(null);
      }
      throw error;
    }
    const shown = this.shownJob;
    if (
      refresh &&
      shown?.id === id &&
      shown.version === job.version &&
      !(job.status === 'delivered' && host.now() - this.fullAt >= DELIVERED_RELOAD_MS)
    ) {
      return;
    }
    const [stops, events, reviews] = await Promise.all([
      readJobStops(host.client, id, signal),
      readJobEvents(host.client, id, signal),
      host.dispatcher
        ? readJobReviews(host.client, job.agreement_id, signal)
        : Promise.resolve<JobReview[]>([]),
    ]);
    if (!current() || (refresh && host.busy())) return;
    this.shownJob = job;
    this.fullAt = host.now();
    host.apply({ job, stops, events, reviews });
  }
}
