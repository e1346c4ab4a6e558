/** The assistant's suggestion as the page reads it from a reply. */
import { isOneOf } from '../../domain/enums';

/** The cargo types a suggestion names. */
export const AI_CATEGORIES = [
  'parcels',
  'pallets',
  'vehicles',
  'furniture',
  'machines',
  'other',
] as const;
export type AiCategory = (typeof AI_CATEGORIES)[number];

export interface AiAssistResult {
  origin: string | null;
  destination: string | null;
  category: AiCategory | null;
  kg: number | null;
  pallets: number | null;
  description: string | null;
  questions: string[];
}

export const AI_ASSIST_RESULT_KEYS = [
  'origin',
  'destination',
  'category',
  'kg',
  'pallets',
  'description',
  'questions',
] as const;

function text(value: unknown): string | null {
  return typeof value === 'string' && value.trim() !== '' ? value : null;
}

function amount(value: unknown): number | null {
  return typeof value === 'number' && Number.isFinite(value) && value >= 0 ? value : null;
}

/**
 * The suggestion in a reply's `result`, or null when there is none. A field of the wrong type
 * reads as not specified: the page shows what it can and never trusts the shape.
 */
export function readAssistResult(value: unknown): AiAssistResult | null {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return null;
  const result = value as Record<string, unknown>;
  return {
    origin: text(result.origin),
    destination: text(result.destination),
    category: isOneOf(AI_CATEGORIES, result.category) ? result.category : null,
    kg: amount(result.kg),
    pallets: amount(result.pallets),
    description: text(result.description),
    questions: Array.isArray(result.questions)
      ? result.questions.filter((item): item is string => typeof item === 'string' && item !== '')
      : [],
  };
}
