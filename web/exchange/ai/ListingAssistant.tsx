/**
 * The listing assistant on the account area's AI tab: a free text or a cargo photo becomes a
 * suggestion of listing fields, which "Fill listing draft" carries into a new cargo draft of the
 * local exchange. Every request is recorded as pending before it is sent (pending.ts), so a lost
 * reply can only be followed by the very same request, which the backend does not charge again.
 */
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import type { ListingPhoto } from '../../domain';
import { accountTexts } from '../../account/texts';
import { useAccountEnvironment } from '../../account/environment';
import { AI_ASSIST_TEXTS, AI_PENDING_TEXTS } from '../../i18n/ai-texts';
import type { UiLanguage } from '../../i18n/language';
import { photoCopy } from '../../i18n/photo-texts';
import { usePublishedEnvironment } from '../published/environment';
import { setListingPrefill } from '../prefill';
import { readAssistResult, type AiAssistResult } from './assist-result';
import { ASSIST_FUNCTION, invokeAi, type AiProcessing, type AiProcessor } from './backend';
import {
  AiPendingError,
  beginAiPending,
  clearAiPending,
  readAiPending,
  type AiOperation,
  type AiPendingScope,
} from './pending';
import { useAiProcessing } from './useAiProcessing';
import './ai.css';

export interface ListingAssistantProps {
  orgId: string;
  language: UiLanguage;
  /** The member's AI seat is on. */
  enabled: boolean;
  /** Reloads the account data with the credit balance. */
  onDone: () => Promise<void>;
}

export const MAX_ASSIST_TEXT = 6000;

const ASSIST_OPERATIONS: readonly AiOperation[] = ['extract_text', 'extract_photo'];

/** Error codes after which the request is over: nothing was charged or the charge was returned. */
const FINAL_CODES = new Set([
  'ai_refunded',
  'ai_unconfigured',
  'ai_budget_exhausted',
  'ai_not_enabled',
  'ai_rate_limit',
  'invalid_input',
  'invalid_image',
]);

type Message =
  '' | 'hint' | 'storage' | 'pending' | 'failed' | 'disabled' | 'budgetError' | 'photoError';

interface KeptRequest {
  scope: AiPendingScope;
  body: Record<string, unknown>;
}

interface Shown {
  result: AiAssistResult;
  photo: ListingPhoto | null;
}

type ConsentKey = 'consentTextModel' | 'consentTextLocal' | 'consentTextOff';
type PhotoConsentKey = 'consentPhotoModel' | 'consentPhotoLocal' | 'consentPhotoOff';

const TEXT_CONSENT: Record<AiProcessor, ConsentKey> = {
  model: 'consentTextModel',
  local: 'consentTextLocal',
  off: 'consentTextOff',
};
const PHOTO_CONSENT: Record<AiProcessor, PhotoConsentKey> = {
  model: 'consentPhotoModel',
  local: 'consentPhotoLocal',
  off: 'consentPhotoOff',
};

/** What the consent line says about the text and the photo, by how each is processed. */
export function assistConsent(processing: AiProcessing, language: UiLanguage): string {
  const t = AI_ASSIST_TEXTS[language];
  const { assist, photo } = processing;
  if (assist === null || photo === null) return `${t.consentUnknown} ${t.consentReview}`;
  return `${t[TEXT_CONSENT[assist]]} ${t[PHOTO_CONSENT[photo]]} ${t.consentReview}`;
}

export function assistTitle(processing: AiProcessing, language: UiLanguage): string {
  const t = AI_ASSIST_TEXTS[language];
  if (processing.assist === 'local') return t.titleLocal;
  if (processing.assist === 'model') return t.titleModel;
  return t.titleOff;
}

/** The assistant; a new organisation starts a new one from nothing. */
export default function ListingAssistant(props: ListingAssistantProps) {
  return <Assistant key={props.orgId} {...props} />;
}

