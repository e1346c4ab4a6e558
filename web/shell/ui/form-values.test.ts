import { describe, expect, it } from 'vitest';
import { instantToLocalInput, localInputToInstant } from './form-values';

describe('local date and time of the date inputs', () => {
  it.each([
    ['a blank field', ''],
    ['text', 'morgen'],
    ['a day the month does not have', '2026-02-30T10:00'],
    ['an hour past the day', '2026-03-01T24:00'],
    ['a year past the date range', '275760-09-13T00:01'],
  ])('reads %s as no date', (_case, text) => {
    expect(localInputToInstant(text)).toBe('');
  });

  it.each([
    ['minutes', '2026-03-01T08:30'],
    ['seconds', '2026-03-01T08:30:15'],
    ['a year before 100', '0099-06-01T12:00'],
  ])('reads a local time with %s back as the same input value', (_case, text) => {
    const instant = localInputToInstant(text);
    expect(instant).not.toBe('');
    expect(instantToLocalInput(instant)).toBe(text);
  });
});
