import { describe, expect, it } from 'vitest';
import { EMPTY_FILTERS } from '../board';
import { normalizeSavedSearch } from './saved-search';

const STATE = {
  version: 1,
  filters: { ...EMPTY_FILTERS },
  query: 'frigo',
  mine: false,
  myAreas: true,
  serviceFilter: 'spot',
};

const withFilters = (filters: Record<string, unknown>) => ({
  ...STATE,
  filters: { ...EMPTY_FILTERS, ...filters },
});

describe('normalizeSavedSearch', () => {
  it('completes missing filters with their empty values and drops nothing else', () => {
    const state = normalizeSavedSearch({ ...STATE, filters: { limitKg: '1000', sort: 'pickup' } });
    expect(state).toEqual({
      ...STATE,
      filters: { ...EMPTY_FILTERS, limitKg: '1000', sort: 'pickup' },
    });
    expect(Object.keys(state.filters)).toEqual(Object.keys(EMPTY_FILTERS));
  });

  it.each([
    ['limits at the edges', { limitKg: '1000000', limitM3: '0.0001', limitPallets: '33' }],
    ['a leap day', { dateFrom: '2028-02-29', dateTo: '2028-02-29' }],
    ['one date only', { dateTo: '0001-01-01' }],
    ['temperatures at the edges', { temperatureMinC: '-100', temperatureMaxC: '100' }],
    ['equal temperatures', { temperatureMinC: '-4.5', temperatureMaxC: '-4.5' }],
    ['equipment', { equipment: 'tail_lift' }],
    ['any other filter text up to 160', { from: 'x'.repeat(160) }],
  ])('keeps %s', (_name, filters) => {
    expect(normalizeSavedSearch(withFilters(filters)).filters).toMatchObject(filters);
  });

  it.each([
    ['a day that does not exist', withFilters({ dateFrom: '2025-02-30' })],
    ['29 February of a common year', withFilters({ dateTo: '2026-02-29' })],
    ['month 13', withFilters({ dateFrom: '2026-13-01' })],
    ['year 0000', withFilters({ dateFrom: '0000-01-01' })],
    ['a date in another form', withFilters({ dateFrom: '1.5.2026' })],
    ['a reversed period', withFilters({ dateFrom: '2026-05-02', dateTo: '2026-05-01' })],
    ['limit 0', withFilters({ limitKg: '0' })],
    ['limit abc', withFilters({ limitKg: 'abc' })],
    ['a limit over a million', withFilters({ limitLdm: '1000000.5' })],
    ['a limit in exponent form', withFilters({ limitM2: '1e3' })],
    ['a negative limit', withFilters({ limitPallets: '-1' })],
    ['a temperature over 100', withFilters({ temperatureMaxC: '100.5' })],
    ['a temperature with a plus sign', withFilters({ temperatureMinC: '+5' })],
    ['a minimum above the maximum', withFilters({ temperatureMinC: '8', temperatureMaxC: '2' })],
    ['unknown equipment', withFilters({ equipment: 'forklift' })],
    ['an unknown sort', withFilters({ sort: 'cheapest' })],
    ['an unknown filter key', withFilters({ price: '' })],
    ['a filter that is not text', withFilters({ kind: null })],
    ['a filter text over 160', withFilters({ to: 'x'.repeat(161) })],
    ['filters that are not an object', { ...STATE, filters: [] }],
    ['no filters', { ...STATE, filters: undefined }],
    ['version 2', { ...STATE, version: 2 }],
    ['a query over 160', { ...STATE, query: 'q'.repeat(161) }],
    ['mine as text', { ...STATE, mine: 'true' }],
    ['myAreas missing', { ...STATE, myAreas: undefined }],
    ['an unknown kind of offer', { ...STATE, serviceFilter: 'all' }],
    ['an extra key', { ...STATE, page: 2 }],
    ['an array', [STATE]],
    ['null', null],
    ['text', JSON.stringify(STATE)],
  ])('refuses %s', (_name, value) => {
    expect(() => normalizeSavedSearch(value)).toThrow('invalid_search');
  });
});
