/**
 * Reading the values of a submitted form: trimmed texts, optional numbers, and the local date and
 * time of a date-time input as an instant and back. The workspace's record forms and the
 * exchange's listing and offer forms read their fields through these.
 */

/** A text field's value with blanks trimmed at both ends; empty when absent. */
export function formText(form: FormData, name: string): string {
  const value = form.get(name);
  return typeof value === 'string' ? value.trim() : '';
}

/** An optional number: null when its trimmed text is empty, else the number of that text. */
export function formNumber(form: FormData, name: string): number | null {
  const text = formText(form, name);
  return text === '' ? null : Number(text);
}

const LOCAL_DATE_TIME = /^(\d{4,6})-(\d{2})-(\d{2})T(\d{2}):(\d{2})(?::(\d{2})(\.\d{1,3})?)?$/;

/**
 * A local date and time as the date-time input gives it ("2026-03-01T08:30"), in the browser's
 * time zone, as an ISO instant; empty when the entry is not a valid date (a blank field, a day
 * the month does not have, a year the date type cannot hold).
 */
export function localInputToInstant(text: string): string {
  const match = LOCAL_DATE_TIME.exec(text.trim());
  if (!match) return '';
  const [year, month, day, hour, minute, second] = match
    .slice(1, 7)
    .map((part) => Number(part ?? '0')) as [number, number, number, number, number, number];
  const milliseconds = Math.round(Number(match[7] ?? '0') * 1000);
  // Built field by field: the constructor would read a year below 100 as 19xx.
  const date = new Date(0);
  date.setFullYear(year, month - 1, day);
  date.setHours(hour, minute, second, milliseconds);
  // A day the month does not have moves into the next month. A time in the hour skipped when
  // the clocks go forward moves by that hour, as the browser itself reads it.
  const exact =
    date.getFullYear() === year &&
    date.getMonth() === month - 1 &&
    date.getDate() === day &&
    hour < 24 &&
    minute < 60 &&
    second < 60;
  return Number.isNaN(date.getTime()) || !exact ? '' : date.toISOString();
}

function pad(value: number, width = 2): string {
  return String(value).padStart(width, '0');
}

/**
 * An ISO instant as the date-time input's local value, in the browser's time zone; seconds only
 * when the instant has them. Empty when the instant is not readable.
 */
export function instantToLocalInput(instant: string): string {
  const date = new Date(instant);
  if (Number.isNaN(date.getTime())) return '';
  const base = `${pad(date.getFullYear(), 4)}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(date.getHours())}:${pad(date.getMinutes())}`;
  const seconds = date.getSeconds();
  return seconds === 0 ? base : `${base}:${pad(seconds)}`;
}
