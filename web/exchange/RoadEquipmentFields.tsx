import { ROAD_EQUIPMENT, type RoadRequirements } from '../domain/space';
import type { UiLanguage } from '../i18n/language';
import { Field } from '../shell/ui/Field';
import { TEMPERATURE_INPUT } from './input-limits';
import { ROAD_EQUIPMENT_TEXTS } from './road-equipment-texts';

export interface RoadEquipmentFieldsProps {
  /** The equipment and range to pre-fill; none for a new record. */
  value?: RoadRequirements | null;
  language: UiLanguage;
}

/**
 * A collapsed section with one box per road equipment (`road_equipment`) and the temperature
 * range (`road_minC`, `road_maxC`); `readRoadRequirementsForm` reads them back.
 */
export function RoadEquipmentFields({ value, language }: RoadEquipmentFieldsProps) {
  const texts = ROAD_EQUIPMENT_TEXTS[language];
  const temperature = (stated: number | null | undefined) =>
    typeof stated === 'number' ? String(stated) : '';
  return (
    <details className="road-equipment">
      <summary>{texts.title}</summary>
      <p className="road-equipment-hint">{texts.hint}</p>
      <fieldset className="road-equipment-choices">
        <legend>{texts.equipment}</legend>
        {ROAD_EQUIPMENT.map((equipment) => (
          <label key={equipment} className="check">
            <input
              type="checkbox"
              name="road_equipment"
              value={equipment}
              defaultChecked={value?.equipment.includes(equipment) ?? false}
            />
            <span>{texts[equipment]}</span>
          </label>
        ))}
      </fieldset>
      <div className="road-equipment-range">
        <Field label={texts.min}>
          <input
            type="number"
            name="road_minC"
            {...TEMPERATURE_INPUT}
            defaultValue={temperature(value?.minC)}
          />
        </Field>
        <Field label={texts.max}>
          <input
            type="number"
            name="road_maxC"
            {...TEMPERATURE_INPUT}
            defaultValue={temperature(value?.maxC)}
          />
        </Field>
      </div>
    </details>
  );
}
