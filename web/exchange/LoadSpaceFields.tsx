import { useRef, useState, type FormEvent } from 'react';
import {
  DEFAULT_DECK_WIDTH_M,
  STACKABLE_CHOICES,
  estimateSpace,
  normalizeLoadSpace,
  type LoadSpace,
} from '../domain/space';
import { isDomainError } from '../domain/errors';
import type { ListingKind } from '../domain/enums';
import type { UiLanguage } from '../i18n/language';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { ChoiceField, Field } from '../shell/ui';
import { DECK_WIDTH_INPUT, MEASURE_INPUT, PIECES_INPUT } from './input-limits';
import './widgets.css';

/** The number fields of the group, in the order of `LoadSpace`. */
const NUMBER_FIELDS = [
  ['floorM2', 'sp_floorM2'],
  ['loadingMetres', 'sp_loadingMetres'],
  ['pieces', 'sp_pieces'],
  ['lengthCm', 'sp_lengthCm'],
  ['widthCm', 'sp_widthCm'],
  ['heightCm', 'sp_heightCm'],
] as const;

/** EUR pallet footprint in cm. */
const EUR_PALLET = { lengthCm: 120, widthCm: 80 } as const;

/**
 * The number of a text: null when blank, else `Number` of the trimmed text (an unreadable text
 * becomes NaN, which the domain rules refuse).
 */
function numberOf(entry: FormDataEntryValue | string | null | undefined): number | null {
  if (entry === null || entry === undefined) return null;
  const text = typeof entry === 'string' ? entry.trim() : Number.NaN;
  if (text === '') return null;
  return Number(text);
}

/**
 * The load space of a submitted form with `LoadSpaceFields`: null when the user entered nothing
 * in the group (the deck width alone, which starts filled, does not count), else the record
 * normalised by the domain rules, which raise `invalid_number` or `invalid_choice`.
 */
export function readLoadSpaceForm(form: FormData): LoadSpace | null {
  const stackable = form.get('sp_stackable');
  const filled =
    NUMBER_FIELDS.some(([, name]) => numberOf(form.get(name)) !== null) ||
    (stackable !== null && stackable !== 'unknown');
  if (!filled) return null;
  const record: Record<string, unknown> = {};
  for (const [key, name] of NUMBER_FIELDS) record[key] = numberOf(form.get(name));
  record.deckWidthM = numberOf(form.get('sp_deckWidthM'));
  record.stackable = stackable ?? 'unknown';
  return normalizeLoadSpace(record);
}

export interface LoadSpaceFieldsProps {
  /** The space to pre-fill; none for a new record. */
  value?: LoadSpace | null;
  language: UiLanguage;
  /** A capacity offers free space; a cargo takes it. */
  kind?: ListingKind;
  /** Name of the caller's volume input that an estimate with a height writes into. */
  volumeField?: string;
}

function shown(value: number | null | undefined): string {
  return typeof value === 'number' ? String(value) : '';
}

/**
 * The load space of a listing or an enquiry as plain fields with the `sp_` prefix, and two
 * estimate buttons that fill floor area and loading metres from piece dimensions (or from a
 * count of EUR pallets taken from the caller's `pallets` field).
 */
