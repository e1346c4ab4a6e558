import { describe, expect, it } from 'vitest';
import {
  EMPTY_FILTERS,
  activeFilterCount,
  dateRangeValid,
  limitValid,
  temperatureRangeValid,
  withFilter,
} from './filters';

describe('filter value checks', () => {
  it.each([
    ['', true],
    ['1000', true],
    ['0.0001', true],
    ['1000000', true],
    ['0', false],
    ['0.0', false],
    ['abc', false],
    ['-5', false],
    ['1e3', false],
    [' 10', false],
    ['10.', false],
    ['1000000.01', false],
  ])('limit %j valid: %s', (text, valid) => {
    expect(limitValid(text)).toBe(valid);
  });

  it.each([
    ['', '', true],
    ['-100', '100', true],
    ['2.5', '2.5', true],
    ['-18', '', true],
    ['5', '-5', false],
    ['-100.1', '', false],
    ['', '100.5', false],
    ['cold', '', false],
    ['', '+4', false],
  ])('temperatures %j to %j valid: %s', (min, max, valid) => {
    expect(temperatureRangeValid({ temperatureMinC: min, temperatureMaxC: max })).toBe(valid);
  });

  it.each([
    ['', '', true],
    ['2026-03-10', '', true],
    ['', '2026-03-10', true],
    ['2026-03-10', '2026-03-10', true],
    ['2026-03-10', '2026-03-09', false],
  ])('period %j to %j valid: %s', (dateFrom, dateTo, valid) => {
    expect(dateRangeValid({ dateFrom, dateTo })).toBe(valid);
  });

  it('replaces one value, keeps the order known and counts what is set', () => {
    const set = withFilter(withFilter(EMPTY_FILTERS, 'kind', 'cargo'), 'sort', 'pickup');
    expect(set).toEqual({ ...EMPTY_FILTERS, kind: 'cargo', sort: 'pickup' });
    expect(EMPTY_FILTERS.kind).toBe('');
    expect(withFilter(set, 'sort', 'cheapest').sort).toBe('newest');
    expect(activeFilterCount(set)).toBe(1);
    expect(activeFilterCount(EMPTY_FILTERS)).toBe(0);
  });
});
