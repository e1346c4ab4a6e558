import { describe, expect, it } from 'vitest';
import { foldSearchText, normalizePostalPrefix, searchWords } from './folding';

describe('foldSearchText', () => {
  it.each([
    ['Đurđevo', 'djurdjevo'],
    ['ĐORĐE', 'djordje'],
    ['Straße', 'strasse'],
    ['STRASSE', 'strasse'],
    ['Čačak Šabac Žabalj', 'cacak sabac zabalj'],
    ['München Zürich Besançon', 'munchen zurich besancon'],
    ['Ångström', 'angstrom'],
    ['Plain ASCII 01067', 'plain ascii 01067'],
    ['', ''],
  ])('%j folds to %j', (text, folded) => {
    expect(foldSearchText(text)).toBe(folded);
  });

  it('drops only the combining diacritical marks, not other characters', () => {
    // U+20D7 is a combining mark outside U+0300..U+036F; the backend keeps it, so must the page.
    expect(foldSearchText('a\u20d7b')).toBe('a\u20d7b');
    expect(foldSearchText('Beograd – Niš')).toBe('beograd – nis');
  });
});

describe('searchWords', () => {
  it.each([
    ['', []],
    ['   ', []],
    ['  Novi   Sad ', ['novi', 'sad']],
    ['Đakovica\tNIŠ', ['djakovica', 'nis']],
    ['ber*lin', ['ber', 'lin']],
    ['*', []],
    ['a**b *c', ['a', 'b', 'c']],
  ])('%j gives %j', (query, words) => {
    expect(searchWords(query)).toEqual(words);
  });
});

describe('normalizePostalPrefix', () => {
  it.each([
    ['01-0', '010'],
    ['01 067', '01067'],
    [' 11000 ', '11000'],
    ['SW1A 1AA', 'sw1a1aa'],
    ['', ''],
  ])('%j gives %j', (text, prefix) => {
    expect(normalizePostalPrefix(text)).toBe(prefix);
  });
});
