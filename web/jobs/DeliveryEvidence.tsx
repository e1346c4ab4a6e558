/**
 * The receiver's acknowledgement at a delivery stop: the saved versions with their printable
 * page, and for the job's driver the form with the signature pad. The exact request is stored on
 * the device before it is sent; until its row shows in the list, the call succeeds, a final
 * refusal ends it, the user discards it or 15 minutes pass, the form stays locked to it and a
 * retry re-sends it unchanged, so a lost answer never turns into a second, different
 * acknowledgement.
 */
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useAccountEnvironment } from '../account/environment';
import { deliveryEvidenceTexts, type DeliveryEvidenceTextKey } from '../i18n/job-detail-texts';
import type { UiLanguage } from '../i18n/language';
import { callRpc, CLOUD_NOT_CONNECTED } from '../shell/backend';
import { downloadBlob } from '../shell/ui/download';
import {
  DELIVERY_PENDING_TTL,
  NOTES_MAX,
  RECEIVER_NAME_MAX,
  RECEIVER_NAME_MIN,
  clearDeliveryPending,
  deliveryReceiptFileName,
  deliveryReceiptHtml,
  drawableStrokes,
  isValidDeliveryPayload,
  matchesDeliveryReceipt,
  readDeliveryPending,
  signaturePath,
  writeDeliveryPending,
  type DeliveryCondition,
  type DeliveryEvidenceRow,
  type DeliveryPayload,
  type DeliverySaveArgs,
  type SignatureStroke,
} from './delivery-evidence-pending';
import { isJobActive, type Job, type JobStop } from './job-data';
import { PAD_HEIGHT, PAD_WIDTH, SignaturePad } from './SignaturePad';

export const EVIDENCE_LIMIT = 40;

/** Refusals after which the same request can never succeed. */
const FINAL_REFUSALS = [
  'forbidden',
  'version_conflict',
  'evidence_archived',
  'invalid_',
  'signature_too_large',
  'evidence_limit',
  'previous_stop_incomplete',
  'request_conflict',
];

export interface DeliveryEvidenceProps {
  job: Pick<Job, 'id' | 'status' | 'driver_id' | 'version'>;
  stops: readonly JobStop[];
  userId: string;
  language: UiLanguage;
}

interface Form {
  stop: string;
  name: string;
  condition: DeliveryCondition;
  notes: string;
  consent: boolean;
  strokes: SignatureStroke[];
}

const EMPTY_FORM: Form = {
  stop: '',
  name: '',
  condition: 'received',
  notes: '',
  consent: false,
  strokes: [],
};

function formOf(args: DeliverySaveArgs): Form {
  const payload = args.p_payload;
  return {
    stop: args.p_stop,
    name: payload.receiverName,
    condition: payload.condition,
    notes: payload.notes,
    consent: payload.consent,
    strokes: payload.strokes,
  };
}

function errorMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (error !== null && typeof error === 'object') {
    return String((error as { message?: unknown }).message ?? '');
  }
  return String(error);
}

function localTime(instant: string, language: UiLanguage): string {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) return instant;
  return date.toLocaleString(language === 'sr' ? 'sr-Latn' : language);
}

/** Delivery stops whose every earlier stop is confirmed. */
export function eligibleDeliveryStops(stops: readonly JobStop[]): JobStop[] {
  return stops.filter(
    (stop) =>
      stop.kind === 'delivery' &&
      stops.every((other) => other.ordinal >= stop.ordinal || Boolean(other.completed_at)),
  );
}

async function readEvidence(
  client: ReturnType<typeof useAccountEnvironment>['client'],
  jobId: string,
  signal: AbortSignal,
): Promise<DeliveryEvidenceRow[]> {
  if (!client) throw new Error(CLOUD_NOT_CONNECTED);
  const { data, error } = await client
    .from('lq_job_delivery_evidence')
    .select('*')
    .eq('job_id', jobId)
    .order('created_at', { ascending: false })
    .order('id', { ascending: false })
    .limit(EVIDENCE_LIMIT)
    .abortSignal(signal);
  if (error) throw error;
  return (data ?? []) as DeliveryEvidenceRow[];
}

