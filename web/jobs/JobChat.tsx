/**
 * The job's conversation between its driver and the teams of both sides. A message is sent as
 * typed (at most 2000 characters, never blank) with a request id that is kept until it is saved,
 * so sending the same text again after a failure repeats the same request and cannot double it.
 * Read-only once the job has ended.
 */
import { useEffect, useRef, useState, type FormEvent } from 'react';
import { useAccountEnvironment } from '../account/environment';
import { MessageHistoryControls } from '../deals/MessageHistoryControls';
import { useMessageHistory } from '../deals/useMessageHistory';
import { jobChatTexts } from '../i18n/job-detail-texts';
import type { UiLanguage } from '../i18n/language';
import { callRpc } from '../shell/backend';

export const JOB_CHAT_POLL_MS = 15_000;
export const JOB_MESSAGE_MAX = 2000;

export interface JobChatProps {
  jobId: string;
  active: boolean;
  language: UiLanguage;
  userId: string;
  driverId: string | null;
}

function localTime(instant: string, language: UiLanguage): string {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) return instant;
  return date.toLocaleString(language === 'sr' ? 'sr-Latn' : language);
}

export function JobChat({ jobId, active, language, userId, driverId }: JobChatProps) {
  const { client, newId } = useAccountEnvironment();
  const t = jobChatTexts[language];
  const [tick, setTick] = useState(0);
  const [text, setText] = useState('');
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState(false);
  const request = useRef<{ id: string; body: string } | null>(null);
  const sending = useRef(false);
  const shownJob = useRef(jobId);
  const history = useMessageHistory('lq_job_messages', 'job_id', jobId, tick);

  useEffect(() => {
    // The panel is mounted anew for each job; a send still running for another job is ignored.
    shownJob.current = jobId;
    request.current = null;
    sending.current = false;
    const poll = setInterval(() => {
      if (document.visibilityState !== 'hidden' && navigator.onLine) setTick((value) => value + 1);
    }, JOB_CHAT_POLL_MS);
    return () => clearInterval(poll);
  }, [jobId]);

  const send = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const body = text;
    if (sending.current || body.trim() === '' || body.length > JOB_MESSAGE_MAX) return;
    if (request.current?.body !== body) request.current = { id: newId(), body };
    const { id } = request.current;
    const job = jobId;
    sending.current = true;
    setBusy(true);
    setError(false);
    try {
      await callRpc('lq_job_message', { p_job: job, p_body: body, p_request: id }, client);
      if (shownJob.current !== job) return;
      request.current = null;
      setText('');
      setTick((value) => value + 1);
    } catch {
      if (shownJob.current === job) setError(true);
    } finally {
      if (shownJob.current === job) {
        sending.current = false;
        setBusy(false);
      }
    }
  };

  const sender = (id: string) => (id === userId ? t.you : id === driverId ? t.driver : t.team);

  return (
    <section className="job-panel job-chat" aria-label={t.title}>
      <h3>{t.title}</h3>
      <p className="hint">{t.help}</p>
      <MessageHistoryControls history={history} language={language} />
      <ol className="deal-messages" role="log" aria-live="polite">
        {history.rows.map((message) => (
          <li
            key={message.id}
            className={message.sender_id === userId ? 'deal-message mine' : 'deal-message'}
          >
            <strong>{sender(message.sender_id)}</strong>
            <p className="multiline">{message.body}</p>
            <small>{localTime(message.created_at, language)}</small>
          </li>
        ))}
      </ol>
      {active ? (
        <form className="deal-message-form" onSubmit={(event) => void send(event)}>
          <label className="field">
            <span>{t.title}</span>
            <textarea
              name="body"
              required
              maxLength={JOB_MESSAGE_MAX}
              rows={3}
              value={text}
              onChange={(event) => setText(event.target.value)}
            />
          </label>
          <button type="submit" className="button primary" disabled={busy}>
            {t.send}
          </button>
          {error && (
            <p className="form-error" role="alert">
              {t.error}
            </p>
          )}
        </form>
      ) : (
        <p className="hint">{t.closed}</p>
      )}
    </section>
  );
}
