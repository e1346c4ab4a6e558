import { normalizeRoadRequirements, type RoadRequirements } from '../domain/space';

/** The number of a temperature field, or null when the field is blank or absent. */
function temperature(form: FormData, name: string): number | null {
  const entry = form.get(name);
  if (entry === null) return null;
  // A file or an unreadable text becomes NaN, which the domain rule refuses.
  const text = typeof entry === 'string' ? entry.trim() : Number.NaN;
  if (text === '') return null;
  return Number(text);
}

/**
 * The road requirements of a submitted form with `RoadEquipmentFields`: null when no equipment is
 * checked and both temperatures are blank, else the record normalised by the domain rules (a
 * wrong value raises `invalid_choice` or `invalid_number`).
 */
export function readRoadRequirementsForm(form: FormData): RoadRequirements | null {
  const equipment = form.getAll('road_equipment');
  const minC = temperature(form, 'road_minC');
  const maxC = temperature(form, 'road_maxC');
  if (equipment.length === 0 && minC === null && maxC === null) return null;
  return normalizeRoadRequirements({ equipment, minC, maxC });
}
