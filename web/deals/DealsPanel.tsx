/**
 * The account area's private conversations: the thread choice, the selected thread's documents,
 * conversation and offers, the acceptance and the booking confirmation. The panel polls the
 * thread every 20 s while the page is visible and online, and after each action; its clock for
 * the offers' validity moves every 30 s. Only owners and dispatchers get the write forms.
 */
import { Lock } from 'lucide-react';
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { formatDateTime } from '../domain';
import { accountTexts } from '../i18n/account-texts';
import { dealTexts } from '../i18n/deal-texts';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import type { UiLanguage } from '../i18n/language';
import { useAccountEnvironment } from '../account/environment';
import type { DealsPanelProps } from '../account/views';
import { QuoteDifferences } from '../exchange/forwarding';
import { OfferTerms } from '../exchange/presentation/OfferTerms';
import {
  ServiceReference,
  type ServiceReferenceValue,
} from '../exchange/standing/ServiceOfferSummary';
import { AcceptDialog } from './AcceptDialog';
import { BidForm } from './BidForm';
import { Conversation } from './Conversation';
import { ForwardingProgress } from './ForwardingProgress';
import { FreightDocuments } from './FreightDocuments';
import { downloadAgreementText } from './agreement-file';
import { agreementDetailLines } from './agreement-file';
import {
  FORWARDING_MODES,
  acceptState,
  bidToOffer,
  canWriteDeals,
  readThread,
  type AgreementRow,
  type BidRow,
  type DealThread,
} from './deal-rules';
import { callFunction, readAgreement, readBid, readBids, submitBid } from './deal-data';
import { runDealAction, type DealActionState } from './run-deal-action';
import { useMessageHistory } from './useMessageHistory';
import './deals.css';

export const DEALS_POLL_MS = 20_000;
export const DEALS_CLOCK_MS = 30_000;

function timeText(instant: string, language: UiLanguage): string {
  try {
    return formatDateTime(instant, language);
  } catch {
    return instant;
  }
}

function pageActive(): boolean {
  return document.visibilityState === 'visible' && navigator.onLine;
}

interface ThreadData {
  threadId: string;
  bids: BidRow[];
  agreement: AgreementRow | null;
}

