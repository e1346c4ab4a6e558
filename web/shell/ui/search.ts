/**
 * Search and list selection of `Collection`, kept apart from the component so that the same
 * steps run in the component and in measurements.
 */

const ASCII = /^[ -~\t\n\r]*$/;

/**
 * Lower-cases, decomposes (NFD), drops every combining mark and spells đ as dj and ß as ss, so
 * that "Đorđe" and "djordje", "Straße" and "strasse", "čačak" and "cacak" compare equal.
 */
export function normalizeSearchText(text: string): string {
  // Printable ASCII has nothing to decompose and no đ or ß: lower-casing is the whole job, and most
  // search texts (plates, numbers, many names) are ASCII.
  if (ASCII.test(text)) return text.toLowerCase();
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(/\p{M}/gu, '')
    .replaceAll('đ', 'dj')
    .replaceAll('ß', 'ss');
}

/** The normalised search terms of a typed search text; none for a blank text. */
export function searchTerms(text: string): string[] {
  return normalizeSearchText(text)
    .trim()
    .split(/\s+/)
    .filter((term) => term !== '');
}

export interface CollectionEntry<T> {
  /** Handed back to the page renderer unchanged. */
  item: T;
  /** Orders the list. */
  rank: number;
  /** Compared with the status filter. */
  status: string;
  /** The entry's search text, or a function giving it (called only while a search is active). */
  search: string | (() => string);
}

export type SortOrder = 'asc' | 'desc';

/**
 * The entries' normalised search texts, in entry order. Texts given as strings are normalised
 * when the keys are prepared (once per change of the entries), so that the first keystroke only
 * filters; texts given as functions stay unknown (`undefined`) until `completeSearchKeys`.
 */
export type SearchKeys = (string | undefined)[];

export function prepareSearchKeys<T>(entries: readonly CollectionEntry<T>[]): SearchKeys {
  return entries.map((entry) =>
    typeof entry.search === 'function' ? undefined : normalizeSearchText(entry.search),
  );
}

/**
 * Fills in the keys still unknown by calling the entries' search functions, each at most once for
 * the same `keys`, and returns them complete. Call only while a search is active.
 */
export function completeSearchKeys<T>(
  entries: readonly CollectionEntry<T>[],
  keys: SearchKeys,
): readonly string[] {
  for (let index = 0; index < entries.length; index += 1) {
    if (keys[index] !== undefined) continue;
    const search = (entries[index] as CollectionEntry<T>).search;
    keys[index] = normalizeSearchText(typeof search === 'function' ? search() : search);
  }
  return keys as readonly string[];
}

/**
 * The positions of the entries ordered by rank, ascending or descending; equal ranks keep their
 * input order. Depends only on the entries and the order, so a list computes it when one of them
 * changes and every search then only filters it.
 */
export function rankOrder<T>(entries: readonly CollectionEntry<T>[], order: SortOrder): number[] {
  const positions = Array.from({ length: entries.length }, (_, index) => index);
  const direction = order === 'desc' ? -1 : 1;
  // Array.prototype.sort is stable, so equal ranks keep their input order.
  return positions.sort((a, b) => {
    const left = (entries[a] as CollectionEntry<T>).rank;
    const right = (entries[b] as CollectionEntry<T>).rank;
    return left < right ? -direction : left > right ? direction : 0;
  });
}

/**
 * The entries at `ranked` positions, in that order, that contain every term (in any order) and
 * carry the status (when one is set). `texts` are the entries' normalised search texts, needed
 * only when there are terms.
 */
export function selectRanked<T>(
  entries: readonly CollectionEntry<T>[],
  ranked: readonly number[],
  texts: readonly string[] | null,
  terms: readonly string[],
  status: string,
): CollectionEntry<T>[] {
  const selected: CollectionEntry<T>[] = [];
  const termCount = terms.length;
  for (const index of ranked) {
    const entry = entries[index] as CollectionEntry<T>;
    if (status !== '' && entry.status !== status) continue;
    if (termCount > 0) {
      const text = texts?.[index] ?? '';
      let term = 0;
      while (term < termCount && text.includes(terms[term] as string)) term += 1;
      if (term < termCount) continue;
    }
    selected.push(entry);
  }
  return selected;
}

/**
 * The entries that contain every term (in any order) and carry the status (when one is set),
 * ordered by rank; equal ranks keep their input order. `texts` are the entries' normalised
 * search texts, needed only when there are terms.
 */
export function selectEntries<T>(
  entries: readonly CollectionEntry<T>[],
  texts: readonly string[] | null,
  terms: readonly string[],
  status: string,
  order: SortOrder,
): CollectionEntry<T>[] {
  return selectRanked(entries, rankOrder(entries, order), texts, terms, status);
}

export interface PageWindow {
  /** The page shown, counted from 0, clamped to the last page. */
  page: number;
  pageCount: number;
  /** Index of the first entry of the page. */
  offset: number;
  /** 1-based number of the first entry shown, 0 when there is none. */
  first: number;
  /** 1-based number of the last entry shown. */
  last: number;
}

export function pageWindow(count: number, pageSize: number, requestedPage: number): PageWindow {
  const size = Math.max(1, Math.floor(pageSize) || 1);
  const lastPage = Math.max(0, Math.ceil(count / size) - 1);
  const page = Math.min(Math.max(0, requestedPage), lastPage);
  const offset = page * size;
  return {
    page,
    pageCount: lastPage + 1,
    offset,
    first: count === 0 ? 0 : offset + 1,
    last: Math.min(offset + size, count),
  };
}
