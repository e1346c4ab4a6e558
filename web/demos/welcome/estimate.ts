/**
 * The savings estimate of the landing page: minutes of administration for one trip planning and
 * monitoring cycle done by hand, with the platform and with AI assistance, and the share of time
 * each of the last two saves against the first.
 */

export const ESTIMATE_START: readonly [number, number, number] = [60, 36, 20];
export const ESTIMATE_MAX_MINUTES = 1440;

/** Smallest value of each field: the manual time divides, so it is never below 1. */
export function estimateMinimum(index: number): number {
  return index === 0 ? 1 : 0;
}

/** A typed value as stored: not a finite number counts as 0, then clamped into the field's range. */
export function estimateValue(index: number, typed: string): number {
  const number = typed.trim() === '' ? 0 : Number(typed);
  const value = Number.isFinite(number) ? number : 0;
  return Math.min(ESTIMATE_MAX_MINUTES, Math.max(estimateMinimum(index), value));
}

export interface EstimateResult {
  /** Percentage of the manual time, always shown without a sign. */
  percent: number;
  /** True when the chosen workflow takes longer than the manual one. */
  more: boolean;
}

/** round((manual − value) ÷ manual × 100), read as "n % less" or, below 0, "n % more". */
export function estimateResult(manual: number, value: number): EstimateResult {
  const p = Math.round(((manual - value) / manual) * 100);
  return { percent: Math.abs(p), more: p < 0 };
}
