import {
  FORWARDING_DOCUMENTS,
  FORWARDING_REQUEST_FIELDS,
  MAX_PACKAGES,
  type FieldDescriptor,
  type ForwardingPackage,
  type ForwardingRequest,
  type ModeInput,
  type Service,
} from '../../domain';
import { Field } from '../../shell/ui/Field';
import { forwardingText } from '../../i18n/forwarding-texts';
import { RepeatedRows, useRowList } from './RepeatedRows';
import { SchemaFields } from './schema-fields';
import { SwitchedSection } from './SwitchedSection';
import './forwarding.css';

/** Request fields that only some transport modes show; every other field shows for all. */
const REQUEST_FIELD_MODES: Readonly<Record<string, (mode: ModeInput) => boolean>> = {
  modeChoice: (mode) => mode === 'multimodal',
  railService: (mode) => mode === 'rail' || mode === 'multimodal',
  wagonType: (mode) => mode === 'rail' || mode === 'multimodal',
  wagonCount: (mode) => mode === 'rail' || mode === 'multimodal',
  railAccess: (mode) => mode === 'rail' || mode === 'multimodal',
  containerType: (mode) => mode !== 'air',
  containerCount: (mode) => mode !== 'air',
  containerOwner: (mode) => mode !== 'air',
};

/** The request fields shown at once; the rest of the schema sits in the collapsed part. */
const MAIN_REQUEST_KEYS: ReadonlySet<string> = new Set([
  'incoterm',
  'namedPlace',
  'scope',
  'modeChoice',
  'priority',
  'railService',
  'wagonType',
  'wagonCount',
  'loadingUnit',
  'railAccess',
  'routeNotes',
  'shipment',
  'originCode',
  'destinationCode',
  'containerType',
  'containerCount',
  'containerOwner',
  'pieces',
  'packaging',
  'stackable',
]);

/** Whether a request field shows under a transport mode. */
export function requestFieldShown(key: string, mode: ModeInput): boolean {
  const rule = Object.hasOwn(REQUEST_FIELD_MODES, key) ? REQUEST_FIELD_MODES[key] : undefined;
  return rule ? rule(mode) : true;
}

/** Listings that usually need an agent: the section opens by itself for them. */
export function forwardingExpected(mode: ModeInput, service: Service | '' | null | undefined) {
  return (
    mode === 'air' ||
    mode === 'sea' ||
    mode === 'rail' ||
    mode === 'multimodal' ||
    service === 'container'
  );
}

interface PackageRow {
  count: string;
  lengthCm: string;
  widthCm: string;
  heightCm: string;
}

function packageRow(entry?: ForwardingPackage): PackageRow {
  return {
    count: String(entry?.count ?? 1),
    lengthCm: entry ? String(entry.lengthCm) : '',
    widthCm: entry ? String(entry.widthCm) : '',
    heightCm: entry ? String(entry.heightCm) : '',
  };
}

const SIDES = [
  ['lengthCm', 'length'],
  ['widthCm', 'width'],
  ['heightCm', 'height'],
] as const;

export interface ForwardingRequestFieldsProps {
  value?: ForwardingRequest | null;
  language: string;
  mode: ModeInput;
  service?: Service | '' | null;
  /** The request schema; only tests pass another. */
  fields?: readonly FieldDescriptor[];
}

/**
 * The forwarding request section of the listing form: a panel with a switch (`fr_enabled`);
 * while it is on, the fields of the request schema that the mode shows, the package rows and a
 * collapsed part with the remaining fields and the documents. The caller remounts it when the
 * mode or service changes, so the opening rules apply afresh.
 */
export function ForwardingRequestFields({
  value,
  language,
  mode,
  service,
  fields = FORWARDING_REQUEST_FIELDS,
}: ForwardingRequestFieldsProps) {
  const expected = forwardingExpected(mode, service);
  const rows = useRowList(
    () => (value?.packages ?? []).map((entry) => packageRow(entry)),
    () => packageRow(),
    MAX_PACKAGES,
  );
  const text = (key: string) => forwardingText(key, language);
  const shown = fields.filter((field) => requestFieldShown(field.key, mode));
  const main = shown.filter((field) => MAIN_REQUEST_KEYS.has(field.key));
  const advanced = shown.filter((field) => !MAIN_REQUEST_KEYS.has(field.key));
  const record = value as Readonly<Record<string, unknown>> | null | undefined;
  const currency = value?.valueCurrency || 'EUR';
  const schema = { prefix: 'fr_', record, language, mode, currency } as const;

  return (
    <SwitchedSection
      title={text('title')}
      switchName="fr_enabled"
      switchLabel={text('enable')}
      initiallyOpen={expected}
      initiallyEnabled={Boolean(value) || expected}
    >
      <p className="hint">{text('publicHelp')}</p>
      {mode === 'multimodal' && <p className="hint">{text('routeHelp')}</p>}
      <SchemaFields fields={main} {...schema} />
      <p className="hint">{text('hint')}</p>
      <RepeatedRows
        legend={text('packages')}
        rows={rows}
        addText={text('add')}
        removeText={text('remove')}
      >
        {(row) => (
          <>
            <Field label={text('count')}>
              <input
                type="number"
                name="fr_count"
                inputMode="numeric"
                min="1"
                step="1"
                defaultValue={row.count}
              />
            </Field>
            {SIDES.map(([name, label]) => (
              <Field key={name} label={text(label)}>
                <input
                  type="number"
                  name={`fr_${name}`}
                  inputMode="decimal"
                  min="0.01"
                  step="any"
                  defaultValue={row[name]}
                />
              </Field>
            ))}
          </>
        )}
      </RepeatedRows>
      <details className="forwarding-advanced">
        <summary>{text('advanced')}</summary>
        <SchemaFields fields={advanced} {...schema} />
        <fieldset className="forwarding-documents">
          <legend>{text('documents')}</legend>
          {FORWARDING_DOCUMENTS.map((document) => (
            <label key={document} className="check">
              <input
                type="checkbox"
                name="fr_documents"
                value={document}
                defaultChecked={value?.documents.includes(document) ?? false}
              />
              <span>{forwardingText(document, language, true)}</span>
            </label>
          ))}
        </fieldset>
      </details>
      <p className="hint">{text('estimateHint')}</p>
    </SwitchedSection>
  );
}
