/**
 * The verification tab (summary, the owner's upload, the organisation's requests), the
 * reviewers' queue and the AI credits section.
 */
import { useState, type FormEvent } from 'react';
import {
  MAX_AI_LIMIT,
  offeredKinds,
  requestStatusKey,
  spentThisMonth,
  validUntilInstant,
  type AiWallet,
  type ReviewFilter,
  type VerificationKind,
  type VerificationRequest,
  type VerificationSummary,
} from './verification';
import type { AccountTexts } from './texts';

const INDIVIDUAL_SCOPE = {
  sr: 'Fizičko lice: e-adresa 10%, identitet 90% kao naručilac; kao prevoznik identitet 45% i odgovarajući dokumenti vozila 45%. Registracija firme nije potrebna.',
  en: 'Individual: email 10%, identity 90% as customer; carrier identity 45% and matching vehicle documents 45%. Business registration is not required.',
  de: 'Privatperson: E-Mail 10 %, Identität 90 % als Auftraggeber; als Frachtführer Identität 45 % und passende Fahrzeugdokumente 45 %. Eine Handelsregistrierung ist nicht erforderlich.',
} as const;

export interface VerificationPanelProps {
  t: AccountTexts;
  language: keyof typeof INDIVIDUAL_SCOPE;
  individual: boolean;
  owner: boolean;
  busy: boolean;
  connected: boolean;
  userId: string;
  reviewer: boolean;
  summary: VerificationSummary | null;
  requests: VerificationRequest[];
  now: number;
  onSubmit: (input: {
    kind: VerificationKind;
    subject: string;
    file: File | null;
  }) => Promise<boolean>;
  onDownload: (request: VerificationRequest) => void;
}

export function VerificationPanel(props: VerificationPanelProps) {
  const { t, busy } = props;
  const kinds = offeredKinds(props.individual);
  const score = props.summary?.score ?? 10;
  const [formKey, setFormKey] = useState(0);

  async function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    const data = new FormData(event.currentTarget);
    const file = data.get('file');
    const done = await props.onSubmit({
      kind: String(data.get('kind')) as VerificationKind,
      subject: String(data.get('subject') ?? ''),
      file: file instanceof File && file.name !== '' ? file : null,
    });
    if (done) setFormKey((value) => value + 1);
  }

  return (
    <section className="verification">
      <h2>{props.summary?.verified ? t.verified : t.notVerified}</h2>
      <p>{t.verificationIntro}</p>
      <p className="hint">
        {props.individual ? INDIVIDUAL_SCOPE[props.language] : t.verificationScope}
      </p>
      <p>
        {score}% <progress max={100} value={score} aria-label={t.verification} />
      </p>
      {props.owner && (
        <form key={formKey} onSubmit={(event) => void submit(event)}>
          <h3>{t.upload}</h3>
          <p className="hint">{t.privateDocuments}</p>
          <label>
            {t.documentKind}
            <select name="kind" defaultValue={kinds[0]}>
              {kinds.map((kind) => (
                <option key={kind} value={kind}>
                  {t[kind]}
                </option>
              ))}
            </select>
          </label>
          <label>
            {t.subject}
            <input name="subject" required maxLength={100} />
            <small>{t.subjectHelp}</small>
          </label>
          <label>
            {t.file}
            <input name="file" type="file" required accept="image/jpeg,image/png,application/pdf" />
          </label>
          <button type="submit" disabled={busy || !props.connected}>
            {busy ? t.busy : t.upload}
          </button>
        </form>
      )}
      <h3>{t.verification}</h3>
      {props.requests.length === 0 ? (
        <p>{t.noDocuments}</p>
      ) : (
        <ul>
          {props.requests.map((request) => (
            <li key={request.id}>
              {t[request.kind]} · {request.subject} · {t[requestStatusKey(request, props.now)]}
              {request.reason && <q>{request.reason}</q>}
              {request.valid_until && (
                <span>
                  {' '}
                  {t.validUntil}: {new Date(request.valid_until).toLocaleDateString()}
                </span>
              )}
              {(request.applicant === props.userId || props.reviewer) && (
                <button type="button" disabled={busy} onClick={() => props.onDownload(request)}>
                  {t.download}
                </button>
              )}
            </li>
          ))}
        </ul>
      )}
    </section>
  );
}

