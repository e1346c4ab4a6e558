import {
  CHARGE_KINDS,
  CHARGE_STATUSES,
  FORWARDING_QUOTE_FIELDS,
  MAX_CHARGES,
  type FieldDescriptor,
  type ForwardingCharge,
  type ForwardingQuote,
  type ForwardingRequest,
  type ModeInput,
} from '../../domain';
import { ChoiceField, Field } from '../../shell/ui';
import { forwardingText } from '../../i18n/forwarding-texts';
import { RepeatedRows, useRowList } from './RepeatedRows';
import { minorAsDecimal, SchemaFields } from './schema-fields';
import { SwitchedSection } from './SwitchedSection';
import './forwarding.css';

/** How many quote fields, in schema order, are shown at once. */
const MAIN_QUOTE_FIELD_COUNT = 12;
/** Shown at once after those, wherever they are in the schema. */
const MAIN_QUOTE_EXTRA_KEYS: readonly string[] = ['actualMode', 'routePlan'];
/** What a new quote answering a request takes over from it. */
const KEYS_FROM_REQUEST = [
  'incoterm',
  'namedPlace',
  'scope',
  'originCode',
  'destinationCode',
] as const;

interface ChargeRow {
  kind: string;
  status: string;
  amount: string;
}

export interface ForwardingQuoteFieldsProps {
  value?: ForwardingQuote | null;
  /** The request of the listing the offer answers. */
  request?: ForwardingRequest | null;
  language: string;
  mode: ModeInput;
  /** The offer's currency, in which the quote's amounts are entered. */
  currency?: string;
  /** The quote schema; only tests pass another. */
  fields?: readonly FieldDescriptor[];
}

/**
 * The forwarding quote section of the offer form: a panel with a switch (`fq_enabled`); while it
 * is on, the main quote fields, the charge rows and a collapsed part with the remaining fields.
 * A new quote answering a request starts from the request's terms and places.
 */
export function ForwardingQuoteFields({
  value,
  request,
  language,
  mode,
  currency = 'EUR',
  fields = FORWARDING_QUOTE_FIELDS,
}: ForwardingQuoteFieldsProps) {
  const present = Boolean(value) || Boolean(request);
  const rows = useRowList<ChargeRow>(
    () =>
      (value?.charges ?? []).map((charge: ForwardingCharge) => ({
        kind: charge.kind,
        status: charge.status,
        amount: charge.amountMinor === null ? '' : minorAsDecimal(charge.amountMinor, currency),
      })),
    () => ({ kind: 'main', status: 'included', amount: '' }),
    MAX_CHARGES,
  );
  const text = (key: string) => forwardingText(key, language);

  let record = (value ?? null) as Readonly<Record<string, unknown>> | null;
  if (!value && request) {
    record = Object.fromEntries(KEYS_FROM_REQUEST.map((key) => [key, request[key]]));
  }
  const mainKeys = new Set([
    ...fields.slice(0, MAIN_QUOTE_FIELD_COUNT).map((field) => field.key),
    ...MAIN_QUOTE_EXTRA_KEYS,
  ]);
  const main = [
    ...fields.slice(0, MAIN_QUOTE_FIELD_COUNT),
    ...MAIN_QUOTE_EXTRA_KEYS.flatMap((key) => fields.filter((field) => field.key === key)),
  ];
  const advanced = fields.filter((field) => !mainKeys.has(field.key));
  const schema = { prefix: 'fq_', record, language, mode, currency } as const;

  return (
    <SwitchedSection
      title={text('quote')}
      switchName="fq_enabled"
      switchLabel={text('quote')}
      initiallyOpen={present}
      initiallyEnabled={present}
    >
      <p className="hint">{text('quoteHelp')}</p>
      <SchemaFields fields={main} {...schema} />
      <RepeatedRows
        legend={text('charges')}
        rows={rows}
        addText={text('add')}
        removeText={text('remove')}
      >
        {(row) => (
          <>
            <ChoiceField
              label={text('kind')}
              name="fq_charge_kind"
              options={CHARGE_KINDS}
              text={(kind) => forwardingText(kind, language, true)}
              defaultValue={row.kind}
            />
            <ChoiceField
              label={text('status')}
              name="fq_charge_status"
              options={CHARGE_STATUSES}
              text={(status) => forwardingText(status, language, true)}
              defaultValue={row.status}
            />
            <Field label={`${text('amount')} ${currency}`}>
              <input
                type="text"
                name="fq_charge_amount"
                inputMode="decimal"
                defaultValue={row.amount}
              />
            </Field>
          </>
        )}
      </RepeatedRows>
      <details className="forwarding-advanced">
        <summary>{text('quoteAdvanced')}</summary>
        <SchemaFields fields={advanced} {...schema} />
      </details>
    </SwitchedSection>
  );
}
