/**
 * The jobs area (the account area's `operations` tab): the job list with its search, archive and
 * pages, the organisation's accepted bookings with the dispatch form, the forwarding shipments'
 * progress, the reputation, and the open job's detail. Owners and dispatchers dispatch and
 * manage; every other role follows the jobs it can see.
 *
 * Every change (a dispatch, a job action, a rating) is one durable mutation per user and
 * organisation: its exact call is stored on the device before it is sent, so a change whose
 * answer was lost is sent again unchanged with "Check previous request" and the backend answers
 * the repeat without a second change. While it waits, no other change starts.
 *
 * The list refreshes itself every 10 s and when the page comes back, unless the member is busy in
 * the area (typing, a panel or dialog open, a booking chosen, a change waiting).
 */
import {
  lazy,
  Suspense,
  useCallback,
  useEffect,
  useMemo,
  useLayoutEffect,
  useRef,
  useState,
  type ComponentType,
} from 'react';
import { useAccountEnvironment } from '../account/environment';
import type { OperationsProps } from '../account/views';
import { ForwardingProgress } from '../deals/ForwardingProgress';
import { formatDateTime } from '../domain';
import { jobListTexts, jobTexts } from '../i18n/job-texts';
import type { UiLanguage } from '../i18n/language';
import { isPermanentBackendError, type BackendClient } from '../shell/backend';
import { Field } from '../shell/ui/Field';
import { JobAreaContext, type JobActionExtra, type JobArea, type JobLoader } from './area';
import { DispatchForm } from './DispatchForm';
import {
  JOB_PAGE_SIZE,
  LIVE_JOB_REFRESH_MS,
  SEARCH_DEBOUNCE_MS,
  SEARCH_MAX,
  dispatchRequestKey,
  dispatchableBookings,
  forgetPendingJobMutation,
  isDispatcherRole,
  isForwardingBooking,
  isJobId,
  isRatingClosed,
  jobStatusLabel,
  mutationFailureText,
  readPendingJobMutation,
  writePendingJobMutation,
  type DispatchBooking,
  type DispatchPayload,
  type DriverOption,
  type Job,
  type JobActionName,
  type JobListRow,
  type JobMutation,
  type Reputation,
} from './job-data';

/** How long a mutation waits for the opened job's detail to offer its loader. */
export const DETAIL_READY_MS = 20_000;

export interface JobDetailProps {
  orgId: string;
  userId: string;
  role: OperationsProps['role'];
  language: UiLanguage;
  jobId: string;
  onBack: () => void;
  onChanged: () => void;
}

// The open job's detail is a chunk of its own, loaded when a job is first opened.
const JobDetailView = lazy(async () => ({ default: (await import('./JobDetail')).JobDetail }));

interface RpcQuery extends PromiseLike<{ data: unknown; error: unknown }> {
  abortSignal?: (signal: AbortSignal) => unknown;
}

/** Calls a database function, cancellable by `signal` where the client supports it. */
async function rpc<T>(
  client: BackendClient | null,
  name: string,
  args: Record<string, unknown>,
  signal?: AbortSignal,
): Promise<T> {
  if (!client) throw new Error('cloud_not_connected');
  const query = client.rpc(name, args) as unknown as RpcQuery;
  if (signal && typeof query.abortSignal === 'function') query.abortSignal(signal);
  const { data, error } = await query;
  if (signal?.aborted) throw new DOMException('aborted', 'AbortError');
  if (error) throw error;
  return data as T;
}

function rows<T>(value: unknown): T[] {
  return Array.isArray(value) ? (value as T[]) : [];
}

function isAbort(error: unknown): boolean {
  return error instanceof DOMException && error.name === 'AbortError';
}

/** A ref that follows `value` after each render, for handlers that outlive the render. */
function useLatest<T>(value: T) {
  const ref = useRef(value);
  useLayoutEffect(() => {
    ref.current = value;
  }, [value]);
  return ref;
}

