/**
 * A thread's conversation: the listing's forwarding request, the other side's card, the message
 * history and, while this organisation may write, the message form (emptied only once the
 * message is sent, so a failed send keeps what was typed). Bodies are shown as text, never as
 * markup.
 */
import { useRef, type FormEvent } from 'react';
import { formatDateTime } from '../domain';
import { accountTexts } from '../i18n/account-texts';
import { dealChatTexts } from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';
import { MemberProfileCard } from '../account/MemberProfile';
import { memberTypeTexts } from '../account/member-texts';
import { ForwardingSummary } from '../exchange/forwarding';
import { MessageHistoryControls } from './MessageHistoryControls';
import type { DealThread } from './deal-rules';
import type { MessageHistory } from './useMessageHistory';

export interface ConversationProps {
  thread: DealThread;
  orgId: string;
  userId: string;
  language: UiLanguage;
  history: MessageHistory;
  chatOpen: boolean;
  /** The acting member may write (owner or dispatcher). */
  canWrite: boolean;
  busy: boolean;
  /** Sends the trimmed body; true once it is sent. */
  onSend: (body: string) => Promise<boolean>;
}

function messageTime(instant: string, language: UiLanguage): string {
  try {
    return formatDateTime(instant, language);
  } catch {
    return instant;
  }
}

export function Conversation(props: ConversationProps) {
  const { thread, language, history } = props;
  const t = accountTexts[language];
  const chat = dealChatTexts[language];
  const formRef = useRef<HTMLFormElement>(null);
  const otherSide = thread.owner_org === props.orgId ? thread.bidder_org : thread.owner_org;

  const send = async (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    const form = event.currentTarget;
    const body = String(new FormData(form).get('body') ?? '').trim();
    if (body === '' || props.busy) return;
    if (await props.onSend(body)) formRef.current?.reset();
  };

  return (
    <section className="deal-conversation">
      <ForwardingSummary value={thread.forwarding} language={language} />
      <h3>
        {thread.counterparty} · {memberTypeTexts[language][thread.counterparty_account_type]}
      </h3>
      {otherSide !== '' && (
        <MemberProfileCard orgId={otherSide} language={language} name={thread.counterparty} />
      )}
      <MessageHistoryControls history={history} language={language} />
      <ol className="deal-messages" role="log" aria-live="polite">
        {history.rows.map((message) => {
          const mine = message.sender_id === props.userId;
          return (
            <li key={message.id} className={mine ? 'deal-message mine' : 'deal-message'}>
              <p className="multiline">{message.body}</p>
              <small>
                {mine ? `${chat.mine} · ` : ''}
                {messageTime(message.created_at, language)}
              </small>
            </li>
          );
        })}
      </ol>
      {props.chatOpen ? (
        props.canWrite && (
          <form ref={formRef} className="deal-message-form" onSubmit={(event) => void send(event)}>
            <label className="field">
              <span>{t.writeMessage}</span>
              <textarea name="body" required maxLength={4000} rows={3} />
            </label>
            <button type="submit" className="button primary" disabled={props.busy}>
              {t.send}
            </button>
          </form>
        )
      ) : (
        <p className="hint">
          {chat.readOnly} <a href="#/account/exchange">{chat.openExchange}</a>
        </p>
      )}
    </section>
  );
}
