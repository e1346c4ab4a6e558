import { describe, expect, it } from 'vitest';
import { validateListing, type Listing } from '../../domain';
import { sampleListing } from '../../domain/workspace-fixtures';
import type { BoardSort } from '../board';
import { INITIAL_MARKET_FILTERS, countSetFilters, draftRank, selectDrafts } from './market-view';

function draft(id: string, fromDate: string, createdAt: string, service = 'groupage'): Listing {
  return validateListing(
    sampleListing({ id, fromDate, untilDate: '2026-03-20', createdAt, service }),
  );
}

// b and c start on the same day; c was created last.
const DRAFTS = [
  draft('a', '2026-03-05', '2026-02-01T08:00:00Z', 'parcel'),
  draft('b', '2026-03-02', '2026-02-02T08:00:00Z', 'full_load'),
  draft('c', '2026-03-02', '2026-02-03T08:00:00Z', 'parcel'),
];

/** The ids in the order the paged list shows them: ascending rank, ties in sorted order. */
function listed(sort: BoardSort, day = ''): string[] {
  const sorted = selectDrafts(DRAFTS, 'cargo', { ...INITIAL_MARKET_FILTERS, sort, day }, []);
  return sorted
    .map((listing, position) => ({ id: listing.id, rank: draftRank(listing, position, sort) }))
    .sort((x, y) => x.rank - y.rank)
    .map((entry) => entry.id);
}

describe('order of the drafts', () => {
  it.each<{ sort: BoardSort; ids: string[] }>([
    { sort: 'newest', ids: ['c', 'b', 'a'] },
    { sort: 'pickup', ids: ['c', 'b', 'a'] },
    { sort: 'latest', ids: ['a', 'c', 'b'] },
    { sort: 'service', ids: ['b', 'c', 'a'] },
  ])('$sort lists $ids', ({ sort, ids }) => {
    expect(listed(sort)).toEqual(ids);
  });
});

describe('pickup day', () => {
  it.each([
    { day: '2026-03-01', ids: [] },
    { day: '2026-03-02', ids: ['c', 'b'] },
    { day: '2026-03-20', ids: ['c', 'b', 'a'] },
    { day: '2026-03-21', ids: [] },
  ])('$day keeps $ids', ({ day, ids }) => {
    expect(listed('newest', day)).toEqual(ids);
  });
});

describe('set filter count', () => {
  it('counts every value away from its start but the sort', () => {
    expect(countSetFilters({ ...INITIAL_MARKET_FILTERS, sort: 'pickup' })).toBe(0);
    expect(
      countSetFilters({
        ...INITIAL_MARKET_FILTERS,
        from: 'Beograd',
        day: '2026-03-02',
        archived: true,
      }),
    ).toBe(3);
  });
});
