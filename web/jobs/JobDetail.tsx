/**
 * The open job: its facts and progress, the next stop with navigation, call and copy buttons and
 * the driver's confirmation, the whole route, the area's management and review panels, the
 * driver's location, the delivery evidence, the chat, the cargo photos and the history.
 *
 * The detail owns the job's load and hands it to the area, which runs it when the job is opened,
 * after each change and on every live refresh; a refresh that finds the job gone or forbidden
 * returns to the list.
 */
import { useEffect, useRef, useState } from 'react';
import { useAccountEnvironment } from '../account/environment';
import { formatDateTime } from '../domain';
import { jobTexts } from '../i18n/job-texts';
import type { UiLanguage } from '../i18n/language';
import { Modal } from '../shell/ui';
import { callUrl } from '../shell/ui/maps';
import { useJobArea, useRefreshHold } from './area';
import { DeliveryEvidence } from './DeliveryEvidence';
import { isJobActive, jobStatusLabel, nextOpenStop, type Job, type JobStop } from './job-data';
import { OpenJobLoader, type OpenJob } from './job-loader';
import { JobChat } from './JobChat';
import { JobPhotos } from './JobPhotos';
import { LocationSharing } from './LocationSharing';
import { ManagementPanel } from './ManagementPanel';
import {
  NAVIGATION_CHOICES,
  navigationUrl,
  readNavigationChoice,
  writeNavigationChoice,
  type NavigationChoice,
} from './navigation';
import type { JobDetailProps } from './Operations';
import { ReviewPanel } from './ReviewPanel';
import './jobs.css';

export const DRIVER_CARGO_PREVIEW = 180;

const EVENT_LABELS: Record<string, 'created' | 'complete' | 'reassign' | 'cancelJob' | 'resume'> = {
  created: 'created',
  complete: 'complete',
  reassign: 'reassign',
  cancel: 'cancelJob',
  resume: 'resume',
};

function zoned(instant: string | null, language: UiLanguage, timeZone: string): string {
  if (!instant) return '';
  try {
    return formatDateTime(instant, language, timeZone);
  } catch {
    try {
      return formatDateTime(instant, language);
    } catch {
      return instant;
    }
  }
}

export interface JobFactsProps {
  job: Job;
  language: UiLanguage;
  driverLabel?: string;
}

/** Vehicle, driver, times, cargo and notes of a job. */
export function JobFacts({ job, language, driverLabel }: JobFactsProps) {
  const t = jobTexts[language];
  return (
    <dl className="job-facts">
      <dt>{t.vehicle}</dt>
      <dd>
        {job.vehicle?.label} {job.vehicle?.plate}
      </dd>
      {driverLabel ? (
        <>
          <dt>{t.driver}</dt>
          <dd>{driverLabel}</dd>
        </>
      ) : null}
      <dt>{t.start}</dt>
      <dd>
        {zoned(job.start_at, language, job.time_zone)} –{' '}
        {zoned(job.end_at, language, job.time_zone)} ({job.time_zone})
      </dd>
      <dt>{t.cargo}</dt>
      <dd className="multiline">{job.cargo}</dd>
      {job.notes ? (
        <>
          <dt>{t.notes}</dt>
          <dd className="multiline">{job.notes}</dd>
        </>
      ) : null}
    </dl>
  );
}