function useDebounced(value: string, onSettled?: () => void): string {
  const [settled, setSettled] = useState(value);
  const callback = useLatest(onSettled);
  useEffect(() => {
    if (value === settled) return undefined;
    const timer = setTimeout(() => {
      setSettled(value);
      callback.current?.();
    }, SEARCH_DEBOUNCE_MS);
    return () => clearTimeout(timer);
  }, [value, settled, callback]);
  return settled;
}

function dateText(instant: string, language: UiLanguage, timeZone?: string): string {
  try {
    return formatDateTime(instant, language, timeZone);
  } catch {
    return instant;
  }
}

/** Whether the keyboard focus is in a field of `root`. */
function typingIn(root: HTMLElement | null): boolean {
  const active = document.activeElement;
  if (!root || !active || !root.contains(active)) return false;
  return ['INPUT', 'TEXTAREA', 'SELECT'].includes(active.tagName);
}

export interface JobsAreaProps extends OperationsProps {
  /** The open job's detail; without one, an opened job shows only the way back. */
  detail: ComponentType<JobDetailProps> | null;
}

export function Operations(props: OperationsProps) {
  return <JobsArea {...props} detail={JobDetailView} />;
}

/** The area with the job detail it mounts for an open job. */
export function JobsArea({ orgId, userId, role, language, initialJob, detail }: JobsAreaProps) {
  const Detail = detail;
  const { client, now, newId } = useAccountEnvironment();
  const t = jobTexts[language];
  const lt = jobListTexts[language];
  const dispatcher = isDispatcherRole(role);
  const storageKey = dispatchRequestKey(userId, orgId);

  const [page, setPage] = useState(0);
  const [bookingsPage, setBookingsPage] = useState(0);
  const [archive, setArchive] = useState(false);
  const [search, setSearch] = useState('');
  const debouncedSearch = useDebounced(search, () => setPage(0));
  const [driverQuery, setDriverQuery] = useState('');
  const debouncedDriverQuery = useDebounced(driverQuery);
  const [bookingId, setBookingId] = useState('');
  const [forwardingId, setForwardingId] = useState('');
  const [openJobId, setOpenJobId] = useState<string | null>(null);
  const [pending, setPending] = useState<JobMutation | null>(() =>
    readPendingJobMutation(storageKey),
  );
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');
  const [online, setOnline] = useState(() => navigator.onLine);
  const [refreshFailed, setRefreshFailed] = useState(false);
  const [reload, setReload] = useState(0);

  const [jobs, setJobs] = useState<JobListRow[]>([]);
  const [jobsMore, setJobsMore] = useState(false);
  /** The list inputs the shown rows answer; the list is loading while they differ. */
  const [jobsFor, setJobsFor] = useState('');
  const [bookings, setBookings] = useState<DispatchBooking[]>([]);
  const [bookingsMore, setBookingsMore] = useState(false);
  const [drivers, setDrivers] = useState<DriverOption[]>([]);
  const [reputation, setReputation] = useState<Reputation | null>(null);
  const [closedRatings, setClosedRatings] = useState<ReadonlySet<string>>(new Set());

  const rootRef = useRef<HTMLDivElement>(null);
  const mounted = useRef(true);
  const exclusive = useRef(false);
  const pendingRef = useLatest(pending);
  const bookingRef = useLatest(bookingId);
  const openJobRef = useLatest(openJobId);
  const holds = useRef(new Set<string>());
  const loader = useRef<{ jobId: string; load: JobLoader } | null>(null);
  const loaderWaiters = useRef(new Map<string, Array<() => void>>());
  /** Raised by every exclusive step and mutation: job loads started before are ignored. */
  const loadGeneration = useRef(0);
  const refreshRun = useRef<AbortController | null>(null);
  const serverFloor = useRef(0);
  const listInputs = useLatest({ page, archive, debouncedSearch, bookingsPage });

  useEffect(() => {
    mounted.current = true;
    return () => {
      mounted.current = false;
      refreshRun.current?.abort();
    };
  }, []);

  const userBusy = useCallback(
    () =>
      exclusive.current ||
      pendingRef.current !== null ||
      holds.current.size > 0 ||
      bookingRef.current !== '' ||
      typingIn(rootRef.current),
    [pendingRef, bookingRef],
  );

  /** Starting an exclusive step or a mutation: running job loads and refreshes are dropped. */
  const invalidateLoads = useCallback(() => {
    loadGeneration.current += 1;
    refreshRun.current?.abort();
    refreshRun.current = null;
  }, []);

  const waitForLoader = useCallback(
    (jobId: string) =>
      new Promise<JobLoader>((resolve, reject) => {
        const current = loader.current;
        if (current?.jobId === jobId) {
          resolve(current.load);
          return;
        }
        const timer = setTimeout(
          () => reject(new Error('job_detail_unavailable')),
          DETAIL_READY_MS,
        );
        const waiters = loaderWaiters.current.get(jobId) ?? [];
        waiters.push(() => {
          clearTimeout(timer);
          const ready = loader.current;
          if (ready?.jobId === jobId) resolve(ready.load);
        });
        loaderWaiters.current.set(jobId, waiters);
      }),
    [],
  );

  /** Opens `jobId` (when not open) and loads it in full through the detail. */
  const loadJob = useCallback(
    async (jobId: string) => {
      if (!Detail) return;
      setOpenJobId(jobId);
      const load = await waitForLoader(jobId);
      await load(false);
    },
    [Detail, waitForLoader],
  );

  const runExclusive = useCallback(
    async (step: () => Promise<void>): Promise<boolean> => {
      if (exclusive.current) return false;
      exclusive.current = true;
      invalidateLoads();
      setBusy(true);
      setError('');
      setSuccess('');
      try {
        await step();
        return true;
      } catch {
        if (mounted.current) setError(t.failure);
        return false;
      } finally {
        exclusive.current = false;
        if (mounted.current) setBusy(false);
      }
    },
    [invalidateLoads, t.failure],
  );

  const runJobMutation = useCallback(
    async (mutation: JobMutation, isRetry = false): Promise<boolean> => {
      if (exclusive.current || (pendingRef.current !== null && !isRetry)) return false;
      exclusive.current = true;
      invalidateLoads();
      setBusy(true);
      setError('');
      setSuccess('');
      try {
        if (!writePendingJobMutation(storageKey, mutation)) {
          setError(t.storage);
          return false;
        }
        pendingRef.current = mutation;
        setPending(mutation);
        let answer: unknown;
        try {
          answer = await rpc(client, mutation.name, mutation.args);
        } catch (failure) {
          if (isPermanentBackendError(failure)) {
            forgetPendingJobMutation(storageKey);
            pendingRef.current = null;
            if (mounted.current) setPending(null);
          }
          if (!mounted.current) return false;
          if (mutation.name === 'lq_rate_job' && isRatingClosed(failure)) {
            const agreement = String(mutation.args.p_agreement);
            setClosedRatings((closed) => new Set([...closed, agreement]));
          }
          setError(mutationFailureText(failure, t, mutation.name));
          return false;
        }
        forgetPendingJobMutation(storageKey);
        pendingRef.current = null;
        if (!mounted.current) return true;
        setPending(null);
        setBookingId('');
        setReload((value) => value + 1);
        const target =
          mutation.name === 'lq_dispatch_create'
            ? typeof answer === 'string' && answer !== ''
              ? answer
              : String(mutation.args.p_id)
            : mutation.name === 'lq_job_action'
              ? String(mutation.args.p_job)
              : openJobRef.current;
        try {
          if (target) await loadJob(target);
        } catch {
          if (mounted.current) setError(t.failure);
          return true;
        }
        if (!mounted.current) return true;
        setSuccess(
          mutation.name === 'lq_rate_job'
            ? t.ratingSaved
            : mutation.name === 'lq_job_action' && mutation.args.p_action === 'issue'
              ? t.issueSaved
              : t.recorded,
        );
        return true;
      } finally {
        exclusive.current = false;
        if (mounted.current) setBusy(false);
      }
    },
    [client, invalidateLoads, loadJob, storageKey, t, pendingRef, openJobRef],
  );

  const sendJobAction = useCallback(
    (job: Pick<Job, 'id' | 'version'>, action: JobActionName, extra: JobActionExtra = {}) =>
      runJobMutation({
        name: 'lq_job_action',
        args: {
          p_job: job.id,
          p_request: newId(),
          p_version: job.version,
          p_action: action,
          p_stop: null,
          p_driver: null,
          p_note: '',
          ...extra,
        },
      }),
    [newId, runJobMutation],
  );

  const registerJobLoader = useCallback((jobId: string, load: JobLoader) => {
    const entry = { jobId, load };
    loader.current = entry;
    const waiters = loaderWaiters.current.get(jobId) ?? [];
    loaderWaiters.current.delete(jobId);
    for (const wake of waiters) wake();
    return () => {
      if (loader.current === entry) loader.current = null;
    };
  }, []);

  const [holdCount, setHoldCount] = useState(0);
  const holdRefresh = useCallback((reason: string, held: boolean) => {
    const had = holds.current.has(reason);
    if (held === had) return;
    if (held) holds.current.add(reason);
    else holds.current.delete(reason);
    setHoldCount(holds.current.size);
  }, []);

  const serverNow = useCallback(() => Math.max(now(), serverFloor.current), [now]);
  const noteServerTime = useCallback((instant: string | null | undefined) => {
    const time = instant ? Date.parse(instant) : Number.NaN;
    if (!Number.isNaN(time) && time > serverFloor.current) serverFloor.current = time;
  }, []);
  const ratingClosed = useCallback(
    (agreementId: string) => closedRatings.has(agreementId),
    [closedRatings],
  );

  const openJob = useCallback(
    (jobId: string) => void runExclusive(() => loadJob(jobId)),
    [loadJob, runExclusive],
  );

  const back = useCallback(() => {
    invalidateLoads();
    setOpenJobId(null);
  }, [invalidateLoads]);

  // The job of an alert route, once at mount.
  // Taken once: a later change of the handler (another language) must not open it again.
  const initial = useRef(initialJob);
  useEffect(() => {
    const jobId = initial.current;
    initial.current = '';
    if (isJobId(jobId)) openJob(jobId);
  }, [openJob]);

  // The list, bookings, drivers and reputation.
  const listKey = JSON.stringify([orgId, role, page, archive, debouncedSearch, reload]);
  const jobsLoading = jobsFor !== listKey;
  useEffect(() => {
    let gone = false;
    rpc<unknown>(client, 'lq_job_list', {
      p_org: orgId,
      p_offset: page * JOB_PAGE_SIZE,
      p_archive: archive,
      p_query: debouncedSearch,
    }).then(
      (answer) => {
        if (gone) return;
        const list = rows<JobListRow>(answer);
        setJobs(list.slice(0, JOB_PAGE_SIZE));
        setJobsMore(list.length > JOB_PAGE_SIZE);
        setJobsFor(listKey);
      },
      () => {
        if (gone) return;
        setJobs([]);
        setJobsMore(false);
        setJobsFor(listKey);
        setError(t.failure);
      },
    );
    return () => {
      gone = true;
    };
  }, [client, orgId, page, archive, debouncedSearch, listKey, t.failure]);

  useEffect(() => {
    if (!dispatcher) return undefined;
    let gone = false;
    rpc<unknown>(client, 'lq_dispatch_bookings', {
      p_org: orgId,
      p_offset: bookingsPage * JOB_PAGE_SIZE,
    }).then(
      (answer) => {
        if (gone) return;
        const list = rows<DispatchBooking>(answer);
        setBookings(list.slice(0, JOB_PAGE_SIZE));
        setBookingsMore(list.length > JOB_PAGE_SIZE);
      },
      () => {
        if (!gone) setError(t.failure);
      },
    );
    return () => {
      gone = true;
    };
  }, [client, dispatcher, orgId, bookingsPage, reload, t.failure]);

  useEffect(() => {
    if (!dispatcher) return undefined;
    let gone = false;
    rpc<unknown>(client, 'lq_dispatch_drivers', {
      p_org: orgId,
      p_query: debouncedDriverQuery,
    }).then(
      (answer) => {
        if (!gone) setDrivers(rows<DriverOption>(answer));
      },
      () => {
        if (!gone) setError(t.failure);
      },
    );
    return () => {
      gone = true;
    };
  }, [client, dispatcher, orgId, debouncedDriverQuery, reload, t.failure]);

  useEffect(() => {
    let gone = false;
    rpc<Reputation>(client, 'lq_reputation', { p_org: orgId }).then(
      (answer) => {
        if (gone || answer === null || typeof answer !== 'object') return;
        setReputation(answer);
        for (const review of rows<{ created_at?: string }>(answer.reviews)) {
          noteServerTime(review.created_at);
        }
      },
      () => {
        if (!gone) setReputation(null);
      },
    );
    return () => {
      gone = true;
    };
  }, [client, orgId, reload, noteServerTime]);

  // Live refresh.
  const refresh = useCallback(async () => {
    if (refreshRun.current || document.hidden || !navigator.onLine || userBusy()) return;
    const controller = new AbortController();
    refreshRun.current = controller;
    const generation = loadGeneration.current;
    try {
      const jobId = openJobRef.current;
      if (jobId) {
        const current = loader.current;
        if (current?.jobId !== jobId) return;
        await current.load(true, controller.signal);
      } else {
        const inputs = listInputs.current;
        const [list, booked] = await Promise.all([
          rpc<unknown>(
            client,
            'lq_job_list',
            {
              p_org: orgId,
              p_offset: inputs.page * JOB_PAGE_SIZE,
              p_archive: inputs.archive,
              p_query: inputs.debouncedSearch,
            },
            controller.signal,
          ),
          dispatcher
            ? rpc<unknown>(
                client,
                'lq_dispatch_bookings',
                { p_org: orgId, p_offset: inputs.bookingsPage * JOB_PAGE_SIZE },
                controller.signal,
              )
            : Promise.resolve(null),
        ]);
        if (
          !mounted.current ||
          controller.signal.aborted ||
          generation !== loadGeneration.current ||
          openJobRef.current !== null ||
          userBusy()
        ) {
          return;
        }
        const jobRows = rows<JobListRow>(list);
        setJobs(jobRows.slice(0, JOB_PAGE_SIZE));
        setJobsMore(jobRows.length > JOB_PAGE_SIZE);
        if (dispatcher) {
          const bookingRows = rows<DispatchBooking>(booked);
          setBookings(bookingRows.slice(0, JOB_PAGE_SIZE));
          setBookingsMore(bookingRows.length > JOB_PAGE_SIZE);
        }
      }
      if (mounted.current) setRefreshFailed(false);
    } catch (failure) {
      if (mounted.current && !isAbort(failure) && !controller.signal.aborted) {
        setRefreshFailed(true);
      }
    } finally {
      if (refreshRun.current === controller) refreshRun.current = null;
    }
  }, [client, dispatcher, orgId, userBusy, listInputs, openJobRef]);

  const refreshRef = useLatest(refresh);
  useEffect(() => {
    const run = () => void refreshRef.current();
    const timer = setInterval(run, LIVE_JOB_REFRESH_MS);
    const visible = () => {
      if (!document.hidden) run();
    };
    const goOnline = () => {
      setOnline(true);
      run();
    };
    const goOffline = () => setOnline(false);
    window.addEventListener('focus', run);
    window.addEventListener('online', goOnline);
    window.addEventListener('offline', goOffline);
    document.addEventListener('visibilitychange', visible);
    return () => {
      clearInterval(timer);
      window.removeEventListener('focus', run);
      window.removeEventListener('online', goOnline);
      window.removeEventListener('offline', goOffline);
      document.removeEventListener('visibilitychange', visible);
    };
  }, [refreshRef]);

  const manualRefresh = () =>
    void runExclusive(async () => {
      setReload((value) => value + 1);
      const jobId = openJobRef.current;
      if (jobId) await loadJob(jobId);
    });

  const area = useMemo<JobArea>(
    () => ({
      orgId,
      userId,
      role,
      language,
      dispatcher,
      busy,
      pending: pending !== null,
      online,
      drivers,
      runJobMutation,
      sendJobAction,
      runExclusive,
      registerJobLoader,
      holdRefresh,
      userBusy,
      serverNow,
      noteServerTime,
      ratingClosed,
    }),
    [
      orgId,
      userId,
      role,
      language,
      dispatcher,
      busy,
      pending,
      online,
      drivers,
      runJobMutation,
      sendJobAction,
      runExclusive,
      registerJobLoader,
      holdRefresh,
      userBusy,
      serverNow,
      noteServerTime,
      ratingClosed,
    ],
  );

  const forwarding = bookings.filter(isForwardingBooking);
  const offered = dispatchableBookings(bookings, orgId);
  const chosen = offered.find((booking) => booking.id === bookingId) ?? null;
  const tracked = bookings.filter((booking) => booking.job_id);
  const chosenForwarding = forwarding.find((booking) => booking.id === forwardingId) ?? null;
  const mutationBlocked = busy || pending !== null || !online;

  const dispatch = (driverId: string, payload: DispatchPayload) => {
    if (!chosen) return;
    void runJobMutation({
      name: 'lq_dispatch_create',
      args: { p_id: newId(), p_agreement: chosen.id, p_driver: driverId, p_payload: payload },
    });
  };

  const heading = dispatcher ? <h2>{t.title}</h2> : <h1>{t.title}</h1>;

  return (
    <JobAreaContext.Provider value={area}>
      <div className="jobs-area" ref={rootRef} data-refresh-holds={holdCount}>
        <header className="jobs-heading">
          {heading}
          <p>{dispatcher ? t.intro : t.driverIntro}</p>
          <button type="button" disabled={busy} onClick={manualRefresh}>
            {t.refresh}
          </button>
        </header>
        <p className="hint" role="status">
          {refreshFailed ? lt.refreshDelayed : lt.liveStatus}
        </p>
        {!online && <p className="notice">{t.offline}</p>}
        {error && (
          <p className="error" role="alert">
            {error}
          </p>
        )}
        {success && <p className="success">{success}</p>}
        {pending && (
          <div className="notice pending-request">
            <p>{t.pending}</p>
            <p className="hint">{t.pendingHint}</p>
            <button
              type="button"
              disabled={busy || !online}
              onClick={() => void runJobMutation(pending, true)}
            >
              {t.retry}
            </button>
          </div>
        )}
        {openJobId ? (
          Detail ? (
            <Suspense fallback={<p>{t.loading}</p>}>
              <Detail
                key={openJobId}
                orgId={orgId}
                userId={userId}
                role={role}
                language={language}
                jobId={openJobId}
                onBack={back}
                onChanged={() => setReload((value) => value + 1)}
              />
            </Suspense>
          ) : (
            <button type="button" disabled={busy} onClick={back}>
              {t.back}
            </button>
          )
        ) : (
          <>
            {dispatcher && forwarding.length > 0 && (
              <section className="jobs-forwarding">
                <h3>{lt.forwarding}</h3>
                <Field label={lt.forwarding}>
                  <select
                    value={forwardingId}
                    onChange={(event) => setForwardingId(event.target.value)}
                  >
                    <option value="">{t.choose}</option>
                    {forwarding.map((booking) => (
                      <option key={booking.id} value={booking.id}>
                        {booking.title} ({booking.origin} → {booking.destination})
                      </option>
                    ))}
                  </select>
                </Field>
                {chosenForwarding && (
                  <ForwardingProgress
                    key={chosenForwarding.id}
                    agreementId={chosenForwarding.id}
                    orgId={orgId}
                    userId={userId}
                    language={language}
                    canEdit={dispatcher}
                  />
                )}
              </section>
            )}
            {dispatcher && (
              <details className="jobs-dispatch">
                <summary>{t.create}</summary>
                {bookings.length === 0 ? (
                  <p>{t.noBookings}</p>
                ) : (
                  <>
                    <Field label={t.booking}>
                      <select
                        value={bookingId}
                        disabled={busy || pending !== null}
                        onChange={(event) => setBookingId(event.target.value)}
                      >
                        <option value="">{t.choose}</option>
                        {offered.map((booking) => (
                          <option key={booking.id} value={booking.id}>
                            {booking.title} ({booking.origin} → {booking.destination})
                          </option>
                        ))}
                      </select>
                    </Field>
                    <Pager
                      texts={t}
                      page={bookingsPage}
                      more={bookingsMore}
                      onPage={setBookingsPage}
                    />
                    {chosen && (
                      <DispatchForm
                        key={chosen.id}
                        booking={chosen}
                        drivers={drivers}
                        language={language}
                        disabled={mutationBlocked}
                        userId={userId}
                        driverQuery={driverQuery}
                        onDriverQuery={setDriverQuery}
                        onSave={dispatch}
                      />
                    )}
                  </>
                )}
              </details>
            )}
            <div className="jobs-filters">
              <Field label={t.search}>
                <input
                  type="search"
                  maxLength={SEARCH_MAX}
                  value={search}
                  onChange={(event) => setSearch(event.target.value)}
                />
              </Field>
              <label>
                <input
                  type="checkbox"
                  checked={archive}
                  onChange={(event) => {
                    setArchive(event.target.checked);
                    setPage(0);
                  }}
                />
                {t.archive}
              </label>
            </div>
            {jobsLoading ? (
              <p>{t.loading}</p>
            ) : jobs.length === 0 ? (
              <p>{t.empty}</p>
            ) : (
              <ul className="jobs-list">
                {jobs.map((job) => (
                  <li key={job.id}>
                    <button type="button" disabled={busy} onClick={() => openJob(job.id)}>
                      <strong>{job.title}</strong>
                      <span>
                        {job.vehicle?.label} · {job.vehicle?.plate}
                      </span>
                      <span>{dateText(job.start_at, language, job.time_zone)}</span>
                      <span>{jobStatusLabel(job, t)}</span>
                    </button>
                  </li>
                ))}
              </ul>
            )}
            <Pager texts={t} page={page} more={jobsMore} onPage={setPage} />
            {dispatcher && tracked.length > 0 && (
              <section className="jobs-tracking">
                <h3>{t.customerTracking}</h3>
                {tracked.map((booking) => (
                  <button
                    key={booking.id}
                    type="button"
                    disabled={busy}
                    onClick={() => openJob(String(booking.job_id))}
                  >
                    {booking.title} —{' '}
                    {booking.job_status ? jobStatusLabel({ status: booking.job_status }, t) : ''}
                  </button>
                ))}
              </section>
            )}
            {reputation && (
              <section className="jobs-reputation">
                <h3>{t.reputation}</h3>
                {reputation.count > 0 ? (
                  <>
                    <p>
                      {reputation.average}/5 · {reputation.count} {t.reviews}
                    </p>
                    <ul>
                      {rows<Reputation['reviews'][number]>(reputation.reviews).map(
                        (review, index) => (
                          <li key={`${review.created_at}:${index}`}>
                            <p>
                              {review.stars}/5 — {review.author}
                            </p>
                            {review.comment && <p>{review.comment}</p>}
                            <small>{dateText(review.created_at, language)}</small>
                          </li>
                        ),
                      )}
                    </ul>
                  </>
                ) : (
                  <p>{t.noReviews}</p>
                )}
              </section>
            )}
          </>
        )}
      </div>
    </JobAreaContext.Provider>
  );
}

function Pager({
  texts,
  page,
  more,
  onPage,
}: {
  texts: (typeof jobTexts)['en'];
  page: number;
  more: boolean;
  onPage: (page: number) => void;
}) {
  return (
    <nav className="pager">
      <button type="button" disabled={page === 0} onClick={() => onPage(page - 1)}>
        {texts.previous}
      </button>
      <span>
        {texts.page} {page + 1}
      </span>
      <button type="button" disabled={!more} onClick={() => onPage(page + 1)}>
        {texts.more}
      </button>
    </nav>
  );
}

export default Operations;
