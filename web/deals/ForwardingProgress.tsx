/**
 * The forwarding progress under an agreement of a sea, air, rail or multimodal listing: the
 * status, the provider side's milestone form, the rating after delivery and the events. Each
 * action is stored before it is sent and sent again unchanged (same request id) on a retry; an
 * older answer never replaces a newer one.
 */
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { formatDateTime } from '../domain';
import { dealRefusalTexts, freightProgressTexts } from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';
import { useAccountEnvironment } from '../account/environment';
import { isPermanentBackendError } from '../shell/backend';
import { callFunction } from './deal-data';
import { refusalWord } from './deal-rules';
import { durableCall, requireStored, UnstoredRequest } from './durable';
import {
  MAX_ACTION_RECORD_LENGTH,
  MIN_REASON_LENGTH,
  PROGRESS_MAX,
  isProgressActionFor,
  nextMilestone,
  progressActionKey,
  progressValue,
  ratingOpen,
  readProgress,
  replacesShown,
  type FreightProgress,
  type ProgressAction,
} from './progress';

export const PROGRESS_POLL_MS = 15_000;

export interface ForwardingProgressProps {
  agreementId: string;
  orgId: string;
  userId: string;
  language: UiLanguage;
  /** The acting member may record milestones and rate (owner or dispatcher). */
  canEdit: boolean;
}

function label(key: string, language: UiLanguage): string {
  const texts = freightProgressTexts[language] as Readonly<Record<string, string>>;
  return Object.hasOwn(texts, key) ? (texts[key] ?? key) : key;
}

function timeText(instant: string, language: UiLanguage): string {
  try {
    return formatDateTime(instant, language);
  } catch {
    return instant;
  }
}

