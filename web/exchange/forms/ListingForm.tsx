/**
 * The listing draft form of the local exchange, in three steps: route, cargo and terms, review.
 * All fields stay mounted for the life of the form (the steps not shown are hidden), so going
 * back and forth or being refused never loses what was typed; each step checks its own fields
 * before the next one opens, and only the reviewed listing is handed over.
 */
import { Check } from 'lucide-react';
import { useEffect, useRef, useState, type FormEvent } from 'react';
import {
  CUSTOMS_OPTIONS,
  CUSTOMS_PARTIES,
  PAYMENT_METHODS,
  PLACE_KINDS,
  fitsIndividualLimits,
  isDomainError,
  validateListing,
  type Listing,
  type ListingKind,
  type Place,
  type Service,
  type TransportMode,
  type WorkspaceDocument,
} from '../../domain';
import { PRICE_FIELD_TEXTS } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import { ChoiceField, Field } from '../../shell/ui';
import { getWorkspaceContext } from '../../workspace/data/workspace-context';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { amountText } from '../amount';
import { AVAILABILITY_TEXTS, BOARD_TEXTS, POSTAL_CODE_TEXTS } from '../board';
import { ForwardingRequestFields } from '../forwarding';
import { LoadSpaceFields } from '../LoadSpaceFields';
import { PlaceContactFields } from '../PlaceContactFields';
import { ListingFacts } from '../presentation/ListingFacts';
import type { ExchangeTexts } from '../presentation/text';
import { PaymentDaysField } from './PaymentDaysField';
import { PaymentTriggerField } from './PaymentTermFields';
import { RoadEquipmentFields } from '../RoadEquipmentFields';
import {
  listingChoices,
  readListingForm,
  type ListingDraft,
  type ListingPrefill,
  type PlacePrefix,
} from './read-listing';
import './forms.css';

export interface ListingFormProps {
  kind: ListingKind;
  /** The draft being edited; none for a new one. */
  value?: Listing | null;
  /** Suggested fields for a new draft; ignored when a draft is edited. */
  initial?: ListingPrefill | null;
  state: WorkspaceDocument;
  m: ExchangeTexts;
  t: WorkspaceTexts;
  language: UiLanguage;
  busy: boolean;
  onSave: (listing: ListingDraft) => void;
  onCancel: () => void;
}

const LAST_STEP = 2;
const POSTAL_CODE_PATTERN = '[A-Za-z0-9][A-Za-z0-9 \\-]*';
const QUANTITY_INPUT = { min: '0.001', max: '1000000', step: 'any' } as const;

/** The draft without what the workspace command sets. */
function draftOf(listing: Listing): ListingDraft {
  const { version: _version, archived: _archived, createdAt: _created, ...rest } = listing;
  const { updatedAt: _updated, ...draft } = rest;
  return draft;
}

function numberText(value: number | null | undefined): string {
  return typeof value === 'number' ? String(value) : '';
}

/**
 * Checks the controls of one step as the browser would on submit. At the first invalid one the
 * collapsed sections around it are opened and the browser reports it; false then.
 */
function reportFirstInvalid(section: Element): boolean {
  const controls = section.querySelectorAll<HTMLInputElement>('input, select, textarea');
  for (const control of controls) {
    if (control.checkValidity()) continue;
    for (let details = control.closest('details'); details;) {
      details.open = true;
      details = details.parentElement?.closest('details') ?? null;
    }
    control.reportValidity();
    return false;
  }
  return true;
}

/** The message of a form that could not be read. */
function readFailureText(failure: unknown, t: WorkspaceTexts, language: UiLanguage): string {
  if (isDomainError(failure) && failure.code === 'invalid_postal_code') {
    return POSTAL_CODE_TEXTS[language].invalid;
  }
  if (isDomainError(failure) && failure.code !== 'invalid_price') return t.error_invalid_number;
  return t.error_invalid_price;
}

interface PlaceFieldsProps {
  prefix: PlacePrefix;
  heading: string;
  place: Partial<Place> | undefined;
  m: ExchangeTexts;
  language: UiLanguage;
}

