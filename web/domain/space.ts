/**
 * Load space (floor area, loading metres, volume, piece dimensions) and road equipment with a
 * temperature range: their normalisation, the estimate of space from piece dimensions, the
 * comparison of a need with a capacity and the classes of the board's quick cargo filter.
 */
import type { CargoCategory, ListingKind, Service } from './enums';
import { fail } from './errors';
import {
  MAX_QUANTITY,
  hasKey,
  isFiniteNumber,
  isMissing,
  isPositiveMeasure,
  isRecord,
  own,
  requireChoice,
  requireList,
  requireNumberIn,
  requireUnique,
  type JsonRecord,
} from './validate';

export const ROAD_EQUIPMENT = [
  'tail_lift',
  'pallet_jack',
  'crane',
  'side_loading',
  'top_loading',
  'ramps',
] as const;
export type RoadEquipment = (typeof ROAD_EQUIPMENT)[number];

export interface RoadRequirements {
  equipment: RoadEquipment[];
  minC: number | null;
  maxC: number | null;
}

export const SPACE_MEASURES = ['floorM2', 'loadingMetres', 'volumeM3'] as const;
export type SpaceMeasure = (typeof SPACE_MEASURES)[number];

/** Any record that may carry the three space measures (unknown = absent or null). */
export type SpaceMeasures = Partial<Record<SpaceMeasure, number | null>>;

export const STACKABLE_CHOICES = ['unknown', 'yes', 'no'] as const;
export type Stackable = (typeof STACKABLE_CHOICES)[number];

export interface LoadSpace {
  floorM2: number | null;
  loadingMetres: number | null;
  pieces: number | null;
  lengthCm: number | null;
  widthCm: number | null;
  heightCm: number | null;
  deckWidthM?: number;
  stackable: Stackable;
}

export interface SpaceEstimate {
  floorM2: number;
  loadingMetres: number;
  volumeM3: number | null;
}

export type SpaceClass = 'parcel' | 'pallet' | 'other';

export const DEFAULT_DECK_WIDTH_M = 2.4;
const MAX_DECK_WIDTH_M = 10;
const TEMPERATURE_LIMIT = 100;
const FIT_TOLERANCE = 0.000001;

export function normalizeRoadRequirements(value: unknown): RoadRequirements {
  if (!isRecord(value)) fail('invalid_choice');
  const listed = hasKey(value, 'equipment') ? own(value, 'equipment') : [];
  const equipment = requireList(listed, ROAD_EQUIPMENT.length, 'invalid_choice').map((entry) =>
    requireChoice(entry, ROAD_EQUIPMENT, 'invalid_choice'),
  );
  requireUnique(equipment, 'invalid_choice');
  const temperature = (key: 'minC' | 'maxC'): number | null =>
    isMissing(value, key)
      ? null
      : requireNumberIn(own(value, key), -TEMPERATURE_LIMIT, TEMPERATURE_LIMIT, 'invalid_number');
  const minC = temperature('minC');
  const maxC = temperature('maxC');
  if ((minC === null) !== (maxC === null)) fail('invalid_number');
  if (minC !== null && maxC !== null && minC > maxC) fail('invalid_number');
  return { equipment, minC, maxC };
}

/**
 * Whether an offer (a vehicle or capacity) meets a requirement. No requirement is always met; a
 * missing offer offers nothing.
 */
export function roadRequirementsMet(
  required: RoadRequirements | null | undefined,
  offered: RoadRequirements | null | undefined,
): boolean {
  if (!required) return true;
  const available = offered?.equipment ?? [];
  if (!required.equipment.every((entry) => available.includes(entry))) return false;
  if (required.minC === null) return true;
  if (!offered || offered.minC === null || offered.maxC === null) return false;
  return offered.minC <= required.minC && offered.maxC >= (required.maxC ?? required.minC);
}

const LOAD_SPACE_NUMBERS = [
  'floorM2',
  'loadingMetres',
  'pieces',
  'lengthCm',
  'widthCm',
  'heightCm',
] as const;

export function normalizeLoadSpace(value: unknown): LoadSpace {
  if (!isRecord(value)) fail('invalid_number');
  const numbers = {} as Record<(typeof LOAD_SPACE_NUMBERS)[number], number | null>;
  for (const key of LOAD_SPACE_NUMBERS) {
    const entry = own(value, key);
    if (entry === undefined || entry === null) {
      numbers[key] = null;
    } else if (isPositiveMeasure(entry, key === 'pieces')) {
      numbers[key] = entry as number;
    } else {
      fail('invalid_number');
    }
  }
  let deckWidthM: number | undefined;
  if (!isMissing(value, 'deckWidthM')) {
    const deck = own(value, 'deckWidthM');
    if (!isPositiveMeasure(deck, false, MAX_DECK_WIDTH_M)) fail('invalid_number');
    deckWidthM = deck as number;
  }
  const stackable = isMissing(value, 'stackable')
    ? 'unknown'
    : requireChoice(own(value, 'stackable'), STACKABLE_CHOICES, 'invalid_choice');
  return {
    floorM2: numbers.floorM2,
    loadingMetres: numbers.loadingMetres,
    pieces: numbers.pieces,
    lengthCm: numbers.lengthCm,
    widthCm: numbers.widthCm,
    heightCm: numbers.heightCm,
    ...(deckWidthM === undefined ? {} : { deckWidthM }),
    stackable,
  };
}

