/**
 * The record forms of the fleet workspace: company, vehicle, driver and trip. Each form is an
 * ordinary uncontrolled form; on a save (its save button, or Enter in a field) it builds the
 * record from its fields and hands it to `onSave` once. The browser checks required fields,
 * lengths and ranges first; everything else is checked by the store when the record is written,
 * and the frame shows what it refuses. The fields of a form are made once per record and language
 * (and, for a trip, document): busy starting or ending draws the actions again, not every field.
 * Loaded on demand, as one module, by the pages and the editor dialog.
 */
import { useEffect, useMemo, useState, type FormEvent, type MouseEvent } from 'react';
import {
  CARGO_CATEGORIES,
  CUSTOMS_OPTIONS,
  DRIVER_AVAILABILITY,
  DRIVER_LANGUAGES,
  VEHICLE_STATUSES,
  VEHICLE_TYPES,
  isDomainError,
  type CargoCategory,
  type Company,
  type CustomsOption,
  type Driver,
  type DriverAvailability,
  type DriverLanguage,
  type Trip,
  type TripLoad,
  type TripStop,
  type Vehicle,
  type VehicleStatus,
  type VehicleType,
  type WorkspaceDocument,
} from '../domain';
import { PlaceContactFields } from '../exchange/PlaceContactFields';
import { readRoadRequirementsForm } from '../exchange/read-road-requirements';
import { RoadEquipmentFields } from '../exchange/RoadEquipmentFields';
import { SpaceMeasureInputs } from '../exchange/SpaceMeasureInputs';
import type { UiLanguage } from '../i18n/language';
import { ChoiceField, Field } from '../shell/ui';
import {
  formNumber,
  formText,
  instantToLocalInput,
  localInputToInstant,
} from '../shell/ui/form-values';
import { getWorkspaceContext } from './data/workspace-context';
import { WORKSPACE_TEXTS, type WorkspaceTexts } from '../i18n/workspace-texts';

// ---------------------------------------------------------------------------------------------
// Reading a submitted form

/** Checked values of a group of boxes sharing one name. */
function formChoices<T extends string>(form: FormData, name: string, choices: readonly T[]): T[] {
  const checked = new Set(form.getAll(name));
  return choices.filter((choice) => checked.has(choice));
}

/** A selected value of a fixed list; an unknown one is passed on for the store to refuse. */
function formChoice<T extends string>(form: FormData, name: string): T {
  return formText(form, name) as T;
}

function newId(): string {
  return crypto.randomUUID();
}

/** The browser's time zone now. */
export function browserTimeZone(): string {
  return Intl.DateTimeFormat().resolvedOptions().timeZone;
}

/** The language of the exchange widgets, told by the text table the form was given. */
export function tableLanguage(t: WorkspaceTexts): UiLanguage {
  if (t === WORKSPACE_TEXTS.en) return 'en';
  if (t === WORKSPACE_TEXTS.de) return 'de';
  return 'sr';
}

let emailCheckPrepared = false;

/**
 * Has the browser prepare its check of e-mail fields, once per page, when it is next idle. The
 * first check of an e-mail field in a page builds the address pattern it is matched against (in
 * Chromium one to three milliseconds); a form with an e-mail field calls this when it opens, so
 * that its first save's constraint check, which runs before the record can even be sent to the
 * store, does not build it.
 */
function prepareEmailCheck(): void {
  if (emailCheckPrepared) return;
  emailCheckPrepared = true;
  const prepare = () => {
    const probe = document.createElement('input');
    probe.type = 'email';
    probe.value = 'driver@example.com';
    probe.checkValidity();
  };
  if (typeof requestIdleCallback === 'function') requestIdleCallback(prepare, { timeout: 1_000 });
  else setTimeout(prepare, 0);
}

