/**
 * The folding that every word comparison of the board uses. The backend's search columns hold
 * texts folded by the same steps, so a word found in the page is found by the backend query too;
 * change both together.
 */

const PRINTABLE_ASCII = /^[\x20-\x7e\t\n\r]*$/;
const COMBINING_MARKS = /[\u0300-\u036f]/g;
/** White space and `*` separate words: `*` would otherwise act as a wildcard in the backend. */
const WORD_SEPARATORS = /[\s*]+/;
const POSTAL_SEPARATORS = /[\s-]+/g;

/**
 * Lower-case, canonical decomposition, the combining diacritical marks U+0300 to U+036F dropped,
 * then "đ" spelled "dj" and "ß" spelled "ss": "Đurđevo" folds to "djurdjevo", "Straße" to
 * "strasse", "Čačak" to "cacak".
 */
export function foldSearchText(text: string): string {
  // Printable ASCII has nothing to decompose and no đ or ß.
  if (PRINTABLE_ASCII.test(text)) return text.toLowerCase();
  return text
    .toLowerCase()
    .normalize('NFD')
    .replace(COMBINING_MARKS, '')
    .replaceAll('đ', 'dj')
    .replaceAll('ß', 'ss');
}

/** The folded words of a typed search, split at white space and at `*`; none for a blank text. */
export function searchWords(query: string): string[] {
  if (query === '') return [];
  return foldSearchText(query)
    .split(WORD_SEPARATORS)
    .filter((word) => word !== '');
}

/**
 * A postal code or typed prefix as the board compares it: folded, spaces and hyphens removed, so
 * "01-0" and "01 0" are both the prefix "010" of "01067". A postal code holds only letters,
 * digits, spaces and hyphens, so a prefix with any other character matches no listing.
 */
export function normalizePostalPrefix(text: string): string {
  if (text === '') return '';
  return foldSearchText(text).replace(POSTAL_SEPARATORS, '');
}

/** True when every word occurs somewhere in the folded text. */
export function containsWords(folded: string, words: readonly string[]): boolean {
  for (const word of words) if (!folded.includes(word)) return false;
  return true;
}
