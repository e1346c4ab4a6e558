/**
 * Readers of the forwarding sections: a submitted form back to a request or quote record. They
 * only turn texts into the record's shapes; the domain validators (run by the callers with the
 * listing's mode, kind and weights) decide whether the record holds.
 */
import {
  FORWARDING_QUOTE_FIELDS,
  FORWARDING_REQUEST_FIELDS,
  parsePriceText,
  type FieldDescriptor,
  type FieldValue,
  type ForwardingQuote,
  type ForwardingRequest,
} from '../../domain';
import { isMinorAmount, type ForwardingPrefix } from './schema-fields';

function text(form: FormData, name: string): string | null {
  const entry = form.get(name);
  if (entry === null) return null;
  // A file in place of a text reads as something no rule accepts.
  return typeof entry === 'string' ? entry.trim() : '\u0000';
}

function texts(form: FormData, name: string): string[] {
  return form.getAll(name).map((entry) => (typeof entry === 'string' ? entry.trim() : '\u0000'));
}

/** A typed number, null when blank; an unreadable text stays NaN for the validators to refuse. */
function numberOf(typed: string): number | null {
  return typed === '' ? null : Number(typed);
}

/**
 * A typed amount in minor units of `currency`: null when blank, 0 when the text is a plain zero
 * (which a price never is, but a charge or a declared value may be), else the price reading.
 */
export function readMinorAmount(typed: string, currency: string): number | null {
  if (typed === '') return null;
  if (Number(typed) === 0) return 0;
  return parsePriceText(typed, currency);
}

function noSpaceUpper(value: FieldValue): string {
  return typeof value === 'string' ? value.replace(/\s+/g, '').toUpperCase() : '';
}

/**
 * The schema fields of a section: a submitted field gives its text, a field that was not
 * rendered (hidden for the mode, or a part not opened) its first choice or the empty text.
 */
function readFields(
  form: FormData,
  fields: readonly FieldDescriptor[],
  prefix: ForwardingPrefix,
  currency: string,
): Record<string, FieldValue> {
  const record: Record<string, FieldValue> = {};
  for (const field of fields) {
    const submitted = text(form, prefix + field.key);
    const typed = submitted ?? (field.kind === 'choice' ? (field.choices[0] ?? '') : '');
    const value =
      field.kind !== 'number'
        ? typed
        : isMinorAmount(field.key)
          ? readMinorAmount(typed, currency)
          : numberOf(typed);
    Object.defineProperty(record, field.key, {
      value,
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  if ('originCode' in record) record.originCode = noSpaceUpper(record.originCode ?? '');
  if ('destinationCode' in record) {
    record.destinationCode = noSpaceUpper(record.destinationCode ?? '');
  }
  return record;
}

/**
 * The forwarding request of a submitted listing form, or null when the section's switch is off.
 * `fields` is the request schema; only tests pass another.
 */
export function readForwardingRequestForm(
  form: FormData,
  fields: readonly FieldDescriptor[] = FORWARDING_REQUEST_FIELDS,
): ForwardingRequest | null {
  if (form.get('fr_enabled') === null) return null;
  const currency = (text(form, 'fr_valueCurrency') ?? '').toUpperCase() || 'EUR';
  const record = readFields(form, fields, 'fr_', currency);
  if (typeof record.valueCurrency === 'string') {
    record.valueCurrency = record.valueCurrency.toUpperCase();
  }
  if (typeof record.unNumber === 'string') record.unNumber = record.unNumber.toUpperCase();
  const lengths = texts(form, 'fr_lengthCm');
  const widths = texts(form, 'fr_widthCm');
  const heights = texts(form, 'fr_heightCm');
  const packages = texts(form, 'fr_count').flatMap((count, row) => {
    const sides = [lengths[row] ?? '', widths[row] ?? '', heights[row] ?? ''];
    if (sides.every((side) => side === '')) return [];
    const [lengthCm, widthCm, heightCm] = sides.map(numberOf);
    return [{ count: numberOf(count), lengthCm, widthCm, heightCm }];
  });
  return {
    ...record,
    packages,
    documents: texts(form, 'fr_documents'),
  } as unknown as ForwardingRequest;
}

/**
 * The forwarding quote of a submitted offer form with its amounts in `currency` (the offer's),
 * or null when the section's switch is off. `fields` is the quote schema; only tests pass
 * another.
 */
export function readForwardingQuoteForm(
  form: FormData,
  currency: string,
  fields: readonly FieldDescriptor[] = FORWARDING_QUOTE_FIELDS,
): ForwardingQuote | null {
  if (form.get('fq_enabled') === null) return null;
  const record = readFields(form, fields, 'fq_', currency);
  const statuses = texts(form, 'fq_charge_status');
  const amounts = texts(form, 'fq_charge_amount');
  const charges = texts(form, 'fq_charge_kind').map((kind, row) => ({
    kind,
    status: statuses[row] ?? '',
    amountMinor: readMinorAmount(amounts[row] ?? '', currency),
  }));
  return { ...record, charges } as unknown as ForwardingQuote;
}
