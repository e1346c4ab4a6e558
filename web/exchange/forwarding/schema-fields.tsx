/**
 * The one routine that turns the forwarding field schemas into form controls, for the request
 * (`fr_` names) and the quote (`fq_` names) alike, and the rules it shares with the readers and
 * summaries: which choices a transport mode allows, the default of an empty field, the label of
 * a key and how a stored value is shown. Nothing here names a field of a schema except the mode
 * rules, so a descriptor added to a schema renders, reads and summarises without further code.
 */
import {
  currencyMinorDigits,
  DEFAULT_NUMBER_MAX,
  SEA_INCOTERMS,
  type FieldDescriptor,
  type FieldValue,
  type ModeInput,
} from '../../domain';
import { Field } from '../../shell/ui/Field';
import { forwardingText } from '../../i18n/forwarding-texts';

export type ForwardingPrefix = 'fr_' | 'fq_';

/** Keeps only `allowed` values, in the schema's order. */
const only = (allowed: readonly string[]) => (choices: readonly string[]) =>
  choices.filter((value) => allowed.includes(value));
/** Drops the `refused` values. */
const without = (refused: readonly string[]) => (choices: readonly string[]) =>
  choices.filter((value) => !refused.includes(value));

type ChoiceRule = (choices: readonly string[], mode: ModeInput) => readonly string[];

/**
 * Choice lists narrowed by the listing's transport mode, so that the forms never offer a value
 * the validators refuse for that mode (and a few that make no sense for it).
 */
const CHOICE_RULES: Readonly<Record<string, ChoiceRule>> = {
  incoterm: (choices, mode) =>
    mode && mode !== 'sea' && mode !== 'multimodal' ? without(SEA_INCOTERMS)(choices) : choices,
  documentType: (choices, mode) =>
    mode === 'air'
      ? without(['bl', 'seawaybill', 'cim', 'smgs', 'cim_smgs'])(choices)
      : mode === 'rail'
        ? only(['agreement', 'cim', 'smgs', 'cim_smgs'])(choices)
        : choices,
  documentRelease: (choices, mode) => (mode === 'air' ? without(['telex'])(choices) : choices),
  shipment: (choices, mode) => {
    switch (mode) {
      case 'air':
        return without(['fcl', 'lcl', 'breakbulk'])(choices);
      case 'sea':
        return only(['fcl', 'lcl', 'breakbulk'])(choices);
      case 'rail':
        return only(['general', 'fcl', 'lcl'])(choices);
      default:
        return choices;
    }
  },
};

/** The choices a choice field offers under a transport mode; empty for other kinds. */
export function fieldChoices(field: FieldDescriptor, mode: ModeInput): readonly string[] {
  if (field.kind !== 'choice') return [];
  const rule = Object.hasOwn(CHOICE_RULES, field.key) ? CHOICE_RULES[field.key] : undefined;
  return rule ? rule(field.choices, mode) : field.choices;
}

/** Defaults that differ from a field's first choice or emptiness. */
const FIELD_DEFAULTS: Readonly<Record<string, string>> = {
  scope: 'door_door',
  volumeDivisor: '6000',
  valueCurrency: 'EUR',
};

/** The shown default of a field without a value. */
export function fieldDefault(field: FieldDescriptor, mode: ModeInput): string {
  if (Object.hasOwn(FIELD_DEFAULTS, field.key)) return FIELD_DEFAULTS[field.key] ?? '';
  return field.kind === 'choice' ? (fieldChoices(field, mode)[0] ?? '') : '';
}

/** The label of a field: terminal or station codes where rail is part of the route. */
export function fieldLabel(key: string, language: string, mode: ModeInput): string {
  if (
    (mode === 'rail' || mode === 'multimodal') &&
    (key === 'originCode' || key === 'destinationCode')
  ) {
    return forwardingText(`terminal_${key}`, language);
  }
  return forwardingText(key, language);
}

/** Amounts held in minor units of a currency carry this ending in their key. */
export function isMinorAmount(key: string): boolean {
  return key.endsWith('Minor');
}

/** The minor digits of a currency, two for a code the runtime does not know. */
export function minorDigits(currency: string): number {
  try {
    return currencyMinorDigits(currency);
  } catch {
    return 2;
  }
}

/** A minor-unit amount as the decimal number a person types, e.g. 1250 EUR as "12.5". */
export function minorAsDecimal(amountMinor: number, currency: string): string {
  return String(amountMinor / 10 ** minorDigits(currency));
}

/** The text a control starts with: the stored value, or the field's default when it has none. */
export function shownValue(
  field: FieldDescriptor,
  value: FieldValue | undefined,
  mode: ModeInput,
  currency: string,
): string {
  if (value === null || value === undefined || value === '') return fieldDefault(field, mode);
  if (typeof value === 'number') {
    return isMinorAmount(field.key) ? minorAsDecimal(value, currency) : String(value);
  }
  return value;
}

/** The longest text kept on one line; longer texts get a text area. */
const SINGLE_LINE_LIMIT = 300;

export interface SchemaFieldsProps {
  fields: readonly FieldDescriptor[];
  prefix: ForwardingPrefix;
  /** The record to show; fields it lacks show their default. */
  record?: Readonly<Record<string, unknown>> | null;
  language: string;
  mode: ModeInput;
  /** The currency of the record's minor-unit amounts. */
  currency: string;
}

function control(
  field: FieldDescriptor,
  name: string,
  initial: string,
  mode: ModeInput,
  language: string,
) {
  switch (field.kind) {
    case 'choice':
      return (
        <select name={name} defaultValue={initial}>
          {fieldChoices(field, mode).map((choice) => (
            <option key={choice} value={choice}>
              {choice === '' ? '—' : forwardingText(choice, language, true)}
            </option>
          ))}
        </select>
      );
    case 'text': {
      const limit = field.limit ?? SINGLE_LINE_LIMIT;
      return limit > SINGLE_LINE_LIMIT ? (
        <textarea name={name} rows={2} maxLength={limit} defaultValue={initial} />
      ) : (
        <input type="text" name={name} maxLength={limit} defaultValue={initial} />
      );
    }
    case 'date':
      return <input type="date" name={name} defaultValue={initial} />;
    case 'number':
      return isMinorAmount(field.key) ? (
        <input
          type="number"
          name={name}
          inputMode="decimal"
          min="0"
          step="any"
          defaultValue={initial}
        />
      ) : (
        <input
          type="number"
          name={name}
          inputMode="decimal"
          min={String(field.min ?? 0)}
          max={String(field.max ?? DEFAULT_NUMBER_MAX)}
          step={field.integer ? '1' : 'any'}
          defaultValue={initial}
        />
      );
  }
}

/** The section's grid of one labelled control per descriptor, named prefix + key, in order. */
export function SchemaFields({
  fields,
  prefix,
  record,
  language,
  mode,
  currency,
}: SchemaFieldsProps) {
  return (
    <div className="forwarding-grid">
      {fields.map((field) => {
        const stored = record && Object.hasOwn(record, field.key) ? record[field.key] : undefined;
        const value = typeof stored === 'string' || typeof stored === 'number' ? stored : null;
        const wide =
          field.kind === 'text' && (field.limit ?? SINGLE_LINE_LIMIT) > SINGLE_LINE_LIMIT;
        return (
          <Field key={field.key} label={fieldLabel(field.key, language, mode)} wide={wide}>
            {control(
              field,
              prefix + field.key,
              shownValue(field, value, mode, currency),
              mode,
              language,
            )}
          </Field>
        );
      })}
    </div>
  );
}