/**
 * Runs the form's builder on a save; a value a widget's reader refuses shows its text. Gives the
 * form's submit handler and the save button's click handler. The button does not submit the
 * form: it runs the browser's constraint check (`reportValidity`, the same check a submission
 * makes, with the same message at the first field in error) and reads the form itself. A
 * submission would first run the browser's own submission steps (in Chromium an autofill pass
 * over every field and a wait on the browser process), a few milliseconds before every save
 * could even start. Enter in a field still submits, through the submit handler.
 */
function useSubmit<T>(
  t: WorkspaceTexts,
  build: (form: FormData) => T,
  onSave: (record: T) => void,
): [
  string,
  (event: FormEvent<HTMLFormElement>) => void,
  (event: MouseEvent<HTMLButtonElement>) => void,
] {
  const [error, setError] = useState('');
  const save = (form: HTMLFormElement) => {
    let record: T;
    try {
      record = build(new FormData(form));
    } catch (failure) {
      if (!isDomainError(failure)) throw failure;
      setError(t[`error_${failure.code}`]);
      return;
    }
    setError('');
    onSave(record);
  };
  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    save(event.currentTarget);
  };
  const saveClick = (event: MouseEvent<HTMLButtonElement>) => {
    const form = event.currentTarget.form;
    if (!form) return;
    event.preventDefault();
    if (form.reportValidity()) save(form);
  };
  return [error, submit, saveClick];
}

// ---------------------------------------------------------------------------------------------
// Shared parts

export interface FormActionsProps {
  t: WorkspaceTexts;
  busy: boolean;
  /** The submit button's label; `save` when absent. */
  label?: string;
  /** The save button's click handler (the form's own save); without it a click submits. */
  onSave?: (event: MouseEvent<HTMLButtonElement>) => void;
  onCancel?: () => void;
}

/** The submit button (saving state while busy) and, when the form can be left, a cancel button. */
export function FormActions({ t, busy, label, onSave, onCancel }: FormActionsProps) {
  return (
    <div className="form-actions">
      <button type="submit" className="button primary" disabled={busy} onClick={onSave}>
        {busy ? t.saving : (label ?? t.save)}
      </button>
      {onCancel ? (
        <button type="button" className="button" onClick={onCancel} disabled={busy}>
          {t.cancel}
        </button>
      ) : null}
    </div>
  );
}

function FormError({ text }: { text: string }) {
  return text === '' ? null : (
    <p className="form-error" role="alert">
      {text}
    </p>
  );
}

function optionalLabel(t: WorkspaceTexts, label: string): string {
  return `${label} (${t.optional})`;
}

function numberText(value: number | null | undefined): string {
  return typeof value === 'number' ? String(value) : '';
}

const COUNTRY_INPUT = { minLength: 2, maxLength: 2, autoCapitalize: 'characters' } as const;

// ---------------------------------------------------------------------------------------------
// Company

export interface CompanyFormProps {
  /** The record to edit; none for a new one. */
  value?: Company | null;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (company: Company) => void;
}

function readCompany(form: FormData): Company {
  return {
    name: formText(form, 'name'),
    country: formText(form, 'country').toUpperCase(),
    registrationNumber: formText(form, 'registrationNumber'),
    address: formText(form, 'address'),
    email: formText(form, 'email'),
    phone: formText(form, 'phone'),
  };
}

