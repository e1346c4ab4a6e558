/**
 * Read-only views of forwarding terms: the text lines (also used in plain-text documents), the
 * summary panel with the chargeable-weight estimate, and the warning that lists where a quote
 * departs from the request it answers.
 */
import {
  chargeableWeight,
  DEFAULT_VOLUME_DIVISOR,
  FORWARDING_QUOTE_FIELDS,
  FORWARDING_REQUEST_FIELDS,
  numberLocale,
  type FieldDescriptor,
  type ForwardingCharge,
  type ForwardingPackage,
  type ForwardingQuote,
  type ForwardingRequest,
} from '../../domain';
import { forwardingText } from '../../i18n/forwarding-texts';
import { isMinorAmount, minorDigits } from './schema-fields';
import './forwarding.css';

type Entry = readonly [sr: string, en: string, de: string];

const SUMMARY_TEXTS = {
  differences: [
    'Razlike u odnosu na zahtev — proverite pre prihvatanja',
    'Differences from request — review before accepting',
    'Abweichungen von der Anfrage — vor der Annahme prüfen',
  ],
  volume: ['Zapremina', 'Volume', 'Volumen'],
  volumetric: ['volumetrijska težina', 'volumetric weight', 'Volumengewicht'],
  chargeable: ['naplativa težina', 'chargeable weight', 'frachtpflichtiges Gewicht'],
  revenueTons: ['W/M', 'W/M', 'W/M'],
} as const satisfies Record<string, Entry>;

function summaryText(key: keyof typeof SUMMARY_TEXTS, language: string): string {
  const entry: Entry = SUMMARY_TEXTS[key];
  return language === 'sr' ? entry[0] : language === 'de' ? entry[2] : entry[1];
}

type ForwardingRecord = ForwardingRequest | ForwardingQuote;

function isEmpty(value: unknown): boolean {
  return value === null || value === undefined || value === '';
}

/** A minor-unit amount with all its minor digits, e.g. 1250 EUR as "12.50". */
function minorText(amountMinor: number, currency: string): string {
  const digits = minorDigits(currency);
  return (amountMinor / 10 ** digits).toFixed(digits);
}

function fieldLine(
  field: FieldDescriptor,
  value: unknown,
  language: string,
  currency: string,
): string | null {
  if (isEmpty(value)) return null;
  const label = forwardingText(field.key, language);
  if (typeof value === 'number' && isMinorAmount(field.key)) {
    return `${label}: ${minorText(value, currency)} ${currency}`;
  }
  const shown =
    field.kind === 'choice' ? forwardingText(String(value), language, true) : String(value);
  return `${label}: ${shown}`;
}

function packageLine(entry: ForwardingPackage): string {
  return `${[entry.count, entry.lengthCm, entry.widthCm, entry.heightCm].join(' × ')} cm`;
}

function chargeLine(charge: ForwardingCharge, language: string, currency: string): string {
  const amount = charge.amountMinor === null ? '—' : minorText(charge.amountMinor, currency);
  return `${forwardingText(charge.kind, language, true)}: ${amount} ${currency} (${forwardingText(
    charge.status,
    language,
    true,
  )})`;
}

/**
 * The forwarding terms as text lines: one per filled schema field, then the documents, one per
 * package and one per charge. A request's amounts are in its own value currency when it names
 * one; a quote's are in `currency` (the offer's). `fields` is the schema; only tests pass
 * another.
 */
export function forwardingSummaryLines(
  value: ForwardingRecord,
  language: string,
  quote = false,
  currency = 'EUR',
  fields: readonly FieldDescriptor[] = quote ? FORWARDING_QUOTE_FIELDS : FORWARDING_REQUEST_FIELDS,
): string[] {
  const record = value as unknown as Readonly<Record<string, unknown>>;
  const valueCurrency =
    !quote && typeof record.valueCurrency === 'string' && record.valueCurrency !== ''
      ? record.valueCurrency
      : currency;
  const lines = fields.flatMap((field) => {
    const line = fieldLine(field, record[field.key], language, valueCurrency);
    return line === null ? [] : [line];
  });
  const documents = Array.isArray(record.documents) ? (record.documents as string[]) : [];
  if (documents.length > 0) {
    lines.push(
      `${forwardingText('documents', language)}: ${documents
        .map((document) => forwardingText(document, language, true))
        .join(', ')}`,
    );
  }
  const packages = Array.isArray(record.packages) ? (record.packages as ForwardingPackage[]) : [];
  lines.push(...packages.map(packageLine));
  const charges = Array.isArray(record.charges) ? (record.charges as ForwardingCharge[]) : [];
  lines.push(...charges.map((charge) => chargeLine(charge, language, currency)));
  return lines;
}

