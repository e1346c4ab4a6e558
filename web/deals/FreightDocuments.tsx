/**
 * A thread's private documents: the list with earlier versions apart, the download, and the
 * upload, whose record is kept in local storage from before the upload until the backend has
 * recorded it, so a lost answer is confirmed later with the very same record (a document is
 * recorded once). A permanent refusal of the record removes the uploaded object as well.
 */
import { useCallback, useEffect, useRef, useState, type FormEvent } from 'react';
import { formatDateTime } from '../domain';
import { freightDocumentTexts } from '../i18n/deal-texts';
import { dealRefusalTexts } from '../i18n/deal-texts';
import { forwardingText } from '../i18n/forwarding-texts';
import type { UiLanguage } from '../i18n/language';
import { useAccountEnvironment } from '../account/environment';
import { isPermanentBackendError } from '../shell/backend';
import { callFunction, connected } from './deal-data';
import { refusalWord } from './deal-rules';
import {
  DOCUMENT_COLUMNS,
  DOCUMENT_KINDS,
  FIRST_DOCUMENT_KIND,
  FREIGHT_BUCKET,
  MAX_THREAD_DOCUMENTS,
  MAX_UPLOAD_RECORD_LENGTH,
  checkDocumentFile,
  documentPath,
  isUploadRecordFor,
  kilobytes,
  splitDocuments,
  storedDocumentName,
  uploadRecordKey,
  type FreightDocument,
  type UploadRecord,
} from './documents';
import { durableCall, requireStored, UnstoredRequest } from './durable';

export const DOCUMENTS_POLL_MS = 20_000;
const DOWNLOAD_URL_LIFETIME_MS = 1_000;

export interface FreightDocumentsProps {
  threadId: string;
  orgId: string;
  userId: string;
  language: UiLanguage;
  /** The thread takes documents: its chat is open or an agreement exists. */
  writable: boolean;
  /** The acting member may add documents (owner or dispatcher). */
  canEdit: boolean;
}

function alreadyStored(error: unknown): boolean {
  if (error === null || typeof error !== 'object') return false;
  const { statusCode, status } = error as { statusCode?: unknown; status?: unknown };
  return String(statusCode) === '409' || status === 409;
}

function kindLabel(kind: string, language: UiLanguage): string {
  return forwardingText(kind, language, true);
}

function timeText(instant: string, language: UiLanguage): string {
  try {
    return formatDateTime(instant, language);
  } catch {
    return instant;
  }
}