function Assistant(props: ListingAssistantProps) {
  const { orgId, language, enabled, onDone } = props;
  const env = useAccountEnvironment();
  const { client } = env;
  const published = usePublishedEnvironment();
  const processing = useAiProcessing(client);
  const t = AI_ASSIST_TEXTS[language];
  const account = accountTexts[language];
  const pendingTexts = AI_PENDING_TEXTS[language];

  const [text, setText] = useState('');
  const [photo, setPhoto] = useState<ListingPhoto | null>(null);
  const [preparing, setPreparing] = useState(false);
  const [working, setWorking] = useState(false);
  const [retry, setRetry] = useState(false);
  const [message, setMessage] = useState<Message>('');
  const [pendingScope, setPendingScope] = useState<AiPendingScope | null>(null);
  const [shown, setShown] = useState<Shown | null>(null);
  // Operations the backend answered `ai_unconfigured` for: nothing processes them, so this
  // assistant offers them no more (a reload or another organisation asks again).
  const [unconfigured, setUnconfigured] = useState<ReadonlySet<AiOperation>>(() => new Set());

  // Answers that arrive after the organisation changed (this assistant was replaced) belong to
  // an older generation and are dropped.
  const generation = useRef(0);
  const workingRef = useRef(false);
  const kept = useRef<KeptRequest | null>(null);
  const photoJob = useRef<{ cancel: () => void } | null>(null);

  const storage = useCallback(() => published.storage(), [published]);

  // Looks for a pending request of the signed-in user in this organisation.
  useEffect(() => {
    const mine = generation.current;
    if (client) {
      void (async () => {
        let userId = '';
        try {
          const { data } = await client.auth.getSession();
          userId = data.session?.user.id ?? '';
        } catch {
          // Without a session there is nothing pending to look for.
        }
        if (mine !== generation.current || userId === '') return;
        for (const operation of ASSIST_OPERATIONS) {
          const scope = { userId, orgId, operation };
          let issue: string | null;
          let found = false;
          try {
            const read = readAiPending(scope, env.now(), storage());
            issue = read.issue;
            found = read.entry !== null;
          } catch {
            issue = 'ai_pending_storage';
          }
          if (found || issue) {
            setPendingScope(scope);
            setMessage(issue ? 'storage' : 'hint');
            return;
          }
        }
      })();
    }
    return () => {
      generation.current += 1;
      photoJob.current?.cancel();
      photoJob.current = null;
    };
    // One look per assistant: a new organisation mounts a new one.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const locked = working || retry;
  const textOff = unconfigured.has('extract_text');
  const photoOff = unconfigured.has('extract_photo');
  const operationOff = photo ? photoOff : textOff;

  async function submit(event: FormEvent) {
    event.preventDefault();
    if (workingRef.current || !client || !enabled) return;
    const trimmed = text.trim();
    if (!kept.current && trimmed === '' && !photo) return;
    workingRef.current = true;
    const mine = generation.current;
    const current = () => mine === generation.current;
    setWorking(true);
    setMessage('');
    let scope: AiPendingScope | null = kept.current?.scope ?? null;
    try {
      let request = kept.current;
      if (!request) {
        const { data } = await client.auth.getSession();
        const userId = data.session?.user.id ?? '';
        if (userId === '') throw new AiPendingError('ai_pending_storage');
        const operation: AiOperation = photo ? 'extract_photo' : 'extract_text';
        scope = { userId, orgId, operation };
        const image = photo?.dataUrl ?? null;
        const entry = await beginAiPending(
          scope,
          { text: trimmed, image, language },
          undefined,
          storage(),
          env.now(),
          env.newId,
        );
        request = {
          scope,
          body: {
            orgId,
            requestId: entry.requestId,
            operation,
            text: trimmed,
            ...(image === null ? {} : { image }),
            language,
          },
        };
        if (!current()) return;
        kept.current = request;
        setPendingScope(scope);
      }
      const reply = await invokeAi(client, ASSIST_FUNCTION, request.body);
      if (!current()) return;
      const finish = () => {
        clearAiPending(request.scope, storage());
        kept.current = null;
        setPendingScope(null);
        setRetry(false);
      };
      if (reply.kind === 'error') {
        if (reply.code !== null && FINAL_CODES.has(reply.code)) {
          finish();
          if (reply.code === 'ai_unconfigured') {
            const operation = request.scope.operation;
            setUnconfigured((known) => new Set(known).add(operation));
          }
          setMessage(
            reply.code === 'ai_refunded'
              ? 'failed'
              : reply.code === 'ai_unconfigured'
                ? 'disabled'
                : 'budgetError',
          );
        } else {
          setRetry(true);
          setMessage('pending');
        }
        return;
      }
      const result = readAssistResult(reply.result);
      if (!result) {
        // No result: the outcome is unknown, so the same request is checked again.
        setRetry(true);
        setMessage('pending');
        return;
      }
      finish();
      setShown({ result, photo: request.body.image === undefined ? null : photo });
    } catch (failure) {
      if (!current()) return;
      if (failure instanceof AiPendingError) {
        // The reminder blocks this input: show it with the discard button.
        if (scope) setPendingScope(scope);
        setMessage('hint');
      } else {
        setRetry(true);
        setMessage('pending');
      }
    } finally {
      if (current()) {
        workingRef.current = false;
        setWorking(false);
        onDone().catch(() => undefined);
      }
    }
  }

  function discard() {
    if (!pendingScope || workingRef.current) return;
    let cleared = false;
    try {
      cleared = clearAiPending(pendingScope, storage());
    } catch {
      cleared = false;
    }
    if (!cleared) {
      setMessage('storage');
      return;
    }
    if (kept.current?.scope.operation === pendingScope.operation) kept.current = null;
    setPendingScope(null);
    setRetry(false);
    setMessage('');
  }

  function choosePhoto(file: File | undefined) {
    if (!file || locked) return;
    photoJob.current?.cancel();
    const mine = generation.current;
    const job = published.preparePhoto(file);
    photoJob.current = job;
    setPreparing(true);
    setMessage('');
    job.promise.then(
      (prepared) => {
        if (mine !== generation.current || photoJob.current !== job) return;
        photoJob.current = null;
        setPreparing(false);
        setPhoto(prepared);
        setShown(null);
      },
      () => {
        if (mine !== generation.current || photoJob.current !== job) return;
        photoJob.current = null;
        setPreparing(false);
        setMessage('photoError');
      },
    );
  }

  function fillDraft(value: Shown) {
    setListingPrefill(value.result, value.photo);
    window.location.hash = '#/market';
  }

  const messageText =
    message === 'hint'
      ? pendingTexts.hint
      : message === 'storage'
        ? pendingTexts.storage
        : message === 'budgetError'
          ? account.budgetError
          : message === 'photoError'
            ? photoCopy[language].error
            : message === ''
              ? ''
              : t[message];

  const buttonText = working
    ? account.busy
    : retry
      ? t.retry
      : photo
        ? t.analyzePhoto
        : account.analyze;

  return (
    <section className="listing-assistant">
      <h2>{assistTitle(processing, language)}</h2>
      {!enabled && <p className="hint">{account.noAi}</p>}
      <form onSubmit={(event) => void submit(event)}>
        <label>
          {account.text}
          <textarea
            name="ai_text"
            value={text}
            maxLength={MAX_ASSIST_TEXT}
            required={!photo}
            disabled={locked || (textOff && (photoOff || !photo))}
            onChange={(event) => {
              setText(event.target.value);
              setShown(null);
            }}
          />
        </label>
        <label>
          {t.photo}
          <input
            type="file"
            name="ai_photo"
            accept="image/jpeg,image/png,image/webp"
            disabled={locked || preparing || photoOff}
            onChange={(event) => {
              choosePhoto(event.target.files?.[0]);
              event.target.value = '';
            }}
          />
        </label>
        {preparing && <p className="hint">{photoCopy[language].processing}</p>}
        {photo && (
          <div className="ai-photo">
            <img src={photo.dataUrl} alt={photoCopy[language].alt} />
            <button type="button" disabled={locked} onClick={() => setPhoto(null)}>
              {t.remove}
            </button>
          </div>
        )}
        <p className="hint">{assistConsent(processing, language)}</p>
        <button
          type="submit"
          disabled={working || preparing || !enabled || !client || operationOff}
        >
          {buttonText}
        </button>
      </form>
      {messageText && (
        <p role={message === 'hint' ? 'status' : 'alert'} className="ai-message">
          {messageText}
        </p>
      )}
      {pendingScope && !working && (
        <>
          {message !== 'hint' && message !== 'storage' && (
            <p className="hint">{pendingTexts.hint}</p>
          )}
          <button type="button" className="ai-discard" onClick={discard}>
            {pendingTexts.discard}
          </button>
        </>
      )}
      {shown && (
        <AssistResultView
          shown={shown}
          language={language}
          onFill={fillDraft}
          onNew={() => {
            setShown(null);
            setText('');
            setPhoto(null);
          }}
        />
      )}
    </section>
  );
}

function AssistResultView(props: {
  shown: Shown;
  language: UiLanguage;
  onFill: (shown: Shown) => void;
  onNew: () => void;
}) {
  const { shown, language } = props;
  const t = AI_ASSIST_TEXTS[language];
  const account = accountTexts[language];
  const { result } = shown;
  const value = (item: string | number | null) => (item === null ? account.unknown : String(item));
  const rows: Array<[string, string]> = [
    [t.origin, value(result.origin)],
    [t.destination, value(result.destination)],
    [t.category, result.category === null ? account.unknown : t[`category_${result.category}`]],
    [t.kg, value(result.kg)],
    [t.pallets, value(result.pallets)],
    [t.description, value(result.description)],
    [t.questions, result.questions.length > 0 ? result.questions.join(' · ') : account.unknown],
  ];
  return (
    <div className="ai-result">
      <h3>{account.aiResult}</h3>
      <dl>
        {rows.map(([label, text]) => (
          <div key={label}>
            <dt>{label}</dt>
            <dd>{text}</dd>
          </div>
        ))}
      </dl>
      <p className="hint">{account.aiNote}</p>
      <button type="button" onClick={() => props.onFill(shown)}>
        {t.useDraft}
      </button>
      <button type="button" onClick={props.onNew}>
        {t.newInput}
      </button>
    </div>
  );
}