export function DeliveryEvidence({ job, stops, userId, language }: DeliveryEvidenceProps) {
  const { client, newId, now } = useAccountEnvironment();
  const t = deliveryEvidenceTexts[language];
  const [opened] = useState(() => readDeliveryPending(userId, job.id, now()));
  const [pending, setPendingState] = useState<DeliverySaveArgs | null>(opened.pending);
  const [createdAt, setCreatedAt] = useState(opened.createdAt);
  const [issue, setIssue] = useState(opened.issue);
  const [message, setMessage] = useState<DeliveryEvidenceTextKey | ''>(
    opened.issue ? 'recovery' : '',
  );
  const [rows, setRows] = useState<DeliveryEvidenceRow[]>([]);
  const [reload, setReload] = useState(0);
  // The list read that answered last, failed or not; a newer one is loading until it answers.
  const [answered, setAnswered] = useState('');
  const [listError, setListError] = useState(false);
  const [saving, setSaving] = useState(false);
  const [saved, setSaved] = useState(false);
  const [form, setForm] = useState<Form>(() =>
    opened.pending ? formOf(opened.pending) : EMPTY_FORM,
  );
  const pendingRef = useRef(opened.pending);
  const savingRef = useRef(false);
  const alive = useRef(true);

  const setPending = (args: DeliverySaveArgs | null) => {
    pendingRef.current = args;
    setPendingState(args);
  };

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  // The list, read again when the job changes version and on request; it also recognises the
  // stored request when its row was saved although the answer was lost.
  const listKey = `${job.id}:${job.version}:${reload}`;
  const loading = answered !== listKey;
  useEffect(() => {
    const controller = new AbortController();
    readEvidence(client, job.id, controller.signal).then(
      (answer) => {
        if (controller.signal.aborted) return;
        setRows(answer);
        setListError(false);
        setAnswered(listKey);
        const stored = pendingRef.current;
        const row = stored && answer.find((candidate) => candidate.id === stored.p_id);
        if (stored && row && matchesDeliveryReceipt(row, stored, userId)) {
          const cleared = clearDeliveryPending(userId, job.id);
          pendingRef.current = null;
          setPendingState(null);
          setForm(EMPTY_FORM);
          setSaved(true);
          setMessage(cleared ? '' : 'recovery');
          if (!cleared) setIssue(true);
        }
      },
      () => {
        if (controller.signal.aborted) return;
        setListError(true);
        setAnswered(listKey);
      },
    );
    return () => controller.abort();
  }, [client, job.id, listKey, userId]);

  // A stored request older than 15 minutes is dropped and must be checked by the user.
  useEffect(() => {
    if (!pending) return undefined;
    const timer = setInterval(() => {
      if (savingRef.current || now() - createdAt < DELIVERY_PENDING_TTL) return;
      clearDeliveryPending(userId, job.id);
      setPending(null);
      setForm(EMPTY_FORM);
      setIssue(true);
      setMessage('recovery');
    }, 1000);
    return () => clearInterval(timer);
  }, [pending, createdAt, now, userId, job.id]);

  const eligible = eligibleDeliveryStops(stops);
  const canRecord = isJobActive(job) && job.driver_id === userId && eligible.length > 0;
  const offered = pending ? stops.filter((stop) => stop.kind === 'delivery') : eligible;
  const chosenStop = pending
    ? pending.p_stop
    : eligible.some((stop) => stop.id === form.stop)
      ? form.stop
      : (eligible[0]?.id ?? '');
  const locked = saving || pending !== null || listError || loading || issue;

  const save = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (savingRef.current || issue) return;
    let args = pendingRef.current;
    if (!args) {
      const payload: DeliveryPayload = {
        receiverName: form.name.trim(),
        condition: form.condition,
        notes: form.notes.trim(),
        consent: form.consent,
        strokes: form.strokes,
      };
      if (chosenStop === '' || !isValidDeliveryPayload(payload)) {
        setMessage('invalid');
        return;
      }
      const previous = rows
        .filter((row) => row.stop_id === chosenStop)
        .reduce<DeliveryEvidenceRow | null>(
          (newest, row) => (!newest || row.version > newest.version ? row : newest),
          null,
        );
      args = {
        p_id: newId(),
        p_job: job.id,
        p_stop: chosenStop,
        p_version: job.version,
        p_previous: previous?.id ?? null,
        p_payload: payload,
      };
      const at = now();
      if (!writeDeliveryPending(userId, job.id, args, at)) {
        setIssue(true);
        setMessage('recovery');
        return;
      }
      setCreatedAt(at);
    } else if (now() - createdAt >= DELIVERY_PENDING_TTL) {
      clearDeliveryPending(userId, job.id);
      setPending(null);
      setForm(EMPTY_FORM);
      setIssue(true);
      setMessage('recovery');
      return;
    }
    const sent = args;
    setPending(sent);
    setForm(formOf(sent));
    savingRef.current = true;
    setSaving(true);
    setMessage('');
    setSaved(false);
    try {
      await callRpc('lq_save_delivery_evidence', { ...sent }, client);
      const cleared = clearDeliveryPending(userId, job.id);
      if (!alive.current) return;
      setPending(null);
      setSaved(true);
      setForm(EMPTY_FORM);
      setReload((value) => value + 1);
      if (!cleared) {
        setIssue(true);
        setMessage('recovery');
      }
    } catch (error) {
      const text = errorMessage(error);
      const final = FINAL_REFUSALS.some((word) => text.includes(word));
      const cleared = final ? clearDeliveryPending(userId, job.id) : true;
      if (!alive.current) return;
      setMessage('error');
      if (final) {
        setPending(null);
        setReload((value) => value + 1);
        if (!cleared) setIssue(true);
      }
    } finally {
      savingRef.current = false;
      if (alive.current) setSaving(false);
    }
  };

  const discard = () => {
    if (!clearDeliveryPending(userId, job.id)) {
      setMessage('recovery');
      return;
    }
    setPending(null);
    setIssue(false);
    setMessage('');
    setForm(EMPTY_FORM);
    setReload((value) => value + 1);
  };

  const download = (row: DeliveryEvidenceRow) => {
    const blob = new Blob([deliveryReceiptHtml(row)], { type: 'text/html;charset=utf-8' });
    downloadBlob(deliveryReceiptFileName(row), blob);
  };

  const replaced = new Set(rows.map((row) => row.previous_id).filter(Boolean));
  const current = rows.filter((row) => !replaced.has(row.id));
  const earlier = rows.filter((row) => replaced.has(row.id));

  const rowView = (row: DeliveryEvidenceRow) => {
    const payload = (row.payload ?? {}) as Partial<DeliveryPayload>;
    return (
      <li key={row.id} className="evidence-row">
        <strong>
          {payload.receiverName} · {t.version} {row.version}
        </strong>
        <p>{row.stop_snapshot?.address}</p>
        <p className="multiline">
          {payload.condition === 'exception' ? t.exception : t.received}
          {payload.notes ? ` ${payload.notes}` : ''}
        </p>
        <small>{localTime(row.created_at, language)}</small>
        <svg
          viewBox={`0 0 ${PAD_WIDTH} ${PAD_HEIGHT}`}
          role="img"
          aria-label={t.signature}
          className="evidence-signature"
        >
          {drawableStrokes(payload).map((stroke, index) => (
            <path
              key={index}
              d={signaturePath(stroke)}
              fill="none"
              stroke="#142c46"
              strokeWidth={2}
              strokeLinecap="round"
              strokeLinejoin="round"
            />
          ))}
        </svg>
        <button type="button" className="button" onClick={() => download(row)}>
          {t.download}
        </button>
      </li>
    );
  };

  const set = <K extends keyof Form>(key: K, value: Form[K]) =>
    setForm((previous) => ({ ...previous, [key]: value }));

  return (
    <section className="job-panel delivery-evidence" aria-label={t.title}>
      <h3>{t.title}</h3>
      <p className="hint">{t.hint}</p>
      <button type="button" className="button" onClick={() => setReload((value) => value + 1)}>
        {t.reload}
      </button>
      {loading && <p className="hint">{t.loading}</p>}
      {listError && (
        <p className="form-error" role="alert">
          {t.error}
        </p>
      )}
      {!loading && !listError && rows.length === 0 && <p className="hint">{t.none}</p>}
      <ul className="evidence-rows">{current.map(rowView)}</ul>
      {earlier.length > 0 && (
        <details>
          <summary>{t.earlier}</summary>
          <ul className="evidence-rows">{earlier.map(rowView)}</ul>
        </details>
      )}
      {canRecord || pending ? (
        <form className="evidence-form" onSubmit={(event) => void save(event)}>
          <label className="field">
            <span>{t.stop}</span>
            <select
              value={chosenStop}
              disabled={locked}
              required
              onChange={(event) => set('stop', event.target.value)}
            >
              {offered.map((stop) => (
                <option key={stop.id} value={stop.id}>
                  {stop.ordinal + 1}. {stop.address}
                </option>
              ))}
            </select>
          </label>
          <label className="field">
            <span>{t.name}</span>
            <input
              value={form.name}
              disabled={locked}
              required
              minLength={RECEIVER_NAME_MIN}
              maxLength={RECEIVER_NAME_MAX}
              onChange={(event) => set('name', event.target.value)}
            />
          </label>
          <label className="field">
            <span>{t.condition}</span>
            <select
              value={form.condition}
              disabled={locked}
              onChange={(event) => set('condition', event.target.value as DeliveryCondition)}
            >
              <option value="received">{t.received}</option>
              <option value="exception">{t.exception}</option>
            </select>
          </label>
          <label className="field">
            <span>{t.notes}</span>
            <textarea
              value={form.notes}
              disabled={locked}
              maxLength={NOTES_MAX}
              required={form.condition === 'exception'}
              rows={3}
              onChange={(event) => set('notes', event.target.value)}
            />
          </label>
          <div className="field">
            <span>{t.signature}</span>
            <SignaturePad
              value={form.strokes}
              onChange={(strokes) => set('strokes', strokes)}
              disabled={locked}
              label={t.signature}
            />
            <button
              type="button"
              className="button"
              disabled={locked}
              onClick={() => set('strokes', [])}
            >
              {t.clear}
            </button>
          </div>
          <label className="check">
            <input
              type="checkbox"
              checked={form.consent}
              disabled={locked}
              required
              onChange={(event) => set('consent', event.target.checked)}
            />
            <span>{t.consent}</span>
          </label>
          {pending && <p className="status">{t.pending}</p>}
          <button
            type="submit"
            className="button primary"
            disabled={saving || issue || (!pending && (loading || listError))}
          >
            {pending ? t.retry : t.save}
          </button>
        </form>
      ) : (
        <p className="hint">{t.readonly}</p>
      )}
      {(pending || issue) && (
        <button
          type="button"
          className="button"
          disabled={saving || loading || listError}
          onClick={discard}
        >
          {t.discard}
        </button>
      )}
      {message !== '' && (
        <p className="form-error" role="alert">
          {t[message]}
        </p>
      )}
      {saved && (
        <p className="status" role="status">
          {t.saved}
        </p>
      )}
    </section>
  );
}