function PlaceFields({ prefix, heading, place, m, language }: PlaceFieldsProps) {
  const postal = POSTAL_CODE_TEXTS[language];
  return (
    <fieldset className="place-fields form-grid">
      <legend>{heading}</legend>
      <Field label={m.place} wide>
        <input name={`${prefix}place`} required maxLength={500} defaultValue={place?.place ?? ''} />
      </Field>
      <Field label={postal.code} help={postal.hint}>
        <input
          name={`${prefix}postalCode`}
          maxLength={20}
          pattern={POSTAL_CODE_PATTERN}
          autoComplete={`section-${prefix.slice(0, -1)} postal-code`}
          defaultValue={place?.postalCode ?? ''}
        />
      </Field>
      <Field label={m.country}>
        <input
          name={`${prefix}country`}
          required
          minLength={2}
          maxLength={2}
          pattern="[A-Za-z]{2}"
          autoCapitalize="characters"
          defaultValue={place?.country ?? ''}
        />
      </Field>
      <ChoiceField
        label={m.endpointKind}
        name={`${prefix}kind`}
        options={PLACE_KINDS}
        text={(kind) => m[kind]}
        defaultValue={place?.kind ?? 'address'}
      />
      <details className="site-details wide">
        <summary>{m.siteDetails}</summary>
        <div className="form-grid">
          <PlaceContactFields
            prefix={prefix}
            phoneName="phone"
            labels={{ contactName: m.name, phone: m.phone, reference: m.reference }}
            value={place}
          />
          <Field label={m.notes} wide>
            <textarea name={`${prefix}notes`} maxLength={3000} defaultValue={place?.notes ?? ''} />
          </Field>
        </div>
      </details>
    </fieldset>
  );
}

function firstAllowed<T extends string>(
  wanted: T | undefined,
  allowed: readonly T[],
  fallback: T,
): T {
  if (wanted !== undefined && allowed.includes(wanted)) return wanted;
  return allowed.includes(fallback) ? fallback : (allowed[0] ?? fallback);
}

