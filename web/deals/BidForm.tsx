/**
 * The private offer form of a thread's bidding side: the first offer or a revision of the newest
 * one. Every field is the browser's own (nothing is cleared by a refused submit or a failed
 * send); the submit reads and checks the whole form with the domain rules and sends nothing when
 * any rule refuses.
 */
import { useState, type FormEvent } from 'react';
import {
  checkQuoteAgainstRequest,
  currencyMinorDigits,
  parsePriceText,
  validateForwardingQuote,
  type ForwardingQuote,
  type ForwardingRequest,
  type ModeInput,
  type PaymentMethod,
  type PaymentTrigger,
  type Price,
  type TaxOption,
} from '../domain';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import { dealTexts } from '../i18n/deal-texts';
import type { UiLanguage } from '../i18n/language';
import { Field, formText, localInputToInstant } from '../shell/ui';
import { ForwardingQuoteFields, readForwardingQuoteForm } from '../exchange/forwarding';
import { PaymentDaysField } from '../exchange/forms/PaymentDaysField';
import {
  PaymentMethodField,
  PaymentTriggerField,
  TaxField,
} from '../exchange/forms/PaymentTermFields';
import { browserTimeZone } from '../exchange/presentation/text';
import type { BidRow, BidTerms } from './deal-rules';

export interface BidFormProps {
  /** The listing's transport mode, or empty. */
  mode: string;
  request: ForwardingRequest | null;
  initialPrice: Price | null;
  language: UiLanguage;
  latest: BidRow | null;
  busy: boolean;
  onSubmit: (amountMinor: number, currency: string, terms: BidTerms, validUntil: string) => void;
}

function amountField(amountMinor: number, currency: string): string {
  try {
    return String(amountMinor / 10 ** currencyMinorDigits(currency));
  } catch {
    return '';
  }
}

interface BidDefaults {
  amount: string;
  currency: string;
  tax: TaxOption;
  paymentMethod: PaymentMethod;
  paymentTrigger: PaymentTrigger;
  paymentDays: number;
  payer: string;
  payee: string;
  cashDetails: string;
  scope: string;
  excluded: string;
  notes: string;
  quote: ForwardingQuote | null;
}

/** The newest bid's terms, else the asking price's, else the fixed defaults. */
export function bidDefaults(latest: BidRow | null, asking: Price | null): BidDefaults {
  if (latest) {
    const terms = latest.terms;
    return {
      amount: amountField(Number(latest.amount_minor), latest.currency),
      currency: latest.currency,
      tax: terms.tax,
      paymentMethod: terms.paymentMethod,
      paymentTrigger: terms.paymentTrigger,
      paymentDays: terms.paymentDays,
      payer: terms.payer,
      payee: terms.payee,
      cashDetails: terms.cashDetails,
      scope: terms.scope,
      excluded: terms.excluded,
      notes: terms.notes,
      quote: terms.forwardingQuote ?? null,
    };
  }
  return {
    amount: asking ? amountField(asking.amountMinor, asking.currency) : '',
    currency: asking?.currency ?? 'EUR',
    tax: 'excluded',
    paymentMethod: asking?.paymentMethod ?? 'bank',
    paymentTrigger: asking?.paymentTrigger ?? 'delivery',
    paymentDays: asking?.paymentDays ?? 0,
    payer: '',
    payee: '',
    cashDetails: '',
    scope: '',
    excluded: '',
    notes: '',
    quote: null,
  };
}

