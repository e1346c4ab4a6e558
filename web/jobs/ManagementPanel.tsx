/**
 * The management of an open job, shown inside the job detail: reporting a problem (anyone who
 * has the job open, while it is active), changing the driver or reactivating a cancelled job, and
 * cancelling an assigned job (the dispatchers of the job's organisation). Every change goes
 * through the area's durable runner; an expanded panel or the open dialog holds the live refresh.
 *
 * Mounted by the detail as `<ManagementPanel job={job} />` inside the area's `JobAreaContext`.
 */
import { useState, type FormEvent } from 'react';
import { jobTexts } from '../i18n/job-texts';
import { Field } from '../shell/ui/Field';
import { Modal } from '../shell/ui/Modal';
import { useJobArea, useRefreshHold } from './area';
import { isJobActive, type Job } from './job-data';

export const REASON_MIN = 3;
export const REASON_MAX = 1000;

export interface ManagementPanelProps {
  job: Job;
}

function ReasonField({
  label,
  value,
  onChange,
  disabled,
}: {
  label: string;
  value: string;
  onChange: (value: string) => void;
  disabled: boolean;
}) {
  return (
    <Field label={label} wide>
      <textarea
        required
        minLength={REASON_MIN}
        maxLength={REASON_MAX}
        value={value}
        disabled={disabled}
        onChange={(event) => onChange(event.target.value)}
      />
    </Field>
  );
}

/** A reason as it is sent: trimmed; null when nothing but spaces was typed. */
function sentReason(reason: string): string | null {
  const trimmed = reason.trim();
  return trimmed === '' || reason.length < REASON_MIN || reason.length > REASON_MAX
    ? null
    : trimmed;
}

export function ManagementPanel({ job }: ManagementPanelProps) {
  const area = useJobArea();
  const t = jobTexts[area.language];
  const blocked = area.busy || area.pending || !area.online;
  const active = isJobActive(job);
  const own = area.dispatcher && job.provider_org === area.orgId;
  const canChangeDriver = own && (active || job.status === 'cancelled');
  const canCancel = own && job.status === 'assigned';

  const [issueOpen, setIssueOpen] = useState(false);
  const [issueReason, setIssueReason] = useState('');
  const [driverOpen, setDriverOpen] = useState(false);
  const [driver, setDriver] = useState('');
  const [driverReason, setDriverReason] = useState('');
  const [cancelOpen, setCancelOpen] = useState(false);
  const [cancelReason, setCancelReason] = useState('');

  useRefreshHold('management:issue', issueOpen && active);
  useRefreshHold('management:driver', driverOpen && canChangeDriver);
  useRefreshHold('management:cancel', cancelOpen && canCancel);

  const offered =
    job.status === 'cancelled'
      ? area.drivers
      : area.drivers.filter((item) => item.user_id !== job.driver_id);

  const submitIssue = async (event: FormEvent) => {
    event.preventDefault();
    const note = sentReason(issueReason);
    if (blocked || note === null) return;
    if (await area.sendJobAction(job, 'issue', { p_note: note })) {
      setIssueReason('');
      setIssueOpen(false);
    }
  };

  const submitDriver = async (event: FormEvent) => {
    event.preventDefault();
    const note = sentReason(driverReason);
    if (blocked || note === null || driver === '') return;
    const action = job.status === 'cancelled' ? 'resume' : 'reassign';
    if (await area.sendJobAction(job, action, { p_driver: driver, p_note: note })) {
      setDriver('');
      setDriverReason('');
      setDriverOpen(false);
    }
  };

  const submitCancel = async (event: FormEvent) => {
    event.preventDefault();
    const note = sentReason(cancelReason);
    if (blocked || note === null) return;
    if (await area.sendJobAction(job, 'cancel', { p_note: note })) {
      setCancelReason('');
      setCancelOpen(false);
    }
  };

  return (
    <div className="job-management">
      {active && (
        <details open={issueOpen} onToggle={(event) => setIssueOpen(event.currentTarget.open)}>
          <summary>{t.issue}</summary>
          <form onSubmit={(event) => void submitIssue(event)}>
            <p className="hint">{t.issueHint}</p>
            <ReasonField
              label={t.reason}
              value={issueReason}
              onChange={setIssueReason}
              disabled={area.busy}
            />
            <button type="submit" disabled={blocked}>
              {t.issue}
            </button>
          </form>
        </details>
      )}
      {canChangeDriver && (
        <details open={driverOpen} onToggle={(event) => setDriverOpen(event.currentTarget.open)}>
          <summary>{job.status === 'cancelled' ? t.resume : t.reassign}</summary>
          <form onSubmit={(event) => void submitDriver(event)}>
            <p className="hint">{job.status === 'cancelled' ? t.resumeHint : t.reassignHint}</p>
            <Field label={t.driver}>
              <select
                required
                value={driver}
                disabled={area.busy}
                onChange={(event) => setDriver(event.target.value)}
              >
                <option value="">{t.choose}</option>
                {offered.map((item) => (
                  <option key={item.user_id} value={item.user_id}>
                    {item.email}
                  </option>
                ))}
              </select>
            </Field>
            <ReasonField
              label={t.reason}
              value={driverReason}
              onChange={setDriverReason}
              disabled={area.busy}
            />
            <button type="submit" disabled={blocked}>
              {t.apply}
            </button>
          </form>
        </details>
      )}
      {canCancel && (
        <button type="button" disabled={blocked} onClick={() => setCancelOpen(true)}>
          {t.cancelJob}
        </button>
      )}
      {canCancel && cancelOpen && (
        <Modal
          title={t.cancelJob}
          closeLabel={t.close}
          busy={area.busy}
          onClose={() => {
            if (!area.busy) setCancelOpen(false);
          }}
        >
          <form onSubmit={(event) => void submitCancel(event)}>
            <p>{t.cancelHint}</p>
            <ReasonField
              label={t.reason}
              value={cancelReason}
              onChange={setCancelReason}
              disabled={area.busy}
            />
            <div className="modal-actions">
              <button type="button" disabled={area.busy} onClick={() => setCancelOpen(false)}>
                {t.cancel}
              </button>
              <button type="submit" disabled={blocked}>
                {t.confirm}
              </button>
            </div>
          </form>
        </Modal>
      )}
    </div>
  );
}

export default ManagementPanel;