function decimal(value: number, digits: number, language: string): string {
  return new Intl.NumberFormat(numberLocale(language), {
    minimumFractionDigits: digits,
    maximumFractionDigits: digits,
  }).format(value);
}

/** The estimate line of a request's packages: volume, volumetric, chargeable weight and W/M. */
export function chargeableWeightLine(
  request: ForwardingRequest,
  grossKg: number | null,
  language: string,
): string {
  const weight = chargeableWeight(
    request.packages,
    grossKg,
    request.volumeDivisor ?? DEFAULT_VOLUME_DIVISOR,
  );
  return [
    `${summaryText('volume', language)} ${decimal(weight.volumeM3, 3, language)} m³`,
    `${summaryText('volumetric', language)} ${decimal(weight.volumetricKg, 2, language)} kg`,
    `${summaryText('chargeable', language)} ${decimal(weight.chargeableKg, 2, language)} kg`,
    `${summaryText('revenueTons', language)} ${decimal(weight.revenueTons, 3, language)}`,
  ].join(' · ');
}

export interface ForwardingSummaryProps {
  value?: ForwardingRecord | null;
  language: string;
  quote?: boolean;
  currency?: string;
  /** The listing's gross weight in kg, for the chargeable-weight estimate of a request. */
  grossKg?: number | null;
}

/** A read-only panel of a request or quote; nothing without one. */
export function ForwardingSummary({
  value,
  language,
  quote = false,
  currency = 'EUR',
  grossKg = null,
}: ForwardingSummaryProps) {
  if (!value) return null;
  const heading = [
    forwardingText(quote ? 'quote' : 'title', language),
    value.incoterm,
    value.namedPlace,
  ]
    .filter((part) => part !== '')
    .join(' ');
  const indicative = 'priceStatus' in value && value.priceStatus === 'indicative';
  const request = !quote && 'packages' in value ? value : null;
  return (
    <details className="forwarding-summary" open={quote}>
      <summary>{heading}</summary>
      {indicative && (
        <p className="warning" role="note">
          {forwardingText('firmOnly', language)}
        </p>
      )}
      <ul>
        {forwardingSummaryLines(value, language, quote, currency).map((line, index) => (
          <li key={index}>{line}</li>
        ))}
      </ul>
      {request && request.packages.length > 0 && (
        <p className="hint">
          {chargeableWeightLine(request, grossKg, language)}.{' '}
          {forwardingText('estimateHint', language)}
        </p>
      )}
    </details>
  );
}

const COMPARED_KEYS = ['scope', 'incoterm', 'namedPlace', 'originCode', 'destinationCode'] as const;

function comparable(value: string): string {
  return value.trim().toLowerCase();
}

export interface QuoteDifferencesProps {
  request?: ForwardingRequest | null;
  quote?: ForwardingQuote | null;
  language: string;
}

/** A warning listing where a quote's terms and places depart from the request; else nothing. */
export function QuoteDifferences({ request, quote, language }: QuoteDifferencesProps) {
  if (!request || !quote) return null;
  const differing = COMPARED_KEYS.filter(
    (key) => comparable(request[key]) !== comparable(quote[key]),
  );
  if (differing.length === 0) return null;
  const shown = (key: (typeof COMPARED_KEYS)[number], value: string) => {
    if (value.trim() === '') return '—';
    return key === 'scope' ? forwardingText(value, language, true) : value;
  };
  return (
    <div className="warning forwarding-differences" role="alert">
      <strong>{summaryText('differences', language)}</strong>
      <ul>
        {differing.map((key) => (
          <li key={key}>
            {`${forwardingText(key, language)}: ${shown(key, request[key])} → ${shown(key, quote[key])}`}
          </li>
        ))}
      </ul>
    </div>
  );
}
