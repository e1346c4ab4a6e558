import { describe, expect, it, vi } from 'vitest';
import {
  completeSearchKeys,
  normalizeSearchText,
  prepareSearchKeys,
  pageWindow,
  searchTerms,
  selectEntries,
  type CollectionEntry,
} from './search';

describe('normalizeSearchText', () => {
  it.each([
    ['Đorđe Đurić', 'djordje djuric'],
    ['Straße', 'strasse'],
    ['STRASSE', 'strasse'],
    ['ẞ', 'ss'],
    ['Čačak Ćuprija Žabalj Šabac', 'cacak cuprija zabalj sabac'],
    ['Müller Größe', 'muller grosse'],
    ['Crème brûlée', 'creme brulee'],
    ['  Beograd  ', '  beograd  '],
    ['BG-1234 NOVI\tSad', 'bg-1234 novi\tsad'],
    ['', ''],
  ])('%o becomes %o', (text, expected) => {
    expect(normalizeSearchText(text)).toBe(expected);
  });

  it('is stable: normalising twice changes nothing', () => {
    for (const text of ['Đorđe', 'Straße', 'ŽIVKO', 'Ǆ', 'ﬁle']) {
      const once = normalizeSearchText(text);
      expect(normalizeSearchText(once)).toBe(once);
    }
  });
});

describe('search keys', () => {
  it('normalises strings when prepared and calls each search function once, when completed', () => {
    const later = vi.fn(() => 'Šabac');
    const entries: CollectionEntry<number>[] = [
      { item: 0, rank: 0, status: '', search: 'Đorđe' },
      { item: 1, rank: 0, status: '', search: later },
    ];
    const keys = prepareSearchKeys(entries);
    expect(keys).toEqual(['djordje', undefined]);
    expect(later).not.toHaveBeenCalled();
    expect(completeSearchKeys(entries, keys)).toEqual(['djordje', 'sabac']);
    expect(completeSearchKeys(entries, keys)).toEqual(['djordje', 'sabac']);
    expect(later).toHaveBeenCalledTimes(1);
  });
});

describe('searchTerms', () => {
  it.each([
    ['  Novi   SAD ', ['novi', 'sad']],
    ['\t\n ', []],
    ['đakovo', ['djakovo']],
  ])('%o gives %o', (text, expected) => {
    expect(searchTerms(text)).toEqual(expected);
  });
});

describe('selectEntries', () => {
  const entry = (item: string, rank: number, status = 'available'): CollectionEntry<string> => ({
    item,
    rank,
    status,
    search: item,
  });
  const entries = [
    entry('Beograd–Niš', 3),
    entry('Novi Sad–Beograd', 1, 'maintenance'),
    entry('Niš–Novi Sad', 2),
    entry('Subotica–Beograd', 1),
  ];
  const texts = entries.map((e) => normalizeSearchText(e.search as string));

  it.each([
    [[], '', 'asc', ['Novi Sad–Beograd', 'Subotica–Beograd', 'Niš–Novi Sad', 'Beograd–Niš']],
    [[], '', 'desc', ['Beograd–Niš', 'Niš–Novi Sad', 'Novi Sad–Beograd', 'Subotica–Beograd']],
    [['beograd'], '', 'asc', ['Novi Sad–Beograd', 'Subotica–Beograd', 'Beograd–Niš']],
    [['sad', 'nis'], '', 'asc', ['Niš–Novi Sad']],
    [['nis', 'sad'], '', 'asc', ['Niš–Novi Sad']],
    [['beograd'], 'available', 'asc', ['Subotica–Beograd', 'Beograd–Niš']],
    [['zagreb'], '', 'asc', []],
    [[], 'Available', 'asc', []],
  ] as const)('terms %o, status %o, %s', (terms, status, order, expected) => {
    expect(selectEntries(entries, texts, terms, status, order).map((e) => e.item)).toEqual(
      expected,
    );
  });

  it('keeps the input order of equal ranks in both directions', () => {
    const tied = Array.from({ length: 50 }, (_, index) => entry(`n${index}`, index % 2));
    const asc = selectEntries(tied, null, [], '', 'asc').map((e) => e.item);
    const desc = selectEntries(tied, null, [], '', 'desc').map((e) => e.item);
    const evens = tied.filter((_, index) => index % 2 === 0).map((e) => e.item);
    const odds = tied.filter((_, index) => index % 2 === 1).map((e) => e.item);
    expect(asc).toEqual([...evens, ...odds]);
    expect(desc).toEqual([...odds, ...evens]);
  });
});

describe('pageWindow', () => {
  it.each([
    [26, 25, 0, { page: 0, pageCount: 2, offset: 0, first: 1, last: 25 }],
    [26, 25, 1, { page: 1, pageCount: 2, offset: 25, first: 26, last: 26 }],
    [26, 25, 7, { page: 1, pageCount: 2, offset: 25, first: 26, last: 26 }],
    [0, 25, 3, { page: 0, pageCount: 1, offset: 0, first: 0, last: 0 }],
    [25, 25, 1, { page: 0, pageCount: 1, offset: 0, first: 1, last: 25 }],
    [40, 12, 3, { page: 3, pageCount: 4, offset: 36, first: 37, last: 40 }],
    [5, 0, 2, { page: 2, pageCount: 5, offset: 2, first: 3, last: 3 }],
  ])('%i entries, page size %i, page %i', (count, size, page, expected) => {
    expect(pageWindow(count, size, page)).toEqual(expected);
  });
});