export function BidForm({
  mode,
  request,
  initialPrice,
  language,
  latest,
  busy,
  onSubmit,
}: BidFormProps) {
  const m = EXCHANGE_TEXTS[language];
  const t = dealTexts[language];
  const [defaults] = useState(() => bidDefaults(latest, initialPrice));
  const [paymentMethod, setPaymentMethod] = useState<PaymentMethod>(defaults.paymentMethod);
  const [currency, setCurrency] = useState(defaults.currency);
  const [error, setError] = useState('');

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    setError('');
    const form = new FormData(event.currentTarget);
    try {
      const code = formText(form, 'currency').toUpperCase();
      const amountMinor = parsePriceText(formText(form, 'amount'), code);
      const modeInput = mode as ModeInput;
      const quote =
        form.get('fq_enabled') === null
          ? undefined
          : validateForwardingQuote(readForwardingQuoteForm(form, code), modeInput, amountMinor);
      checkQuoteAgainstRequest(request, quote ?? null, modeInput);
      const validUntil = localInputToInstant(formText(form, 'expiry'));
      if (validUntil === '') throw new Error('invalid_dates');
      const days = formText(form, 'days');
      const paymentDays = days === '' ? Number.NaN : Number(days);
      if (!Number.isInteger(paymentDays) || paymentDays < 0 || paymentDays > 365) {
        throw new Error('invalid_days');
      }
      const terms: BidTerms = {
        tax: formText(form, 'tax') as TaxOption,
        paymentMethod,
        paymentTrigger: formText(form, 'trigger') as PaymentTrigger,
        paymentDays,
        payer: formText(form, 'payer'),
        payee: formText(form, 'payee'),
        cashDetails: paymentMethod === 'cash' ? formText(form, 'cashDetails') : '',
        ...(quote ? { forwardingQuote: quote } : {}),
        scope: formText(form, 'scope'),
        excluded: formText(form, 'excluded'),
        notes: formText(form, 'notes'),
      };
      onSubmit(amountMinor, code, terms, validUntil);
    } catch {
      setError(t.failed);
    }
  };

  const quoteCurrency = /^[A-Za-z]{3}$/.test(currency.trim())
    ? currency.trim().toUpperCase()
    : 'EUR';

  return (
    <form className="bid-form record-form" onSubmit={submit}>
      <ForwardingQuoteFields
        value={defaults.quote}
        request={request}
        language={language}
        mode={mode as ModeInput}
        currency={quoteCurrency}
      />
      {error !== '' && (
        <p className="form-error" role="alert">
          {error}
        </p>
      )}
      <div className="form-grid">
        <Field label={m.price}>
          <input name="amount" required inputMode="decimal" defaultValue={defaults.amount} />
        </Field>
        <Field label={m.currency}>
          <input
            name="currency"
            required
            maxLength={3}
            autoCapitalize="characters"
            value={currency}
            onChange={(event) => setCurrency(event.currentTarget.value)}
          />
        </Field>
        <TaxField name="tax" value={defaults.tax} m={m} />
        <PaymentMethodField value={paymentMethod} onChange={setPaymentMethod} m={m} />
        <PaymentTriggerField name="trigger" value={defaults.paymentTrigger} m={m} />
        <PaymentDaysField name="days" value={defaults.paymentDays} required m={m} />
        <Field label={m.payer}>
          <input name="payer" required maxLength={160} defaultValue={defaults.payer} />
        </Field>
        <Field label={m.payee}>
          <input name="payee" required maxLength={160} defaultValue={defaults.payee} />
        </Field>
        {paymentMethod === 'cash' && (
          <Field label={m.cashDetails} wide>
            <textarea
              name="cashDetails"
              required
              maxLength={500}
              defaultValue={defaults.cashDetails}
            />
          </Field>
        )}
        <Field label={m.validUntil} help={`${m.localTime}: ${browserTimeZone()}`}>
          <input name="expiry" type="datetime-local" required />
        </Field>
        <Field label={m.scope} wide>
          <textarea name="scope" required maxLength={2000} rows={3} defaultValue={defaults.scope} />
        </Field>
        <Field label={m.excludedCosts} wide>
          <textarea name="excluded" maxLength={2000} rows={2} defaultValue={defaults.excluded} />
        </Field>
        <Field label={m.notes} wide>
          <textarea name="notes" maxLength={2000} rows={2} defaultValue={defaults.notes} />
        </Field>
      </div>
      <div className="form-actions">
        <button type="submit" className="button primary" disabled={busy}>
          {latest ? t.replace : t.send}
        </button>
      </div>
    </form>
  );
}
