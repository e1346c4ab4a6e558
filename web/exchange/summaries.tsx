import type { ListingKind } from '../domain/enums';
import { formatMeasure, type LoadSpace, type RoadRequirements } from '../domain/space';
import type { UiLanguage } from '../i18n/language';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { ROAD_EQUIPMENT_TEXTS } from './road-equipment-texts';

export interface LoadSpaceSummaryProps {
  value?: LoadSpace | null;
  language: UiLanguage;
  kind?: ListingKind;
}

/** A listing's load space as a definition list under the heading of its kind. */
export function LoadSpaceSummary({ value, language, kind = 'cargo' }: LoadSpaceSummaryProps) {
  if (!value) return null;
  const texts = SPACE_TEXTS[language];
  const known = (measure: number | null) =>
    measure === null ? texts.unknown : formatMeasure(measure);
  const sides = [value.lengthCm, value.widthCm, value.heightCm].map(formatMeasure).join(' × ');
  return (
    <section className="load-space-summary">
      <h3>{kind === 'capacity' ? texts.free : texts.required}</h3>
      <dl>
        <dt>{texts.floorM2}</dt>
        <dd>{known(value.floorM2)}</dd>
        <dt>{texts.loadingMetres}</dt>
        <dd>{known(value.loadingMetres)}</dd>
        <dt>{texts.pieces}</dt>
        <dd>{known(value.pieces)}</dd>
        <dt>{texts.stackable}</dt>
        <dd>{texts[value.stackable] ?? texts.unknown}</dd>
        {value.deckWidthM === undefined ? null : (
          <>
            <dt>{texts.deck}</dt>
            <dd>{formatMeasure(value.deckWidthM)}</dd>
          </>
        )}
        <dt>{texts.dimensions}</dt>
        <dd>{`${sides} cm`}</dd>
      </dl>
    </section>
  );
}

/**
 * The line of a road requirement: equipment labels and the temperature range, joined by " · ";
 * null when the requirement asks for nothing.
 */
export function roadRequirementsText(
  value: RoadRequirements | null | undefined,
  language: UiLanguage,
): string | null {
  if (!value || (value.equipment.length === 0 && value.minC === null)) return null;
  const texts = ROAD_EQUIPMENT_TEXTS[language];
  const items: string[] = value.equipment.map((equipment) => texts[equipment] ?? equipment);
  if (value.minC !== null) {
    items.push(`${formatMeasure(value.minC)} … ${formatMeasure(value.maxC)} °C`);
  }
  return items.join(' · ');
}

export interface RoadRequirementsSummaryProps {
  value?: RoadRequirements | null;
  language: UiLanguage;
}

/** A listing's road equipment and temperature range in one line. */
export function RoadRequirementsSummary({ value, language }: RoadRequirementsSummaryProps) {
  const text = roadRequirementsText(value, language);
  if (text === null) return null;
  return (
    <p className="road-requirements-summary" title={ROAD_EQUIPMENT_TEXTS[language].title}>
      {text}
    </p>
  );
}