export function CompanyForm({ value, t, busy, onSave }: CompanyFormProps) {
  useEffect(prepareEmailCheck, []);
  const [error, submit, saveClick] = useSubmit(t, readCompany, onSave);
  const fields = useMemo(
    () => (
      <div className="form-grid">
        <Field label={t.companyName} wide>
          <input
            name="name"
            autoComplete="organization"
            required
            maxLength={500}
            defaultValue={value?.name ?? ''}
          />
        </Field>
        <Field label={t.country} help={t.countryHelp}>
          <input name="country" required {...COUNTRY_INPUT} defaultValue={value?.country ?? 'RS'} />
        </Field>
        <Field label={optionalLabel(t, t.registration)}>
          <input
            name="registrationNumber"
            maxLength={500}
            defaultValue={value?.registrationNumber ?? ''}
          />
        </Field>
        <Field label={t.address} wide>
          <input
            name="address"
            autoComplete="street-address"
            required
            maxLength={500}
            defaultValue={value?.address ?? ''}
          />
        </Field>
        <Field label={t.email}>
          <input name="email" type="email" maxLength={254} defaultValue={value?.email ?? ''} />
        </Field>
        <Field label={t.phone}>
          <input name="phone" type="tel" maxLength={40} defaultValue={value?.phone ?? ''} />
        </Field>
      </div>
    ),
    [value, t],
  );
  return (
    <form className="record-form" onSubmit={submit}>
      <FormError text={error} />
      {fields}
      <FormActions t={t} busy={busy} label={t.companySave} onSave={saveClick} />
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// Vehicle

export interface VehicleFormProps {
  /** The record to edit; none for a new one. */
  value?: Vehicle | null;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (vehicle: Vehicle) => void;
  onCancel: () => void;
}

/** The vehicle types an account may choose: an individual carries with a van only. */
export function vehicleTypeChoices(accountType: string): readonly VehicleType[] {
  return accountType === 'individual' ? ['van'] : VEHICLE_TYPES;
}

function readVehicle(form: FormData, existing: Vehicle | null): Vehicle {
  const roadRequirements = readRoadRequirementsForm(form);
  return {
    id: existing?.id ?? newId(),
    label: formText(form, 'label'),
    plate: formText(form, 'plate'),
    country: formText(form, 'country').toUpperCase(),
    type: formChoice<VehicleType>(form, 'type'),
    ...(roadRequirements === null ? {} : { roadRequirements }),
    payloadKg: formNumber(form, 'payloadKg') as number,
    palletSpaces: formNumber(form, 'palletSpaces'),
    floorM2: formNumber(form, 'floorM2'),
    loadingMetres: formNumber(form, 'loadingMetres'),
    volumeM3: formNumber(form, 'volumeM3'),
    cargo: formChoices<CargoCategory>(form, 'cargo', CARGO_CATEGORIES),
    customs: formChoices<CustomsOption>(form, 'customs', CUSTOMS_OPTIONS),
    status: formChoice<VehicleStatus>(form, 'status'),
  };
}

interface ChoiceBoxesProps<T extends string> {
  legend: string;
  help: string;
  name: string;
  choices: readonly T[];
  label: (choice: T) => string;
  checked: readonly T[];
}

function ChoiceBoxes<T extends string>({
  legend,
  help,
  name,
  choices,
  label,
  checked,
}: ChoiceBoxesProps<T>) {
  return (
    <fieldset className="choice-boxes wide">
      <legend>{legend}</legend>
      <p className="form-help">{help}</p>
      {choices.map((choice) => (
        <label key={choice} className="check">
          <input
            type="checkbox"
            name={name}
            value={choice}
            defaultChecked={checked.includes(choice)}
          />
          <span>{label(choice)}</span>
        </label>
      ))}
    </fieldset>
  );
}

export function VehicleForm({ value, t, busy, onSave, onCancel }: VehicleFormProps) {
  const [error, submit, saveClick] = useSubmit(
    t,
    (form) => readVehicle(form, value ?? null),
    onSave,
  );
  const accountType = getWorkspaceContext().accountType;
  const fields = useMemo(() => {
    const language = tableLanguage(t);
    const types = vehicleTypeChoices(accountType);
    return (
      <div className="form-grid">
        <Field label={t.vehicleName}>
          <input
            name="label"
            required
            maxLength={500}
            placeholder="MAN TGX / Kombi 01"
            defaultValue={value?.label ?? ''}
          />
        </Field>
        <ChoiceField
          label={t.vehicleType}
          name="type"
          options={types}
          text={(type) => t[`vehicle_${type}`]}
          defaultValue={value?.type ?? 'van'}
        />
        <Field label={t.plate}>
          <input name="plate" required maxLength={40} defaultValue={value?.plate ?? ''} />
        </Field>
        <Field label={t.country} help={t.countryHelp}>
          <input name="country" required {...COUNTRY_INPUT} defaultValue={value?.country ?? 'RS'} />
        </Field>
        <Field label={t.payload}>
          <input
            name="payloadKg"
            type="number"
            inputMode="decimal"
            required
            min="0.001"
            max="1000000"
            step="any"
            defaultValue={numberText(value?.payloadKg)}
          />
        </Field>
        <Field label={optionalLabel(t, t.palletSpaces)}>
          <input
            name="palletSpaces"
            type="number"
            inputMode="numeric"
            min="1"
            max="1000000"
            step="1"
            defaultValue={numberText(value?.palletSpaces)}
          />
        </Field>
        <SpaceMeasureInputs value={value} language={language} />
        <div className="wide">
          <RoadEquipmentFields value={value?.roadRequirements ?? null} language={language} />
        </div>
        <ChoiceBoxes
          legend={t.cargoAccepted}
          help={t.cargoHelp}
          name="cargo"
          choices={CARGO_CATEGORIES}
          label={(category) => t[`cargo_${category}`]}
          checked={value?.cargo ?? []}
        />
        <ChoiceBoxes
          legend={t.customs}
          help={t.customsHelp}
          name="customs"
          choices={CUSTOMS_OPTIONS}
          label={(option) => t[`customs_${option}`]}
          checked={value?.customs ?? CUSTOMS_OPTIONS}
        />
        <ChoiceField
          label={t.status}
          name="status"
          options={VEHICLE_STATUSES}
          text={(status) => t[status]}
          defaultValue={value?.status ?? 'available'}
        />
      </div>
    );
  }, [value, t, accountType]);
  return (
    <form className="record-form" onSubmit={submit}>
      <FormError text={error} />
      {fields}
      <FormActions t={t} busy={busy} onSave={saveClick} onCancel={onCancel} />
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// Driver

export interface DriverFormProps {
  /** The record to edit; none for a new one. */
  value?: Driver | null;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (driver: Driver) => void;
  onCancel: () => void;
}

/** Each driver language in its own name. */
const DRIVER_LANGUAGE_NAMES: Record<DriverLanguage, string> = {
  sr: 'Srpski',
  en: 'English',
  de: 'Deutsch',
};

function readDriver(form: FormData, existing: Driver | null): Driver {
  return {
    id: existing?.id ?? newId(),
    name: formText(form, 'name'),
    email: formText(form, 'email'),
    phone: formText(form, 'phone'),
    language: formChoice<DriverLanguage>(form, 'language'),
    availability: formChoice<DriverAvailability>(form, 'availability'),
  };
}

export function DriverForm({ value, t, busy, onSave, onCancel }: DriverFormProps) {
  useEffect(prepareEmailCheck, []);
  const [error, submit, saveClick] = useSubmit(
    t,
    (form) => readDriver(form, value ?? null),
    onSave,
  );
  const fields = useMemo(
    () => (
      <div className="form-grid">
        <Field label={t.driverName} wide>
          <input
            name="name"
            autoComplete="name"
            required
            maxLength={500}
            defaultValue={value?.name ?? ''}
          />
        </Field>
        <Field label={t.email}>
          <input name="email" type="email" maxLength={254} defaultValue={value?.email ?? ''} />
        </Field>
        <Field label={t.phone}>
          <input name="phone" type="tel" maxLength={40} defaultValue={value?.phone ?? ''} />
        </Field>
        <ChoiceField
          label={t.language}
          name="language"
          options={DRIVER_LANGUAGES}
          text={(language) => DRIVER_LANGUAGE_NAMES[language]}
          defaultValue={value?.language ?? 'sr'}
        />
        <ChoiceField
          label={t.status}
          name="availability"
          options={DRIVER_AVAILABILITY}
          text={(availability) => t[availability]}
          defaultValue={value?.availability ?? 'available'}
        />
      </div>
    ),
    [value, t],
  );
  return (
    <form className="record-form" onSubmit={submit}>
      <p className="form-help">{t.contactHelp}</p>
      <FormError text={error} />
      {fields}
      <FormActions t={t} busy={busy} onSave={saveClick} onCancel={onCancel} />
    </form>
  );
}

// ---------------------------------------------------------------------------------------------
// Trip

export interface StopFieldsProps {
  /** Prefix of the field names, as `pickup_`. */
  prefix: string;
  legend: string;
  value: TripStop | undefined;
  t: WorkspaceTexts;
}

/** The fields of one stop of a trip, each named after `prefix`. */
export function StopFields({ prefix, legend, value, t }: StopFieldsProps) {
  return (
    <fieldset className="stop-fields wide">
      <legend>{legend}</legend>
      <div className="form-grid">
        <Field label={t.site}>
          <input name={`${prefix}site`} maxLength={500} defaultValue={value?.site ?? ''} />
        </Field>
        <Field label={t.stopAddress}>
          <input
            name={`${prefix}address`}
            required
            maxLength={500}
            defaultValue={value?.address ?? ''}
          />
        </Field>
        <PlaceContactFields
          prefix={prefix}
          phoneName="contactPhone"
          labels={{ contactName: t.contactName, phone: t.contactPhone, reference: t.reference }}
          value={
            value && {
              contactName: value.contactName,
              phone: value.contactPhone,
              reference: value.reference,
            }
          }
        />
        <Field label={t.notes}>
          <input name={`${prefix}notes`} maxLength={5000} defaultValue={value?.notes ?? ''} />
        </Field>
      </div>
    </fieldset>
  );
}

function readStop(
  form: FormData,
  prefix: string,
  kind: TripStop['kind'],
  existing: TripStop | undefined,
): TripStop {
  return {
    id: existing?.id ?? newId(),
    kind,
    site: formText(form, `${prefix}site`),
    address: formText(form, `${prefix}address`),
    contactName: formText(form, `${prefix}contactName`),
    contactPhone: formText(form, `${prefix}contactPhone`),
    reference: formText(form, `${prefix}reference`),
    notes: formText(form, `${prefix}notes`),
  };
}

function readTrip(form: FormData, existing: Trip | null): Trip {
  const pickup = readStop(form, 'pickup_', 'pickup', existing?.stops[0]);
  const delivery = readStop(form, 'delivery_', 'delivery', existing?.stops[1]);
  const load: TripLoad = {
    id: existing?.loads[0]?.id ?? newId(),
    description: formText(form, 'description'),
    category: formChoice<CargoCategory>(form, 'category'),
    kg: formNumber(form, 'kg') as number,
    pallets: formNumber(form, 'pallets'),
    floorM2: formNumber(form, 'floorM2'),
    loadingMetres: formNumber(form, 'loadingMetres'),
    volumeM3: formNumber(form, 'volumeM3'),
    pickupId: pickup.id,
    deliveryId: delivery.id,
  };
  return {
    id: existing?.id ?? newId(),
    vehicleId: formText(form, 'vehicleId'),
    driverId: formText(form, 'driverId'),
    startAt: localInputToInstant(formText(form, 'startAt')),
    endAt: localInputToInstant(formText(form, 'endAt')),
    // The plan is read in the zone of the browser that saves it, also when it was first
    // written in another one.
    timeZone: browserTimeZone(),
    stops: [pickup, delivery],
    loads: [load],
    notes: formText(form, 'notes'),
    createdAt: existing?.createdAt ?? new Date().toISOString(),
  };
}

export interface TripFormProps {
  /** The record to edit; none for a new one. */
  value?: Trip | null;
  /** The document whose vehicles and drivers the trip may use. */
  state: WorkspaceDocument;
  t: WorkspaceTexts;
  busy: boolean;
  onSave: (trip: Trip) => void;
  onCancel: () => void;
}

function DateTimeField({
  label,
  name,
  instant,
}: {
  label: string;
  name: string;
  instant?: string;
}) {
  const initial = instant === undefined ? '' : instantToLocalInput(instant);
  // A stored time with seconds would not fit the input's default step of a minute.
  const step = /:\d{2}:\d{2}$/.test(initial) ? 1 : undefined;
  return (
    <Field label={label}>
      <input name={name} type="datetime-local" required step={step} defaultValue={initial} />
    </Field>
  );
}

export function TripForm({ value, state, t, busy, onSave, onCancel }: TripFormProps) {
  const [error, submit, saveClick] = useSubmit(t, (form) => readTrip(form, value ?? null), onSave);
  const timeZone = browserTimeZone();
  const fields = useMemo(() => {
    const language = tableLanguage(t);
    const vehicles = state.vehicles.filter(
      (vehicle) => vehicle.status === 'available' || vehicle.id === value?.vehicleId,
    );
    const drivers = state.drivers.filter(
      (driver) => driver.availability === 'available' || driver.id === value?.driverId,
    );
    const load = value?.loads[0];
    return (
      <div className="form-grid">
        <Field label={t.selectVehicle}>
          <select name="vehicleId" required defaultValue={value?.vehicleId ?? vehicles[0]?.id}>
            {vehicles.map((vehicle) => (
              <option key={vehicle.id} value={vehicle.id}>
                {`${vehicle.label} · ${vehicle.plate}`}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t.selectDriver}>
          <select name="driverId" required defaultValue={value?.driverId ?? drivers[0]?.id}>
            {drivers.map((driver) => (
              <option key={driver.id} value={driver.id}>
                {driver.name}
              </option>
            ))}
          </select>
        </Field>
        <DateTimeField label={t.departure} name="startAt" instant={value?.startAt} />
        <DateTimeField label={t.end} name="endAt" instant={value?.endAt} />
        <p className="form-help wide">{`${t.timezone}: ${timeZone}`}</p>
        <StopFields prefix="pickup_" legend={t.pickup} value={value?.stops[0]} t={t} />
        <StopFields prefix="delivery_" legend={t.delivery} value={value?.stops[1]} t={t} />
        <Field label={t.cargoDescription}>
          <input
            name="description"
            required
            maxLength={500}
            defaultValue={load?.description ?? ''}
          />
        </Field>
        <ChoiceField
          label={t.cargoCategory}
          name="category"
          options={CARGO_CATEGORIES}
          text={(category) => t[`cargo_${category}`]}
          defaultValue={load?.category ?? 'parcels'}
        />
        <Field label={t.weight}>
          <input
            name="kg"
            type="number"
            inputMode="decimal"
            required
            min="0.001"
            max="1000000"
            step="any"
            defaultValue={numberText(load?.kg)}
          />
        </Field>
        <SpaceMeasureInputs value={load} language={language} />
        <Field label={optionalLabel(t, t.pallets)}>
          <input
            name="pallets"
            type="number"
            inputMode="numeric"
            min="1"
            max="1000000"
            step="1"
            defaultValue={numberText(load?.pallets)}
          />
        </Field>
        <Field label={t.notes} wide>
          <textarea name="notes" rows={2} maxLength={5000} defaultValue={value?.notes ?? ''} />
        </Field>
      </div>
    );
  }, [value, state, t, timeZone]);
  return (
    <form className="record-form" onSubmit={submit}>
      <FormError text={error} />
      {fields}
      <FormActions t={t} busy={busy} label={t.saveTrip} onSave={saveClick} onCancel={onCancel} />
    </form>
  );
}