export default function DealsPanel(props: DealsPanelProps) {
  const { orgId, userId, language, threadId, canAccept, role } = props;
  const { client, now: clockNow } = useAccountEnvironment();
  const t = dealTexts[language];
  const a = accountTexts[language];
  const m = EXCHANGE_TEXTS[language];
  const threads = useMemo(() => props.threads.map(readThread), [props.threads]);
  const thread = threads.find((label) => label.id === threadId) ?? null;
  const writer = canWriteDeals(role);

  const [tick, setTick] = useState(0);
  const [now, setNow] = useState(clockNow);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [chat, setChat] = useState({ threadId: '', open: false });
  const [data, setData] = useState<ThreadData>({ threadId: '', bids: [], agreement: null });
  const [accepting, setAccepting] = useState<BidRow | null>(null);
  const guard = useRef(false);
  const bump = useCallback(() => setTick((value) => value + 1), []);

  useEffect(() => {
    const poll = setInterval(() => {
      if (pageActive()) bump();
    }, DEALS_POLL_MS);
    const clock = setInterval(() => setNow(clockNow()), DEALS_CLOCK_MS);
    return () => {
      clearInterval(poll);
      clearInterval(clock);
    };
  }, [bump, clockNow]);

  // Each read of the thread starts with no error shown.
  const [readFor, setReadFor] = useState({ threadId, tick });
  if (readFor.threadId !== threadId || readFor.tick !== tick) {
    setReadFor({ threadId, tick });
    setError('');
  }

  useEffect(() => {
    if (!client || !threadId) return undefined;
    let live = true;
    void callFunction<boolean>(client, 'lq_chat_open', { p_thread: threadId }).then(
      (open) => {
        if (live) setChat({ threadId, open: open === true });
      },
      () => undefined,
    );
    Promise.all([readBids(client, threadId), readAgreement(client, threadId)]).then(
      ([bids, agreement]) => {
        if (live) setData({ threadId, bids, agreement });
      },
      () => {
        if (live) setError(t.failed);
      },
    );
    return () => {
      live = false;
    };
  }, [client, threadId, tick, t.failed]);

  // What belongs to another thread is never shown for this one.
  const bids = data.threadId === threadId ? data.bids : [];
  const agreement = data.threadId === threadId ? data.agreement : null;
  const chatOpen = chat.threadId === threadId && chat.open;
  const history = useMessageHistory('lq_messages', 'thread_id', thread ? threadId : '', tick);

  const actions: DealActionState = {
    guard,
    setBusy,
    setError,
    onRefresh: props.onRefresh,
    bump,
    language,
  };
  const run = (action: () => Promise<unknown>) => runDealAction(actions, action);

  const download = async (shown: DealThread, accepted: AgreementRow) => {
    try {
      const bid =
        bids.find((candidate) => candidate.id === accepted.bid_id) ??
        (await readBid(client, shown.id, accepted.bid_id));
      if (bid) downloadAgreementText(accepted, shown, bid, language);
      else setError(t.failed);
    } catch {
      setError(t.failed);
    }
  };

  const newest = bids[0] ?? null;
  const older = bids.slice(1);

  return (
    <section className="deals-panel">
      <div className="deals-heading">
        <h2>{a.messages}</h2>
        <button
          type="button"
          className="button text"
          disabled={busy}
          onClick={() => void run(async () => undefined)}
        >
          {a.refresh}
        </button>
      </div>
      <p className="hint deals-privacy">
        <Lock aria-hidden="true" size={14} /> {a.privacy}
      </p>
      {thread && thread.service_reference !== '' && (
        <ServiceReference
          value={thread.service_reference as ServiceReferenceValue}
          language={language}
        />
      )}
      {error !== '' && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      {threads.length > 0 ? (
        <label className="field">
          <span>{a.messages}</span>
          <select
            value={thread ? threadId : ''}
            disabled={busy}
            onChange={(event) => {
              setAccepting(null);
              props.onSelect(event.currentTarget.value);
            }}
          >
            <option value="">{t.blank}</option>
            {threads.map((label) => (
              <option key={label.id} value={label.id}>
                {label.title} · {label.counterparty}
              </option>
            ))}
          </select>
        </label>
      ) : (
        <p>{a.noThreads}</p>
      )}
      {thread && (
        <>
          <FreightDocuments
            key={`${thread.id}:${orgId}`}
            threadId={thread.id}
            orgId={orgId}
            userId={userId}
            language={language}
            writable={chatOpen || agreement !== null}
            canEdit={writer}
          />
          <Conversation
            thread={thread}
            orgId={orgId}
            userId={userId}
            language={language}
            history={history}
            chatOpen={chatOpen}
            canWrite={writer}
            busy={busy}
            onSend={(body) =>
              run(() =>
                callFunction(client, 'lq_send_message', {
                  p_thread: thread.id,
                  p_org: orgId,
                  p_body: body,
                }),
              )
            }
          />
          <section className="deal-offers">
            <h3>{agreement ? t.accepted : t.offer}</h3>
            {newest ? (
              <NewestBid
                bid={newest}
                thread={thread}
                orgId={orgId}
                canAccept={canAccept}
                agreement={agreement !== null}
                now={now}
                busy={busy}
                language={language}
                onAccept={() => setAccepting(newest)}
              />
            ) : (
              <p className="hint">{t.none}</p>
            )}
            {agreement && (
              <div className="deal-agreement">
                <p>{timeText(agreement.created_at, language)}</p>
                <div className="form-actions">
                  <button
                    type="button"
                    className="button"
                    onClick={() => void download(thread, agreement)}
                  >
                    {t.download}
                  </button>
                  <button type="button" className="button" onClick={props.onOperations}>
                    {t.operations}
                  </button>
                </div>
                {FORWARDING_MODES.includes(thread.listing_mode) && (
                  <ForwardingProgress
                    key={`${agreement.id}:${orgId}`}
                    agreementId={agreement.id}
                    orgId={orgId}
                    userId={userId}
                    language={language}
                    canEdit={writer}
                  />
                )}
                <h4>{t.details}</h4>
                {agreementDetailLines(agreement.snapshot?.details, language).map((line, index) => (
                  <p key={index} className="multiline">
                    {line}
                  </p>
                ))}
              </div>
            )}
            {older.length > 0 && (
              <details className="deal-history">
                <summary>
                  {t.history} ({older.length})
                </summary>
                {older.map((bid) => (
                  <div key={bid.id} className="deal-older-bid">
                    <p>
                      {m.version} {bid.version}
                    </p>
                    <OfferTerms offer={bidToOffer(bid, thread)} m={m} language={language} />
                  </div>
                ))}
              </details>
            )}
            {thread.status === 'open' && thread.bidder_org === orgId && writer && (
              <details className="deal-bid" open={newest === null}>
                <summary>{newest ? t.replace : t.send}</summary>
                <BidForm
                  key={newest?.id ?? 'first'}
                  mode={thread.listing_mode}
                  request={thread.forwarding}
                  initialPrice={thread.asking_price}
                  language={language}
                  latest={newest}
                  busy={busy}
                  onSubmit={(amountMinor, currency, terms, validUntil) =>
                    void run(() =>
                      submitBid(client, {
                        threadId: thread.id,
                        previousId: newest?.id ?? null,
                        amountMinor,
                        currency,
                        terms,
                        validUntil,
                      }),
                    )
                  }
                />
              </details>
            )}
            {thread.status === 'closed' && !agreement && <p className="hint">{t.closed}</p>}
          </section>
          {accepting && (
            <AcceptDialog
              bid={accepting}
              thread={thread}
              language={language}
              busy={busy}
              onClose={() => setAccepting(null)}
              onAccept={() =>
                void run(() => callFunction(client, 'lq_accept_bid', { p_bid: accepting.id })).then(
                  (done) => {
                    if (done) setAccepting(null);
                  },
                )
              }
            />
          )}
        </>
      )}
    </section>
  );
}

interface NewestBidProps {
  bid: BidRow;
  thread: DealThread;
  orgId: string;
  canAccept: boolean;
  agreement: boolean;
  now: number;
  busy: boolean;
  language: UiLanguage;
  onAccept: () => void;
}

function NewestBid({
  bid,
  thread,
  orgId,
  canAccept,
  agreement,
  now,
  busy,
  language,
  onAccept,
}: NewestBidProps) {
  const t = dealTexts[language];
  const offer = bidToOffer(bid, thread);
  const state = acceptState({ bid, thread, orgId, canAccept, agreement, now });
  return (
    <div className="deal-newest-bid">
      <QuoteDifferences
        request={thread.forwarding}
        quote={offer.forwardingQuote}
        language={language}
      />
      <OfferTerms offer={offer} m={EXCHANGE_TEXTS[language]} language={language} />
      {state === 'stale' && <p className="warning">{t.stale}</p>}
      {state === 'noAccept' && <p className="hint">{t.noAccept}</p>}
      {state === 'accept' && (
        <button type="button" className="button primary" disabled={busy} onClick={onAccept}>
          {t.accept}
        </button>
      )}
    </div>
  );
}