export function ListingForm({
  kind,
  value,
  initial,
  state,
  m,
  t,
  language,
  busy,
  onSave,
  onCancel,
}: ListingFormProps) {
  const source: ListingPrefill | null = value ?? initial ?? null;
  const [draftId] = useState(() => value?.id ?? crypto.randomUUID());
  const [individual] = useState(() => getWorkspaceContext().accountType === 'individual');
  const choices = listingChoices(individual);
  const [step, setStep] = useState(0);
  const [mode, setMode] = useState<TransportMode>(() =>
    firstAllowed(source?.mode, choices.modes, 'road'),
  );
  const [service, setService] = useState<Service>(() =>
    firstAllowed(source?.service, choices.services, 'groupage'),
  );
  const [reviewed, setReviewed] = useState<Listing | null>(null);
  const [error, setError] = useState('');
  const formRef = useRef<HTMLFormElement>(null);
  const shownStep = useRef(step);

  useEffect(() => {
    if (shownStep.current === step) return;
    shownStep.current = step;
    const box = formRef.current?.closest('dialog') ?? formRef.current;
    if (box && typeof box.scrollTo === 'function') box.scrollTo({ top: 0 });
  }, [step]);

  const priceTexts = PRICE_FIELD_TEXTS[language];
  const availability = AVAILABILITY_TEXTS[language];
  const cargo = kind === 'cargo';
  const company = state.company;
  const capacityByRoad = !cargo && mode === 'road';
  const asking = source?.askingPrice ?? null;
  const categories = source?.categories?.filter((category) =>
    choices.categories.includes(category),
  );

  const submit = (event: FormEvent<HTMLFormElement>) => {
    event.preventDefault();
    if (busy) return;
    setError('');
    if (step === LAST_STEP) {
      if (reviewed) onSave(draftOf(reviewed));
      return;
    }
    const form = event.currentTarget;
    const section = form.querySelector(`[data-step="${step}"]`);
    if (section && !reportFirstInvalid(section)) return;
    let draft: ListingDraft;
    try {
      draft = readListingForm(new FormData(form), {
        id: draftId,
        kind,
        vehicles: state.vehicles,
        photos: source?.photos ?? [],
      });
    } catch (failure) {
      setError(readFailureText(failure, t, language));
      return;
    }
    if (draft.fromDate !== '' && draft.untilDate !== '' && draft.untilDate < draft.fromDate) {
      setError(t.error_invalid_dates);
      return;
    }
    if (step === 1) {
      if (individual && !fitsIndividualLimits(draft)) {
        setError(priceTexts.limits);
        return;
      }
      const now = new Date().toISOString();
      try {
        setReviewed(
          validateListing({
            ...draft,
            version: 1,
            archived: false,
            createdAt: now,
            updatedAt: now,
          }),
        );
      } catch (failure) {
        setError(isDomainError(failure) ? t[`error_${failure.code}`] : t.error_invalid_market);
        return;
      }
    }
    setStep(step + 1);
  };

  const back = () => {
    setError('');
    setStep((current) => Math.max(0, current - 1));
  };

  const stepNames = [m.stepRoute, m.stepLoad, m.stepReview];
  const linkedId = reviewed?.vehicleId ?? null;
  const linkedVehicle =
    linkedId === null ? undefined : state.vehicles.find((vehicle) => vehicle.id === linkedId);

  return (
    <form ref={formRef} className="listing-form record-form" noValidate onSubmit={submit}>
      <ol className="form-steps">
        {stepNames.map((name, index) => (
          <li
            key={name}
            className={index < step ? 'done' : index === step ? 'current' : undefined}
            aria-current={index === step ? 'step' : undefined}
          >
            {index < step ? <Check aria-hidden="true" size={14} /> : null}
            {name}
          </li>
        ))}
      </ol>
      {error !== '' ? (
        <p className="form-error" role="alert">
          {error}
        </p>
      ) : null}
      {individual ? (
        <div className="form-note">
          <p>{priceTexts.individual}</p>
          <p>{priceTexts.limits}</p>
        </div>
      ) : null}

      <div data-step="0" hidden={step !== 0} className="form-step">
        <Field label={m.listingTitle} wide>
          <input
            name="title"
            required
            maxLength={160}
            placeholder={m.titleExample}
            defaultValue={source?.title ?? ''}
          />
        </Field>
        <PlaceFields
          prefix="origin_"
          heading={m.from}
          place={source?.origin}
          m={m}
          language={language}
        />
        <PlaceFields
          prefix="destination_"
          heading={m.to}
          place={source?.destination}
          m={m}
          language={language}
        />
        <div className="form-grid">
          <Field
            label={cargo ? availability.cargoFrom : availability.capacityFrom}
            help={cargo ? availability.cargoHelp : availability.capacityHelp}
          >
            <input name="fromDate" type="date" required defaultValue={source?.fromDate ?? ''} />
          </Field>
          <Field label={cargo ? availability.cargoUntil : availability.capacityUntil}>
            <input name="untilDate" type="date" required defaultValue={source?.untilDate ?? ''} />
          </Field>
        </div>
      </div>

      <div data-step="1" hidden={step !== 1} className="form-step">
        <div className="form-grid">
          <Field label={t.vehicleType}>
            <select name="vehicleType" defaultValue={source?.vehicleType ?? ''}>
              <option value="">{m.all}</option>
              {choices.vehicleTypes.map((type) => (
                <option key={type} value={type}>
                  {t[`vehicle_${type}`]}
                </option>
              ))}
            </select>
          </Field>
          <ChoiceField
            label={m.mode}
            name="mode"
            options={choices.modes}
            text={(choice) => m[choice]}
            value={mode}
            onChange={setMode}
          />
          <ChoiceField
            label={m.service}
            name="service"
            options={choices.services}
            text={(choice) => m[choice]}
            value={service}
            onChange={setService}
          />
          {service === 'special' ? (
            <p className="form-help wide">{BOARD_TEXTS[language].specialHint}</p>
          ) : null}
          {cargo ? (
            <ChoiceField
              label={m.cargoCategory}
              name="categories"
              options={choices.categories}
              text={(category) => t[`cargo_${category}`]}
              defaultValue={categories?.[0] ?? 'pallets'}
            />
          ) : (
            <fieldset className="choice-boxes wide">
              <legend>{m.categories}</legend>
              {choices.categories.map((category) => (
                <label key={category} className="check">
                  <input
                    type="checkbox"
                    name="categories"
                    value={category}
                    defaultChecked={(categories ?? ['pallets']).includes(category)}
                  />
                  <span>{t[`cargo_${category}`]}</span>
                </label>
              ))}
            </fieldset>
          )}
          {capacityByRoad ? (
            <Field label={m.linkedVehicle}>
              <select name="vehicleId" defaultValue={source?.vehicleId ?? ''}>
                <option value="">{m.noVehicle}</option>
                {state.vehicles.map((vehicle) => (
                  <option key={vehicle.id} value={vehicle.id}>
                    {vehicle.label} · {vehicle.plate}
                  </option>
                ))}
              </select>
            </Field>
          ) : null}
          <Field label={cargo ? m.kg : m.freeKg} help={cargo ? undefined : m.capacityHelp}>
            <input
              name="kg"
              type="number"
              inputMode="decimal"
              {...QUANTITY_INPUT}
              defaultValue={numberText(source?.kg)}
            />
          </Field>
          <Field label={cargo ? m.pallets : m.freePallets}>
            <input
              name="pallets"
              type="number"
              inputMode="numeric"
              min="1"
              max="1000000"
              step="1"
              defaultValue={numberText(source?.pallets)}
            />
          </Field>
          <Field label={m.volume}>
            <input
              name="volumeM3"
              type="number"
              inputMode="decimal"
              {...QUANTITY_INPUT}
              defaultValue={numberText(source?.volumeM3)}
            />
          </Field>
        </div>
        <LoadSpaceFields
          key={draftId}
          value={source?.space ?? null}
          language={language}
          kind={kind}
          volumeField="volumeM3"
        />
        {mode === 'road' ? (
          <RoadEquipmentFields value={source?.roadRequirements ?? null} language={language} />
        ) : null}
        <ForwardingRequestFields
          key={`${mode}:${service}`}
          value={source?.forwarding ?? null}
          language={language}
          mode={mode}
          service={service}
        />
        <div className="form-grid">
          {service === 'container' ? (
            <Field label={m.containerDetails} wide>
              <input
                name="container"
                maxLength={500}
                placeholder="2 × 40′ HC"
                defaultValue={source?.container ?? ''}
              />
            </Field>
          ) : null}
          <ChoiceField
            label={m.customs}
            name="customs"
            options={CUSTOMS_OPTIONS}
            text={(option) => t[`customs_${option}`]}
            defaultValue={source?.customs ?? 'by_agreement'}
          />
          <ChoiceField
            label={m.customsParty}
            name="customsParty"
            options={CUSTOMS_PARTIES}
            text={(party) => m[party]}
            defaultValue={source?.customsParty ?? 'by_agreement'}
          />
        </div>
        <fieldset className="price-fields form-grid">
          <legend>{priceTexts.optionalPrice}</legend>
          <Field label={cargo ? priceTexts.budget : priceTexts.asking} help={priceTexts.priceHint}>
            <input
              name="askingPrice"
              inputMode="decimal"
              maxLength={16}
              placeholder={priceTexts.negotiable}
              defaultValue={asking ? amountText(asking) : ''}
            />
          </Field>
          <Field label={m.currency}>
            <input
              name="askingCurrency"
              required
              minLength={3}
              maxLength={3}
              pattern="[A-Za-z]{3}"
              autoCapitalize="characters"
              defaultValue={asking?.currency ?? 'EUR'}
            />
          </Field>
          <PaymentDaysField name="askingPaymentDays" value={asking?.paymentDays ?? null} m={m} />
          <PaymentTriggerField
            name="askingPaymentTrigger"
            value={asking?.paymentTrigger ?? 'delivery'}
            m={m}
          />
          <ChoiceField
            label={m.method}
            name="askingPaymentMethod"
            options={PAYMENT_METHODS}
            text={(method) => m[method]}
            defaultValue={asking?.paymentMethod ?? 'bank'}
          />
        </fieldset>
        <fieldset className="contact-fields form-grid">
          <legend>{m.contact}</legend>
          <p className="form-help wide">{t.contactHelp}</p>
          <Field label={m.name}>
            <input
              name="contactName"
              required
              maxLength={500}
              autoComplete="name"
              defaultValue={source?.contactName ?? company?.name ?? ''}
            />
          </Field>
          <Field label={m.phone}>
            <input
              name="contactPhone"
              type="tel"
              maxLength={40}
              autoComplete="tel"
              defaultValue={source?.contactPhone ?? company?.phone ?? ''}
            />
          </Field>
          <Field label={m.email}>
            <input
              name="contactEmail"
              type="email"
              maxLength={254}
              autoComplete="email"
              defaultValue={source?.contactEmail ?? company?.email ?? ''}
            />
          </Field>
        </fieldset>
        <Field label={m.notes} wide>
          <textarea name="notes" maxLength={5000} defaultValue={source?.notes ?? ''} />
        </Field>
      </div>

      <div data-step="2" hidden={step !== LAST_STEP} className="form-step">
        {reviewed ? (
          <>
            <h3>{reviewed.title}</h3>
            <ListingFacts value={reviewed} m={m} t={t} language={language} />
            {linkedVehicle ? (
              <p>
                {m.linkedVehicle}: {linkedVehicle.plate}
              </p>
            ) : null}
            <p className="form-note" role="note">
              {m.localNote}
            </p>
          </>
        ) : null}
      </div>

      <div className="form-actions">
        <button type="submit" className="button primary" disabled={busy}>
          {busy ? t.saving : step === LAST_STEP ? m.save : m.next}
        </button>
        {step > 0 ? (
          <button type="button" className="button" onClick={back} disabled={busy}>
            {m.back}
          </button>
        ) : null}
        <button type="button" className="button" onClick={onCancel} disabled={busy}>
          {t.cancel}
        </button>
      </div>
    </form>
  );
}