export interface ReviewDecision {
  id: string;
  action: 'approve' | 'reject' | 'revoke';
  reason: string;
  validUntil: string | null;
}

export interface ReviewQueueProps {
  t: AccountTexts;
  busy: boolean;
  filter: ReviewFilter;
  queue: VerificationRequest[];
  onFilter: (filter: ReviewFilter) => void;
  onDownload: (request: VerificationRequest) => void;
  onDecide: (decision: ReviewDecision) => void;
}

export function ReviewQueue(props: ReviewQueueProps) {
  const { t, busy } = props;
  return (
    <section className="review-queue">
      <h2>{t.review}</h2>
      <label>
        {t.reviewFilter}
        <select
          value={props.filter}
          disabled={busy}
          onChange={(event) => props.onFilter(event.currentTarget.value as ReviewFilter)}
        >
          <option value="pending">{t.pending}</option>
          <option value="approved">{t.approved}</option>
        </select>
      </label>
      {props.queue.length === 0 && <p>{t.noQueue}</p>}
      {props.queue.map((request) => (
        <form
          key={request.id}
          aria-label={`${t[request.kind]} · ${request.subject}`}
          onSubmit={(event) => {
            event.preventDefault();
            const submitter = (event.nativeEvent as SubmitEvent)
              .submitter as HTMLButtonElement | null;
            const data = new FormData(event.currentTarget);
            const action = (submitter?.value ?? 'reject') as ReviewDecision['action'];
            props.onDecide({
              id: request.id,
              action,
              reason: String(data.get('reason') ?? '').trim(),
              validUntil: validUntilInstant(String(data.get('until') ?? '')),
            });
          }}
        >
          <h3>
            {t[request.kind]} · {request.subject}
          </h3>
          <button type="button" disabled={busy} onClick={() => props.onDownload(request)}>
            {t.download}
          </button>
          <label>
            {t.reason}
            <textarea name="reason" required minLength={3} maxLength={2000} />
          </label>
          {request.status === 'pending' && (
            <label>
              {t.validUntil}
              <input name="until" type="date" />
            </label>
          )}
          {request.status === 'approved' ? (
            <button type="submit" name="decision" value="revoke" disabled={busy}>
              {t.revokeVerification}
            </button>
          ) : (
            <>
              <button type="submit" name="decision" value="approve" disabled={busy}>
                {t.approve}
              </button>
              <button type="submit" name="decision" value="reject" disabled={busy}>
                {t.reject}
              </button>
            </>
          )}
        </form>
      ))}
    </section>
  );
}

export interface AiCreditsProps {
  t: AccountTexts;
  busy: boolean;
  connected: boolean;
  owner: boolean;
  wallet: AiWallet | null;
  now: Date;
  onLimit: (limit: number) => void;
}

function LimitForm(props: {
  t: AccountTexts;
  busy: boolean;
  connected: boolean;
  limit: number;
  onLimit: (limit: number) => void;
}) {
  const [value, setValue] = useState(String(props.limit));
  const { t } = props;
  return (
    <form
      onSubmit={(event) => {
        event.preventDefault();
        props.onLimit(Number(value));
      }}
    >
      <label>
        {t.monthly}
        <input
          type="number"
          required
          min={0}
          max={MAX_AI_LIMIT}
          step={1}
          value={value}
          onChange={(event) => setValue(event.currentTarget.value)}
        />
      </label>
      <button type="submit" disabled={props.busy || !props.connected}>
        {props.busy ? t.busy : t.save}
      </button>
    </form>
  );
}

export function AiCredits(props: AiCreditsProps) {
  const { t, wallet } = props;
  return (
    <section className="ai-credits">
      <h2>{t.ai}</h2>
      <p>{t.platformAi}</p>
      <p>{t.creditsInfo}</p>
      {wallet && (
        <div className="wallet">
          <p>
            <strong className="balance">{wallet.balance}</strong> {t.balance}
          </p>
          <p>
            {t.spent}: {spentThisMonth(wallet, props.now)} / {wallet.monthly_limit}
          </p>
        </div>
      )}
      {props.owner && wallet && (
        <LimitForm
          key={wallet.monthly_limit}
          t={t}
          busy={props.busy}
          connected={props.connected}
          limit={wallet.monthly_limit}
          onLimit={props.onLimit}
        />
      )}
      <p className="hint">{t.paymentPending}</p>
    </section>
  );
}