export function FreightDocuments(props: FreightDocumentsProps) {
  const { threadId, orgId, userId, language } = props;
  const { client, newId } = useAccountEnvironment();
  const t = freightDocumentTexts[language];
  const key = uploadRecordKey(userId, orgId, threadId);
  const durable = useCallback(
    () =>
      durableCall<UploadRecord>(
        key,
        'p_id',
        MAX_UPLOAD_RECORD_LENGTH,
        isUploadRecordFor(threadId, orgId),
      ),
    [key, threadId, orgId],
  );
  const [rows, setRows] = useState<FreightDocument[]>([]);
  const [failure, setFailure] = useState(false);
  const [refusal, setRefusal] = useState('');
  const [working, setWorking] = useState(false);
  const [pending, setPending] = useState<UploadRecord | null>(
    () => durable().pending()?.args ?? null,
  );
  const [kind, setKind] = useState(FIRST_DOCUMENT_KIND);
  const [previous, setPrevious] = useState('');
  const [file, setFile] = useState<File | null>(null);
  const [inputKey, setInputKey] = useState(0);
  const [readTick, setReadTick] = useState(0);
  const guard = useRef(false);
  const alive = useRef(true);

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  useEffect(() => {
    let live = true;
    void (async () => {
      try {
        const { data, error } = await connected(client)
          .from('lq_freight_documents')
          .select(DOCUMENT_COLUMNS)
          .eq('thread_id', threadId)
          .order('created_at', { ascending: false })
          .order('id', { ascending: true })
          .limit(MAX_THREAD_DOCUMENTS);
        if (error) throw error;
        if (live) setRows((data ?? []) as FreightDocument[]);
      } catch {
        if (live) setFailure(true);
      }
    })();
    return () => {
      live = false;
    };
  }, [client, threadId, readTick]);

  useEffect(() => {
    const poll = setInterval(() => {
      if (document.visibilityState === 'visible') setReadTick((value) => value + 1);
    }, DOCUMENTS_POLL_MS);
    return () => clearInterval(poll);
  }, []);

  const fail = (error: unknown) => {
    setFailure(true);
    const word = refusalWord(error);
    setRefusal(word ? dealRefusalTexts[language][word] : '');
  };

  /** Records `record`: the upload (for a new document) is done by `before`. */
  const record = async (args: UploadRecord, before?: (record: UploadRecord) => Promise<void>) => {
    const request = durable();
    try {
      const outcome = await request.run(args, async (sent, requestId) => {
        requireStored(key, requestId);
        if (alive.current) setPending(sent);
        if (before) await before(sent);
        await callFunction(client, 'lq_add_freight_document', { ...sent });
      });
      if (outcome.status !== 'done' || !alive.current) return;
      setPending(null);
      setFile(null);
      setPrevious('');
      setInputKey((value) => value + 1);
      setReadTick((value) => value + 1);
    } catch (error) {
      if (error instanceof UnstoredRequest) request.forget();
      if (isPermanentBackendError(error)) {
        // Nothing half-recorded stays: the object of a refused record goes too.
        void connected(client)
          .storage.from(FREIGHT_BUCKET)
          .remove([args.p_path])
          .catch(() => undefined);
      }
      if (!alive.current) return;
      setPending(request.pending()?.args ?? null);
      fail(error);
    }
  };

  const guarded = async (work: () => Promise<void>) => {
    if (guard.current) return;
    guard.current = true;
    setWorking(true);
    setFailure(false);
    setRefusal('');
    try {
      await work();
    } finally {
      guard.current = false;
      if (alive.current) setWorking(false);
    }
  };

  const upload = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    void guarded(async () => {
      let extension: string;
      try {
        extension = await checkDocumentFile(file);
      } catch {
        setFailure(true);
        return;
      }
      const chosen = file as File;
      const id = newId();
      const args: UploadRecord = {
        p_id: id,
        p_thread: threadId,
        p_org: orgId,
        p_kind: kind,
        p_filename: storedDocumentName(chosen.name, extension),
        p_path: documentPath(threadId, id, extension),
        p_size: chosen.size,
        p_previous: previous === '' ? null : previous,
      };
      await record(args, async (sent) => {
        const stored = await connected(client)
          .storage.from(FREIGHT_BUCKET)
          .upload(sent.p_path, chosen, { contentType: chosen.type, upsert: false });
        if (stored.error && !alreadyStored(stored.error)) throw stored.error;
      });
    });
  };

  const retry = () =>
    void guarded(async () => {
      const stored = durable().pending()?.args;
      if (!stored) {
        setPending(null);
        setFailure(true);
        return;
      }
      await record(stored);
    });

  const download = async (row: FreightDocument) => {
    try {
      const { data, error } = await connected(client)
        .storage.from(FREIGHT_BUCKET)
        .download(row.path);
      if (error) throw error;
      const address = URL.createObjectURL(data);
      const link = document.createElement('a');
      link.href = address;
      link.download = row.filename;
      link.rel = 'noopener';
      link.style.display = 'none';
      document.body.append(link);
      try {
        link.click();
      } finally {
        link.remove();
        setTimeout(() => URL.revokeObjectURL(address), DOWNLOAD_URL_LIFETIME_MS);
      }
    } catch {
      if (alive.current) setFailure(true);
    }
  };

  const { current, superseded } = splitDocuments(rows);
  const versionChoices = current.filter((row) => row.owner_org === orgId && row.kind === kind);
  const disabled = working || pending !== null || rows.length >= MAX_THREAD_DOCUMENTS;
  const row = (document: FreightDocument) => (
    <li key={document.id}>
      <span>
        {kindLabel(document.kind, language)} · {document.filename}
      </span>{' '}
      <small>
        {kilobytes(document.size)} KB · {timeText(document.created_at, language)}
      </small>{' '}
      <button type="button" className="button text" onClick={() => void download(document)}>
        {t.download}
      </button>
    </li>
  );

  return (
    <details className="freight-documents" open>
      <summary>
        {t.title} ({rows.length})
      </summary>
      <p className="hint">{t.hint}</p>
      {failure && (
        <p className="form-error" role="alert">
          {t.failure}
          {refusal !== '' && ` ${refusal}`}
        </p>
      )}
      <ul className="freight-document-list">{current.map(row)}</ul>
      {superseded.length > 0 && (
        <details>
          <summary>{t.history}</summary>
          <ul className="freight-document-list">{superseded.map(row)}</ul>
        </details>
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
          <button type="button" className="button" disabled={working} onClick={retry}>
            {t.retry}
          </button>
        )}
      </div>
      {!props.writable ? (
        <p className="hint">{t.closed}</p>
      ) : (
        props.canEdit && (
          <form className="freight-document-form" onSubmit={upload}>
            <fieldset disabled={disabled}>
              <label className="field">
                <span>{t.kind}</span>
                <select
                  value={kind}
                  onChange={(event) => {
                    setKind(event.currentTarget.value);
                    setPrevious('');
                  }}
                >
                  {DOCUMENT_KINDS.map((value) => (
                    <option key={value} value={value}>
                      {kindLabel(value, language)}
                    </option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span>{t.previous}</span>
                <select
                  value={previous}
                  onChange={(event) => setPrevious(event.currentTarget.value)}
                >
                  <option value="">{t.new}</option>
                  {versionChoices.map((choice) => (
                    <option key={choice.id} value={choice.id}>
                      {choice.filename}
                    </option>
                  ))}
                </select>
              </label>
              <label className="field">
                <span>{t.file}</span>
                <input
                  key={inputKey}
                  type="file"
                  required
                  accept=".pdf,.jpg,.jpeg,.png,.webp,application/pdf,image/jpeg,image/png,image/webp"
                  onChange={(event) => setFile(event.currentTarget.files?.[0] ?? null)}
                />
              </label>
              <button type="submit" className="button primary">
                {working ? t.working : t.send}
              </button>
            </fieldset>
          </form>
        )
      )}
    </details>
  );
}