export function LoadSpaceFields({
  value,
  language,
  kind = 'cargo',
  volumeField = 'volumeM3',
}: LoadSpaceFieldsProps) {
  const texts = SPACE_TEXTS[language];
  const fieldsetRef = useRef<HTMLFieldSetElement>(null);
  const [invalid, setInvalid] = useState(false);

  function own(name: string): HTMLInputElement | null {
    const element = fieldsetRef.current?.elements.namedItem(name);
    return element instanceof HTMLInputElement ? element : null;
  }

  /** A field of the caller's form (an input, a select or a text area), found by name. */
  function callers(
    name: string,
  ): HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement | null {
    const element = fieldsetRef.current?.form?.elements.namedItem(name);
    return element instanceof HTMLInputElement ||
      element instanceof HTMLSelectElement ||
      element instanceof HTMLTextAreaElement
      ? element
      : null;
  }

  /** Runs the estimate; with `pallets` the pieces are EUR pallets counted in the caller's field. */
  function estimate(pallets: boolean) {
    const deckText = own('sp_deckWidthM')?.value ?? '';
    const deckWidthM = numberOf(deckText) ?? DEFAULT_DECK_WIDTH_M;
    const lengthCm = pallets ? EUR_PALLET.lengthCm : numberOf(own('sp_lengthCm')?.value);
    const widthCm = pallets ? EUR_PALLET.widthCm : numberOf(own('sp_widthCm')?.value);
    const heightCm = numberOf(own('sp_heightCm')?.value);
    const pieces = numberOf((pallets ? callers('pallets') : own('sp_pieces'))?.value);
    let result;
    try {
      result = estimateSpace(lengthCm, widthCm, heightCm, pieces, deckWidthM);
    } catch (error) {
      if (!isDomainError(error)) throw error;
      setInvalid(true);
      return;
    }
    const write = (
      input: HTMLInputElement | HTMLSelectElement | HTMLTextAreaElement | null,
      number: number | null,
    ) => {
      if (input && number !== null) input.value = String(number);
    };
    write(own('sp_lengthCm'), lengthCm);
    write(own('sp_widthCm'), widthCm);
    write(own('sp_pieces'), pieces);
    write(own('sp_deckWidthM'), deckWidthM);
    write(own('sp_floorM2'), result.floorM2);
    write(own('sp_loadingMetres'), result.loadingMetres);
    if (result.volumeM3 !== null) write(callers(volumeField), result.volumeM3);
    setInvalid(false);
  }

  function edited(event: FormEvent<HTMLFieldSetElement>) {
    const target = event.target;
    if (target instanceof HTMLInputElement && target.name.startsWith('sp_')) setInvalid(false);
  }

  const measure = (name: string, label: string, stated: number | null | undefined) => (
    <Field label={label}>
      <input
        type="number"
        name={name}
        inputMode="decimal"
        {...MEASURE_INPUT}
        defaultValue={shown(stated)}
      />
    </Field>
  );

  return (
    <>
      <fieldset className="load-space" ref={fieldsetRef} onInput={edited}>
        <legend>{kind === 'capacity' ? texts.free : texts.required}</legend>
        <div className="load-space-grid">
          {measure('sp_floorM2', texts.floorM2, value?.floorM2)}
          {measure('sp_loadingMetres', texts.loadingMetres, value?.loadingMetres)}
          <Field label={texts.pieces}>
            <input
              type="number"
              name="sp_pieces"
              inputMode="numeric"
              {...PIECES_INPUT}
              defaultValue={shown(value?.pieces)}
            />
          </Field>
          <ChoiceField
            label={texts.stackable}
            name="sp_stackable"
            options={STACKABLE_CHOICES}
            text={(choice) => texts[choice]}
            defaultValue={value?.stackable ?? 'unknown'}
          />
        </div>
        <details className="load-space-details">
          <summary>{texts.details}</summary>
          <div className="load-space-grid">
            {measure('sp_lengthCm', texts.lengthCm, value?.lengthCm)}
            {measure('sp_widthCm', texts.widthCm, value?.widthCm)}
            {measure('sp_heightCm', texts.heightCm, value?.heightCm)}
            <Field label={texts.deck}>
              <input
                type="number"
                name="sp_deckWidthM"
                inputMode="decimal"
                {...DECK_WIDTH_INPUT}
                defaultValue={String(value?.deckWidthM ?? DEFAULT_DECK_WIDTH_M)}
              />
            </Field>
          </div>
          <div className="load-space-actions">
            <button type="button" onClick={() => estimate(false)}>
              {texts.calculate}
            </button>
            <button type="button" onClick={() => estimate(true)}>
              {texts.eur}
            </button>
          </div>
          <p className="load-space-hint">{texts.hint}</p>
        </details>
      </fieldset>
      {invalid ? (
        <p className="load-space-error" role="alert">
          {texts.invalid}
        </p>
      ) : null}
    </>
  );
}
