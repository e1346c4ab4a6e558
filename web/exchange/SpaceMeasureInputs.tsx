import { SPACE_MEASURES, type SpaceMeasures } from '../domain/space';
import type { UiLanguage } from '../i18n/language';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { Field } from '../shell/ui/Field';
import { MEASURE_INPUT } from './input-limits';

export interface SpaceMeasureInputsProps {
  /** The record whose measures fill the inputs; none for a new record. */
  value?: SpaceMeasures | null;
  language: UiLanguage;
}

/**
 * The three plain space measures (floor area, loading metres, volume) as number inputs named
 * after the measures, for the vehicle and trip forms.
 */
export function SpaceMeasureInputs({ value, language }: SpaceMeasureInputsProps) {
  const texts = SPACE_TEXTS[language];
  return (
    <>
      {SPACE_MEASURES.map((measure) => {
        const stated = value?.[measure];
        return (
          <Field key={measure} label={texts[measure]}>
            <input
              type="number"
              name={measure}
              inputMode="decimal"
              {...MEASURE_INPUT}
              defaultValue={typeof stated === 'number' ? String(stated) : ''}
            />
          </Field>
        );
      })}
    </>
  );
}