/** Raises `invalid_number` when a stated space measure is not in (0, 1,000,000]. */
export function checkSpaceMeasures(record: unknown): void {
  pickSpaceMeasures(record);
}

/**
 * Checks the space measures like `checkSpaceMeasures` and returns only those of the three keys
 * that the record has (a null value is kept, an absent key stays absent).
 */
export function pickSpaceMeasures(record: unknown): SpaceMeasures {
  const picked: SpaceMeasures = {};
  if (!isRecord(record)) return picked;
  for (const key of SPACE_MEASURES) {
    if (!hasKey(record, key)) continue;
    const entry = record[key];
    if (entry === null) {
      picked[key] = null;
    } else if (isPositiveMeasure(entry)) {
      picked[key] = entry as number;
    } else {
      fail('invalid_number');
    }
  }
  return picked;
}

/** Rounds to 4 decimals, halves upwards, in decimal (1.00005 becomes 1.0001). */
export function round4(value: number): number {
  // Past 2^52 every double is already whole.
  if (!Number.isFinite(value) || Math.abs(value) >= 2 ** 52) return value;
  const text = String(value);
  if (/e/i.test(text)) return Math.round(value * 10_000) / 10_000 + 0;
  return Number(`${Math.round(Number(`${text}e4`))}e-4`) + 0;
}

/**
 * Unstacked estimate of the space taken by `pieces` pieces of the given size: floor area,
 * loading metres over the usable deck width and, with a height, the volume.
 */
export function estimateSpace(
  lengthCm: number | null | undefined,
  widthCm: number | null | undefined,
  heightCm: number | null | undefined,
  pieces: number | null | undefined,
  deckWidthM: number = DEFAULT_DECK_WIDTH_M,
): SpaceEstimate {
  const space = normalizeLoadSpace({ lengthCm, widthCm, heightCm, pieces });
  if (space.lengthCm === null || space.widthCm === null || space.pieces === null) {
    fail('invalid_number');
  }
  if (!isPositiveMeasure(deckWidthM, false, MAX_DECK_WIDTH_M)) fail('invalid_number');
  const floorM2 = round4((space.lengthCm * space.widthCm * space.pieces) / 10_000);
  const loadingMetres = round4(floorM2 / deckWidthM);
  const volumeM3 = space.heightCm === null ? null : round4((floorM2 * space.heightCm) / 100);
  if (floorM2 > MAX_QUANTITY || loadingMetres > MAX_QUANTITY) fail('invalid_number');
  if (volumeM3 !== null && volumeM3 > MAX_QUANTITY) fail('invalid_number');
  return { floorM2, loadingMetres, volumeM3 };
}

function measureOf(record: unknown, key: SpaceMeasure): number | null {
  if (!isRecord(record)) return null;
  const value = own(record as JsonRecord, key);
  return isFiniteNumber(value) ? value : null;
}

/** True when no stated need exceeds its stated capacity; an unknown measure never fails. */
export function spaceFits(
  need: SpaceMeasures | null | undefined,
  capacity: SpaceMeasures | null | undefined,
): boolean {
  return SPACE_MEASURES.every((key) => {
    const required = measureOf(need, key);
    const available = measureOf(capacity, key);
    return required === null || available === null || required <= available + FIT_TOLERANCE;
  });
}

/** The quick cargo filter classes that a listing belongs to, in the order parcel, pallet, other. */
export function spaceClasses(
  kind: ListingKind,
  service: Service,
  categories: readonly CargoCategory[],
): SpaceClass[] {
  const parcel =
    service === 'parcel' ||
    ((kind === 'capacity' || service === 'groupage') && categories.includes('parcels'));
  const pallet = (service === 'groupage' && !parcel) || categories.includes('pallets');
  const other =
    (!parcel && !pallet) ||
    (kind === 'capacity' && categories.some((entry) => entry !== 'parcels' && entry !== 'pallets'));
  const classes: SpaceClass[] = [];
  if (parcel) classes.push('parcel');
  if (pallet) classes.push('pallet');
  if (other) classes.push('other');
  return classes;
}

let measureFormat: Intl.NumberFormat | undefined;

/** A measure for display: 4 decimals at most in the shortest plain form, or an em dash. */
export function formatMeasure(value: number | null | undefined): string {
  if (value === null || value === undefined || !Number.isFinite(value)) return '—';
  // One formatter for every call: making one per value costs more than the formatting itself,
  // and a board formats several measures per row.
  measureFormat ??= new Intl.NumberFormat('en-US', {
    useGrouping: false,
    maximumFractionDigits: 4,
  });
  return measureFormat.format(round4(value));
}