export function JobDetail({
  orgId,
  userId,
  role,
  language,
  jobId,
  onBack,
  onChanged,
}: JobDetailProps) {
  const area = useJobArea();
  const { client, now } = useAccountEnvironment();
  const t = jobTexts[language];
  const [open, setOpen] = useState<OpenJob | null>(null);
  const [confirming, setConfirming] = useState<JobStop | null>(null);
  const [choice, setChoice] = useState<NavigationChoice>(readNavigationChoice);
  const [copied, setCopied] = useState(false);
  const confirmingRef = useRef(false);
  const { registerJobLoader, userBusy, noteServerTime, dispatcher } = area;
  const callbacks = useRef({ onBack, onChanged, userBusy, noteServerTime });
  useEffect(() => {
    callbacks.current = { onBack, onChanged, userBusy, noteServerTime };
  });
  useRefreshHold('job-confirmation', confirming !== null);

  const loader = useRef<OpenJobLoader | null>(null);

  useEffect(() => {
    let shown = true;
    const load = new OpenJobLoader({
      client,
      dispatcher,
      now,
      shown: () => shown,
      busy: () => confirmingRef.current || callbacks.current.userBusy(),
      apply: (loaded) => {
        if (!loaded) {
          callbacks.current.onBack();
          return;
        }
        callbacks.current.noteServerTime(loaded.job.completed_at);
        for (const event of loaded.events) callbacks.current.noteServerTime(event.created_at);
        setOpen(loaded);
      },
    });
    loader.current = load;
    const unregister = registerJobLoader(jobId, (refresh, signal) =>
      load.loadJob(jobId, refresh, signal),
    );
    return () => {
      shown = false;
      load.close();
      unregister();
    };
  }, [registerJobLoader, client, dispatcher, now, jobId]);

  useEffect(() => {
    confirmingRef.current = confirming !== null;
  }, [confirming]);

  if (!open) return <p className="hint">{t.loading}</p>;
  const { job, stops, events, reviews } = open;
  const active = isJobActive(job);
  const ownJob = job.provider_org === orgId;
  const blocked = area.busy || area.pending || !area.online;
  const next = active ? nextOpenStop(stops) : null;
  const completed = stops.filter((stop) => stop.completed_at).length;
  const isDriver = role === 'driver';
  const mayConfirm =
    ownJob &&
    job.driver_id === userId &&
    (role === 'owner' || role === 'dispatcher' || role === 'driver');
  const driverLabel = ownJob
    ? job.driver_id === userId
      ? t.self
      : (area.drivers.find((driver) => driver.user_id === job.driver_id)?.email ?? '')
    : undefined;
  const kindLabel = (stop: JobStop) => (stop.kind === 'pickup' ? t.pickup : t.delivery);

  const back = () => {
    loader.current?.close();
    onBack();
  };

  const copyAddress = async (address: string) => {
    setCopied(false);
    const done = await area.runExclusive(() => navigator.clipboard.writeText(address));
    if (done) setCopied(true);
  };

  const confirm = async () => {
    if (!confirming) return;
    const stop = confirming;
    const sent = await area.sendJobAction(job, 'complete', { p_stop: stop.id });
    if (sent) {
      setConfirming(null);
      onChanged();
    }
  };

  const chooseApp = (value: NavigationChoice) => {
    setChoice(value);
    writeNavigationChoice(value);
  };

  const cargoPreview =
    job.cargo.length > DRIVER_CARGO_PREVIEW
      ? `${job.cargo.slice(0, DRIVER_CARGO_PREVIEW)}…`
      : job.cargo;
  const Heading = isDriver ? 'h2' : 'h3';

  return (
    <article className="job-detail">
      <button type="button" className="button" disabled={area.busy} onClick={back}>
        {t.back}
      </button>
      <header className="job-summary">
        <Heading>{job.title}</Heading>
        <span className={job.status === 'delivered' ? 'tag success' : 'tag'}>
          {jobStatusLabel(job, t)}
        </span>
      </header>
      {isDriver ? (
        <>
          <p className="multiline">{cargoPreview}</p>
          <details>
            <summary>
              {t.vehicle} / {t.cargo}
            </summary>
            <JobFacts job={job} language={language} driverLabel={driverLabel} />
          </details>
        </>
      ) : (
        <JobFacts job={job} language={language} driverLabel={driverLabel} />
      )}
      <p>
        {t.progress}: {completed}/{stops.length}{' '}
        <progress max={Math.max(stops.length, 1)} value={completed} />
      </p>

      {next && (
        <section className="job-next" aria-label={t.next}>
          <p>
            {t.next}: {next.ordinal + 1}. {kindLabel(next)}
          </p>
          <h3>{next.site || kindLabel(next)}</h3>
          <p>{next.address}</p>
          <div className="job-actions">
            <a
              className="button primary"
              href={navigationUrl(next.address, choice)}
              {...(choice === 'external' ? {} : { target: '_blank', rel: 'noopener noreferrer' })}
            >
              {t.navigate}
            </a>
            {next.contact_phone && (
              <a className="button" href={callUrl(next.contact_phone)}>
                {t.call}
              </a>
            )}
            <button
              type="button"
              className="button"
              disabled={area.busy}
              onClick={() => void copyAddress(next.address)}
            >
              {t.copyAddress}
            </button>
          </div>
          {copied && <p className="status">{t.copied}</p>}
          {next.contact_name && (
            <p>
              {t.contact}: {next.contact_name}
            </p>
          )}
          {next.reference && (
            <p>
              {t.reference}: {next.reference}
            </p>
          )}
          {next.notes && <p className="multiline">{next.notes}</p>}
          <label className="field">
            <span>{t.maps}</span>
            <select
              value={choice}
              onChange={(event) => chooseApp(event.target.value as NavigationChoice)}
            >
              {NAVIGATION_CHOICES.map((app) => (
                <option key={app} value={app}>
                  {t[app]}
                </option>
              ))}
            </select>
          </label>
          <p className="hint">{t.mapsHint}</p>
          {mayConfirm ? (
            <button
              type="button"
              className="button primary"
              disabled={blocked}
              onClick={() => setConfirming(next)}
            >
              {next.kind === 'pickup' ? t.pickedUp : t.delivered}
            </button>
          ) : (
            <p className="hint">{t.driverRestricted}</p>
          )}
        </section>
      )}

      {confirming && (
        <Modal
          title={confirming.kind === 'pickup' ? t.confirmPickup : t.confirmDelivery}
          closeLabel={t.close}
          busy={area.busy}
          onClose={() => setConfirming(null)}
        >
          <p>
            <strong>{confirming.site || confirming.address}</strong>
          </p>
          <p>{confirming.address}</p>
          <p className="hint">{t.checkpointHint}</p>
          <div className="job-actions">
            <button
              type="button"
              className="button"
              disabled={area.busy}
              onClick={() => setConfirming(null)}
            >
              {t.cancel}
            </button>
            <button
              type="button"
              className="button primary"
              disabled={blocked}
              onClick={() => void confirm()}
            >
              {t.confirm}
            </button>
          </div>
        </Modal>
      )}

      {job.status === 'delivered' && <p className="status success">{t.allDone}</p>}

      <details className="job-route">
        <summary>
          {t.route} ({stops.length})
        </summary>
        <ol>
          {stops.map((stop) => (
            <li key={stop.id} className={stop.completed_at ? 'job-stop done' : 'job-stop'}>
              <strong>
                {stop.ordinal + 1}. {kindLabel(stop)}: {stop.site || stop.address}
              </strong>
              <p>{stop.address}</p>
              <p>
                {stop.completed_at
                  ? `${t.done}: ${zoned(stop.completed_at, language, job.time_zone)}`
                  : t.waiting}
              </p>
            </li>
          ))}
        </ol>
      </details>

      <ManagementPanel job={job} />
      {dispatcher && job.status === 'delivered' && <ReviewPanel job={job} reviews={reviews} />}

      <LocationSharing
        key={`${job.id}:${job.driver_id ?? ''}`}
        job={job}
        userId={userId}
        language={language}
      />
      <DeliveryEvidence
        key={`${job.id}:evidence`}
        job={job}
        stops={stops}
        userId={userId}
        language={language}
      />
      <JobChat
        key={job.id}
        jobId={job.id}
        active={active}
        language={language}
        userId={userId}
        driverId={job.driver_id}
      />
      <JobPhotos jobId={job.id} active={active} language={language} />

      <details className="job-history">
        <summary>{t.history}</summary>
        <ul>
          {events.map((event) => {
            const key = EVENT_LABELS[event.action];
            return (
              <li key={event.id}>
                <strong>{key ? t[key] : t.issue}</strong>{' '}
                <small>{zoned(event.created_at, language, job.time_zone)}</small>
                {event.note && <p className="multiline">{event.note}</p>}
              </li>
            );
          })}
        </ul>
      </details>
    </article>
  );
}

export default JobDetail;
