import { messageHistoryTexts } from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';
import type { MessageHistory } from './useMessageHistory';

export interface MessageHistoryControlsProps {
  history: MessageHistory;
  language: UiLanguage;
}

/** The row above a conversation: loading, older pages, the refresh failure and a refresh. */
export function MessageHistoryControls({ history, language }: MessageHistoryControlsProps) {
  const texts = messageHistoryTexts[language];
  return (
    <div className="message-history-controls">
      {history.loading && <span className="hint">{texts.loading}</span>}
      {history.more && (
        <button
          type="button"
          className="button"
          disabled={history.olderBusy}
          onClick={history.older}
        >
          {texts.older}
        </button>
      )}
      {history.error && (
        <span className="form-error" role="alert">
          {texts.error}
        </span>
      )}
      <button type="button" className="button" disabled={history.loading} onClick={history.refresh}>
        {texts.retry}
      </button>
    </div>
  );
}
