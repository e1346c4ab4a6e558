/**
 * The offer form of the local exchange: an offer the company makes, or one it received
 * elsewhere, against one version of a listing; or a new version of such an offer. A refused
 * submit keeps every value and shows one message.
 */
import { useId, useState, type FormEvent } from 'react';
import {
  OFFER_DIRECTIONS,
  isDomainError,
  type Listing,
  type Offer,
  type PaymentMethod,
} from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { ChoiceField, Field } from '../../shell/ui';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { ForwardingQuoteFields } from '../forwarding';
import { browserTimeZone, type ExchangeTexts } from '../presentation/text';
import { PaymentDaysField } from './PaymentDaysField';
import { PaymentMethodField, PaymentTriggerField, TaxField } from './PaymentTermFields';
import { SUGGESTED_CURRENCIES, offerDefaults, readOfferForm, type OfferDraft } from './read-offer';
import './forms.css';

export interface OfferFormProps {
  language: UiLanguage;
  listing: Listing;
  /** The offer this one revises; none for a first version. */
  value?: Offer | null;
  m: ExchangeTexts;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (offer: OfferDraft) => void;
  onCancel: () => void;
}

export function OfferForm({
  language,
  listing,
  value,
  m,
  t,
  busy,
  onSave,
  onCancel,
}: OfferFormProps) {
  const [defaults] = useState(() => offerDefaults(listing, value ?? null, Date.now()));
  const [paymentMethod, setPaymentMethod] = useState<PaymentMethod>(defaults.paymentMethod);
  const [currency, setCurrency] = useState(defaults.currency);
  const [error, setError] = useState('');
  const currencyList = useId();

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    let offer: OfferDraft;
    try {
      offer = readOfferForm(new FormData(event.currentTarget), {
        id: crypto.randomUUID(),
        listing,
        revised: value ?? null,
        paymentMethod,
      });
    } catch (failure) {
      setError(isDomainError(failure) ? t[`error_${failure.code}`] : t.error_invalid_market);
      return;
    }
    setError('');
    onSave(offer);
  };

  const quoteCurrency = /^[A-Za-z]{3}$/.test(currency.trim())
    ? currency.trim().toUpperCase()
    : 'EUR';

  return (
    <form className="offer-form record-form" onSubmit={submit}>
      {error !== '' ? (
        <p className="form-error" role="alert">
          {error}
        </p>
      ) : null}
      <p className="form-note">{m.offerNote}</p>
      <ForwardingQuoteFields
        value={value?.forwardingQuote ?? null}
        request={listing.forwarding ?? null}
        language={language}
        mode={listing.mode}
        currency={quoteCurrency}
      />
      <div className="form-grid">
        <ChoiceField
          label={m.direction}
          name="direction"
          options={OFFER_DIRECTIONS}
          text={(direction) => m[direction]}
          defaultValue={defaults.direction}
        />
        <Field label={m.counterparty}>
          <input
            name="counterparty"
            required
            maxLength={500}
            defaultValue={defaults.counterparty}
          />
        </Field>
        <Field label={m.price}>
          <input
            name="amount"
            required
            inputMode="decimal"
            maxLength={16}
            placeholder="950,00"
            defaultValue={defaults.amount}
          />
        </Field>
        <Field label={m.currency}>
          <input
            name="currency"
            required
            minLength={3}
            maxLength={3}
            pattern="[A-Za-z]{3}"
            autoCapitalize="characters"
            list={currencyList}
            value={currency}
            onChange={(event) => setCurrency(event.currentTarget.value)}
          />
        </Field>
        <datalist id={currencyList}>
          {SUGGESTED_CURRENCIES.map((code) => (
            <option key={code} value={code} />
          ))}
        </datalist>
        <TaxField name="tax" value={defaults.tax} m={m} />
        <PaymentMethodField value={paymentMethod} onChange={setPaymentMethod} m={m} />
        <PaymentDaysField name="paymentDays" value={defaults.paymentDays} required m={m} />
        <PaymentTriggerField name="paymentTrigger" value={defaults.paymentTrigger} m={m} />
        <Field label={m.payer}>
          <input name="payer" required maxLength={500} defaultValue={defaults.payer} />
        </Field>
        <Field label={m.payee}>
          <input name="payee" required maxLength={500} defaultValue={defaults.payee} />
        </Field>
        {paymentMethod === 'cash' ? (
          <Field label={m.cashDetails} wide>
            <textarea
              name="cashDetails"
              required
              maxLength={2000}
              defaultValue={defaults.cashDetails}
            />
          </Field>
        ) : null}
        <Field label={m.validUntil} help={`${m.localTime}: ${browserTimeZone()}`}>
          <input
            name="validUntil"
            type="datetime-local"
            required
            defaultValue={defaults.validUntil}
          />
        </Field>
        <Field label={m.scope} wide>
          <textarea name="scope" required maxLength={3000} defaultValue={defaults.scope} />
        </Field>
        <Field label={m.excludedCosts} wide>
          <textarea name="excluded" maxLength={3000} defaultValue={defaults.excluded} />
        </Field>
        <Field label={m.notes} wide>
          <textarea name="notes" maxLength={5000} defaultValue={defaults.notes} />
        </Field>
      </div>
      <div className="form-actions">
        <button type="submit" className="button primary" disabled={busy}>
          {busy ? t.saving : m.saveOffer}
        </button>
        <button type="button" className="button" onClick={onCancel} disabled={busy}>
          {t.cancel}
        </button>
      </div>
    </form>
  );
}
