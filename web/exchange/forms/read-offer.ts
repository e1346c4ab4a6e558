/**
 * The offer form's starting values and the reading of a submitted offer form. An offer starts
 * from the offer it revises, else from the listing's asking price.
 */
import {
  currencyMinorDigits,
  fail,
  parsePriceText,
  type Listing,
  type Offer,
  type OfferDirection,
  type PaymentMethod,
  type PaymentTrigger,
  type TaxOption,
} from '../../domain';
import { formText, instantToLocalInput, localInputToInstant } from '../../shell/ui/form-values';
import { amountText } from '../amount';
import { readForwardingQuoteForm } from '../forwarding';

/** An offer as the form hands it over: the workspace command adds its version and time. */
export type OfferDraft = Omit<Offer, 'version' | 'createdAt'>;

/** How long a new offer stays valid unless the user says otherwise: seven days. */
export const OFFER_VALIDITY_MS = 604_800_000;

/** Currencies suggested beside the currency field; any known code may be typed. */
export const SUGGESTED_CURRENCIES = ['EUR', 'RSD', 'USD', 'GBP', 'CHF', 'CNY', 'JPY', 'AED'];

export interface OfferDefaults {
  direction: OfferDirection;
  counterparty: string;
  amount: string;
  currency: string;
  tax: TaxOption;
  paymentMethod: PaymentMethod;
  paymentDays: number;
  paymentTrigger: PaymentTrigger;
  payer: string;
  payee: string;
  cashDetails: string;
  /** Local date and time to the minute, as the date-time input takes it. */
  validUntil: string;
  scope: string;
  excluded: string;
  notes: string;
}

/** An amount with exactly its currency's digits ("950.00"); the stored text on a bad currency. */
function exactAmount(amountMinor: number, currency: string): string {
  try {
    const digits = currencyMinorDigits(currency);
    return (amountMinor / 10 ** digits).toFixed(digits);
  } catch {
    return String(amountMinor);
  }
}

/** The starting values of the offer form; `now` is the time the form opens. */
export function offerDefaults(listing: Listing, revised: Offer | null, now: number): OfferDefaults {
  const validUntil = instantToLocalInput(
    revised?.validUntil ?? new Date(now + OFFER_VALIDITY_MS).toISOString(),
  ).slice(0, 16);
  if (revised) {
    return {
      direction: revised.direction,
      counterparty: revised.counterparty,
      amount: exactAmount(revised.amountMinor, revised.currency),
      currency: revised.currency,
      tax: revised.tax,
      paymentMethod: revised.paymentMethod,
      paymentDays: revised.paymentDays,
      paymentTrigger: revised.paymentTrigger,
      payer: revised.payer,
      payee: revised.payee,
      cashDetails: revised.cashDetails,
      validUntil,
      scope: revised.scope,
      excluded: revised.excluded,
      notes: revised.notes,
    };
  }
  const asking = listing.askingPrice ?? null;
  return {
    direction: 'outgoing',
    counterparty: '',
    amount: asking ? amountText(asking) : '',
    currency: asking?.currency ?? 'EUR',
    tax: 'excluded',
    paymentMethod: asking?.paymentMethod ?? 'bank',
    paymentDays: asking?.paymentDays ?? 0,
    paymentTrigger: asking?.paymentTrigger ?? 'delivery',
    payer: '',
    payee: '',
    cashDetails: '',
    validUntil,
    scope: '',
    excluded: '',
    notes: '',
  };
}

/** What the offer form knows besides its named fields. */
export interface OfferFormContext {
  id: string;
  listing: Pick<Listing, 'id' | 'version'>;
  revised: Pick<Offer, 'id'> | null;
  /** The payment method, held by the form: it decides whether cash details are asked. */
  paymentMethod: PaymentMethod;
}

/**
 * The offer in the submitted form. An unreadable amount fails with `invalid_price`, a validity
 * that is no real local date and time with `invalid_market`; the rest is checked by the workspace
 * command that stores the offer.
 */
export function readOfferForm(form: FormData, context: OfferFormContext): OfferDraft {
  const currency = formText(form, 'currency').toUpperCase();
  const validUntil = localInputToInstant(formText(form, 'validUntil'));
  if (validUntil === '') fail('invalid_market');
  const amountMinor = parsePriceText(formText(form, 'amount'), currency);
  const forwardingQuote = readForwardingQuoteForm(form, currency) ?? null;
  const cash = context.paymentMethod === 'cash';
  const days = formText(form, 'paymentDays');
  return {
    id: context.id,
    listingId: context.listing.id,
    ...(forwardingQuote === null ? {} : { forwardingQuote }),
    listingVersion: context.listing.version,
    previousId: context.revised?.id ?? null,
    direction: formText(form, 'direction') as OfferDirection,
    counterparty: formText(form, 'counterparty'),
    amountMinor,
    currency,
    tax: formText(form, 'tax') as TaxOption,
    paymentMethod: context.paymentMethod,
    paymentTrigger: formText(form, 'paymentTrigger') as PaymentTrigger,
    // A blank count is no count: the stored offer's rules refuse it rather than read it as 0.
    paymentDays: days === '' ? Number.NaN : Number(days),
    payer: formText(form, 'payer'),
    payee: formText(form, 'payee'),
    cashDetails: cash ? formText(form, 'cashDetails') : '',
    validUntil,
    scope: formText(form, 'scope'),
    excluded: formText(form, 'excluded'),
    notes: formText(form, 'notes'),
  };
}