export function ForwardingProgress(props: ForwardingProgressProps) {
  const { agreementId, orgId, userId, language } = props;
  const { client, newId, now } = useAccountEnvironment();
  const t = freightProgressTexts[language];
  const key = progressActionKey(userId, agreementId);
  const durable = useCallback(
    () =>
      durableCall<ProgressAction>(
        key,
        'p_request',
        MAX_ACTION_RECORD_LENGTH,
        isProgressActionFor(agreementId),
      ),
    [key, agreementId],
  );
  const [progress, setProgress] = useState<FreightProgress | null>(null);
  const [failure, setFailure] = useState(false);
  const [refusal, setRefusal] = useState('');
  const [busy, setBusy] = useState(false);
  const [pending, setPending] = useState<ProgressAction | null>(
    () => durable().pending()?.args ?? null,
  );
  const [confirming, setConfirming] = useState(false);
  const [rated, setRated] = useState(false);
  const [readTick, setReadTick] = useState(0);
  const shown = useRef<FreightProgress | null>(null);
  const guard = useRef(false);
  const alive = useRef(true);
  const formRef = useRef<HTMLFormElement>(null);
  const noteRef = useRef<HTMLTextAreaElement>(null);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const show = (answer: FreightProgress, always: boolean) => {
    if (!always && !replacesShown(shown.current, answer)) return;
    shown.current = answer;
    setProgress(answer);
  };

  useEffect(() => {
    let live = true;
    callFunction(client, 'lq_freight_progress', { p_agreement: agreementId }).then(
      (answer) => {
        if (live) show(readProgress(answer), false);
      },
      () => {
        if (live) setFailure(true);
      },
    );
    return () => {
      live = false;
    };
  }, [client, agreementId, readTick]);

  useEffect(() => {
    const poll = setInterval(() => {
      if (document.visibilityState === 'visible') setReadTick((value) => value + 1);
    }, PROGRESS_POLL_MS);
    return () => clearInterval(poll);
  }, []);

  const fail = (error: unknown) => {
    setFailure(true);
    const word = refusalWord(error);
    setRefusal(word ? dealRefusalTexts[language][word] : '');
  };

  const send = async (args: ProgressAction) => {
    if (guard.current) return;
    guard.current = true;
    setBusy(true);
    setFailure(false);
    setRefusal('');
    const request = durable();
    try {
      const outcome = await request.run(args, async (sent, requestId) => {
        requireStored(key, requestId);
        if (alive.current) setPending(sent);
        return callFunction(client, 'lq_freight_progress', { ...sent });
      });
      if (outcome.status === 'done' && alive.current) {
        show(readProgress(outcome.result), true);
        setPending(null);
        setConfirming(false);
      }
    } catch (error) {
      if (error instanceof UnstoredRequest) request.forget();
      if (!alive.current) return;
      fail(error);
      if (isPermanentBackendError(error)) {
        setPending(null);
        setReadTick((value) => value + 1);
      } else {
        setPending(request.pending()?.args ?? null);
      }
    } finally {
      guard.current = false;
      if (alive.current) setBusy(false);
    }
  };

  /** The action `action` built from the form as it is now; none while nothing may be sent. */
  const build = (action: string): ProgressAction | null => {
    const form = formRef.current;
    if (!form || !progress || pending || guard.current) return null;
    const values = new FormData(form);
    return {
      p_agreement: agreementId,
      p_action: action,
      p_request: newId(),
      p_version: progress.version,
      p_note: String(values.get('note') ?? ''),
      p_reference: String(values.get('reference') ?? ''),
    };
  };

  const reasonGiven = (args: ProgressAction) => {
    if (args.p_note.trim().length >= MIN_REASON_LENGTH) return true;
    setFailure(true);
    noteRef.current?.focus();
    return false;
  };

  const next = progress ? nextMilestone(progress.status) : null;
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (!next) return;
    const args = build(next);
    if (!args) return;
    if (next === 'booked' && args.p_reference.trim() === '') {
      setFailure(true);
      return;
    }
    void send(args);
  };

  const rate = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (guard.current) return;
    const values = new FormData(event.currentTarget);
    guard.current = true;
    setBusy(true);
    setFailure(false);
    setRefusal('');
    try {
      await callFunction(client, 'lq_rate_job', {
        p_agreement: agreementId,
        p_org: orgId,
        p_stars: Number(values.get('stars')),
        p_comment: String(values.get('comment') ?? ''),
      });
      if (alive.current) setRated(true);
    } catch (error) {
      if (alive.current) fail(error);
    } finally {
      guard.current = false;
      if (alive.current) setBusy(false);
    }
  };

  const ownReview = progress?.ownReviews.find((review) => review?.orgId === orgId) ?? null;
  const done = rated || ownReview !== null;
  const ended = progress?.status === 'delivered' || progress?.status === 'cancelled';
  const actionsOff = busy || pending !== null;

  return (
    <section className="forwarding-progress">
      <h4>{t.title}</h4>
      <p className="hint">{t.hint}</p>
      {failure && (
        <p className="form-error" role="alert">
          {t.failure}
          {refusal !== '' && ` ${refusal}`}
        </p>
      )}
      <div className="form-actions">
        <button
          type="button"
          className="button"
          onClick={() => {
            setFailure(false);
            setRefusal('');
            setReadTick((value) => value + 1);
          }}
        >
          {t.reload}
        </button>
        {pending && (
          <button
            type="button"
            className="button"
            disabled={busy}
            onClick={() => {
              const stored = durable().pending()?.args;
              if (stored) void send(stored);
              else {
                setPending(null);
                setFailure(true);
              }
            }}
          >
            {t.retry}
          </button>
        )}
      </div>
      {progress && (
        <>
          <p className="forwarding-status">
            <strong>{label(progress.status, language)}</strong>
            {progress.reference !== '' && <span> · {progress.reference}</span>}
          </p>
          <progress value={progressValue(progress.status)} max={PROGRESS_MAX} />
          {progress.canUpdate && props.canEdit && !ended && (
            <form ref={formRef} className="forwarding-form" onSubmit={submit}>
              <fieldset disabled={actionsOff}>
                <label className="field">
                  <span>{t.reference}</span>
                  <input
                    name="reference"
                    maxLength={200}
                    required={next === 'booked'}
                    defaultValue={progress.reference}
                  />
                </label>
                <label className="field">
                  <span>{t.note}</span>
                  <textarea ref={noteRef} name="note" maxLength={1500} rows={2} />
                </label>
                <div className="form-actions">
                  {next && (
                    <button type="submit" className="button primary">
                      {t.save}: {label(next, language)}
                    </button>
                  )}
                  <button
                    type="button"
                    className="button"
                    onClick={() => {
                      const args = build('issue');
                      if (args && reasonGiven(args)) void send(args);
                    }}
                  >
                    {t.issue}
                  </button>
                  <button type="button" className="button" onClick={() => setConfirming(true)}>
                    {t.cancelled}
                  </button>
                </div>
                {confirming && (
                  <label className="check">
                    <input
                      type="checkbox"
                      onChange={(event) => {
                        if (!event.currentTarget.checked) return;
                        const args = build('cancelled');
                        if (args && reasonGiven(args)) void send(args);
                        else event.currentTarget.checked = false;
                      }}
                    />
                    {t.confirm}
                  </label>
                )}
              </fieldset>
            </form>
          )}
          {progress.status === 'delivered' &&
            props.canEdit &&
            (done || ratingOpen(progress, now())) && (
              <form className="forwarding-rating" onSubmit={(event) => void rate(event)}>
                <fieldset disabled={busy || done}>
                  <legend>{t.rate}</legend>
                  <label className="field">
                    <span>{t.rating}</span>
                    <select name="stars" defaultValue="5">
                      {[5, 4, 3, 2, 1].map((stars) => (
                        <option key={stars} value={stars}>
                          {stars}
                        </option>
                      ))}
                    </select>
                  </label>
                  <label className="field">
                    <span>{t.comment}</span>
                    <textarea name="comment" maxLength={1000} rows={2} />
                  </label>
                  <button type="submit" className="button primary">
                    {t.rate}
                  </button>
                </fieldset>
                {done && (
                  <p className="hint">
                    {t.rated}
                    {ownReview && ` ${ownReview.stars}/5`}
                  </p>
                )}
              </form>
            )}
          <details className="forwarding-events">
            <summary>
              {t.title} ({progress.events.length})
            </summary>
            <ul>
              {progress.events.map((event) => (
                <li key={event.id}>
                  <strong>{label(event.action, language)}</strong> ·{' '}
                  {timeText(event.createdAt, language)}
                  {event.note ? <span className="multiline"> · {event.note}</span> : null}
                  {event.reference ? <span> · {event.reference}</span> : null}
                </li>
              ))}
            </ul>
          </details>
        </>
      )}
    </section>
  );
}
