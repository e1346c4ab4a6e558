import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import { dealTexts } from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';
import { Modal } from '../shell/ui';
import { QuoteDifferences } from '../exchange/forwarding';
import { OfferTerms } from '../exchange/presentation/OfferTerms';
import { bidToOffer, type BidRow, type DealThread } from './deal-rules';

export interface AcceptDialogProps {
  bid: BidRow;
  thread: DealThread;
  language: UiLanguage;
  busy: boolean;
  onAccept: () => void;
  onClose: () => void;
}

/** The confirmation before a bid is accepted; it cannot be closed while the acceptance runs. */
export function AcceptDialog({
  bid,
  thread,
  language,
  busy,
  onAccept,
  onClose,
}: AcceptDialogProps) {
  const t = dealTexts[language];
  const offer = bidToOffer(bid, thread);
  return (
    <Modal
      title={t.confirmation}
      closeLabel={t.cancel}
      busy={busy}
      onClose={() => {
        if (!busy) onClose();
      }}
    >
      <p>{t.confirmText}</p>
      <QuoteDifferences
        request={thread.forwarding}
        quote={offer.forwardingQuote}
        language={language}
      />
      <OfferTerms offer={offer} m={EXCHANGE_TEXTS[language]} language={language} />
      <div className="form-actions">
        <button type="button" className="button" disabled={busy} onClick={onClose}>
          {t.cancel}
        </button>
        <button type="button" className="button primary" disabled={busy} onClick={onAccept}>
          {t.accept}
        </button>
      </div>
    </Modal>
  );
}
