import { formatDateTime, type Offer } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { ForwardingSummary } from '../forwarding';
import { browserTimeZone, payment, price, type ExchangeTexts } from './text';
import './presentation.css';

export interface OfferTermsProps {
  offer: Offer;
  m: ExchangeTexts;
  language: UiLanguage;
}

/** What an offer says: amount and tax, payment, the forwarding quote, parties, scope and validity. */
export function OfferTerms({ offer, m, language }: OfferTermsProps) {
  const zone = browserTimeZone();
  return (
    <div className="offer-terms">
      <p className="offer-price">
        <strong>{price(offer, language)}</strong> <span>{m[offer.tax]}</span>
      </p>
      <p className="offer-payment">{payment(offer, m)}</p>
      {offer.forwardingQuote ? (
        <ForwardingSummary
          value={offer.forwardingQuote}
          language={language}
          quote
          currency={offer.currency}
        />
      ) : null}
      <dl className="facts">
        <dt>{m.payer}</dt>
        <dd>{offer.payer}</dd>
        <dt>{m.payee}</dt>
        <dd>{offer.payee}</dd>
        <dt>{m.scope}</dt>
        <dd className="multiline">{offer.scope}</dd>
        {offer.excluded !== '' ? (
          <>
            <dt>{m.excludedCosts}</dt>
            <dd className="multiline">{offer.excluded}</dd>
          </>
        ) : null}
        {offer.paymentMethod === 'cash' ? (
          <>
            <dt>{m.cashDetails}</dt>
            <dd className="multiline">{offer.cashDetails}</dd>
          </>
        ) : null}
        <dt>{m.validUntil}</dt>
        <dd>
          {formatDateTime(offer.validUntil, language)} · {zone}
        </dd>
        {offer.notes !== '' ? (
          <>
            <dt>{m.notes}</dt>
            <dd className="multiline">{offer.notes}</dd>
          </>
        ) : null}
      </dl>
    </div>
  );
}
