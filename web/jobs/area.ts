/**
 * What the jobs area hands to the open job's detail and to the panels inside it: the member, the
 * area's busy, pending and online flags, the offered drivers, the one durable mutation runner and
 * the hooks through which the detail's loads and the panels take part in the area's rules.
 *
 * The detail owns its job load and registers it with `registerJobLoader`; the area then runs it:
 * once when the job is opened (as an exclusive step), after every mutation and the "Refresh"
 * button (full load), and on each live refresh (refresh mode, with an abort signal). A panel or
 * dialog that must not be disturbed by a live refresh while it is open calls `holdRefresh`.
 */
import { createContext, useContext, useEffect } from 'react';
import type { MemberRole } from '../account/organization';
import type { UiLanguage } from '../i18n/language';
import type { DriverOption, Job, JobActionName, JobMutation } from './job-data';

/** Loads the open job; `refresh` is the live refresh's mode. Throws on failure. */
export type JobLoader = (refresh: boolean, signal?: AbortSignal) => Promise<void>;

export interface JobActionExtra {
  p_stop?: string | null;
  p_driver?: string | null;
  p_note?: string;
}

export interface JobArea {
  orgId: string;
  userId: string;
  role: MemberRole;
  language: UiLanguage;
  /** Owner or dispatcher. */
  dispatcher: boolean;
  /** An exclusive step or a mutation runs. */
  busy: boolean;
  /** A stored mutation waits for "Check previous request". */
  pending: boolean;
  online: boolean;
  /** The drivers the area offers (owners, dispatchers and drivers of the organisation). */
  drivers: DriverOption[];
  /** Runs a mutation through the area's durable runner; true when it succeeded. */
  runJobMutation: (mutation: JobMutation, isRetry?: boolean) => Promise<boolean>;
  /** Sends `action` for `job` at the version last loaded. */
  sendJobAction: (
    job: Pick<Job, 'id' | 'version'>,
    action: JobActionName,
    extra?: JobActionExtra,
  ) => Promise<boolean>;
  /** Runs `step` as an exclusive step (nothing else starts meanwhile); false when refused or failed. */
  runExclusive: (step: () => Promise<void>) => Promise<boolean>;
  /** The detail's loader for `jobId`; returns the unregistration. */
  registerJobLoader: (jobId: string, loader: JobLoader) => () => void;
  /** While held under `reason`, the live refresh waits. */
  holdRefresh: (reason: string, held: boolean) => void;
  /** Whether the member is busy in the area (the live refresh and refresh-mode loads wait). */
  userBusy: () => boolean;
  /** The backend's clock as the page knows it (milliseconds since the epoch). */
  serverNow: () => number;
  /** Notes a time the backend wrote (an event's or a completion's), which the server clock has passed. */
  noteServerTime: (instant: string | null | undefined) => void;
  /** The backend refused a rating of this agreement as outside its window. */
  ratingClosed: (agreementId: string) => boolean;
}

export const JobAreaContext = createContext<JobArea | null>(null);

export function useJobArea(): JobArea {
  const area = useContext(JobAreaContext);
  if (!area) throw new Error('The jobs area is not mounted.');
  return area;
}

/** Holds the live refresh under `reason` while `held` is true and the component is shown. */
export function useRefreshHold(reason: string, held: boolean): void {
  const { holdRefresh } = useJobArea();
  useEffect(() => {
    holdRefresh(reason, held);
    return () => holdRefresh(reason, false);
  }, [holdRefresh, reason, held]);
}
