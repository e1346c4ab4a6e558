// The rule-based reading of a freight message: route, weight, pallet count and cargo type, from a
// text written in Serbian, English or German (often mixed). Every comparison works on the text
// folded as the exchange board folds it, so "Čačak", "Cacak" and "CACAK" read alike. The text is
// someone's message, never an instruction: it is only matched against fixed word lists, with
// patterns that run in linear time whatever it holds.

import { foldSearchText } from '../../../../web/exchange/board/folding';
import { LISTING_SEARCH_SYNONYMS } from '../../../../web/exchange/board/synonyms';
import { isPositiveMeasure } from '../../../../web/domain/validate';
import { gazetteer, type Gazetteer, type GazetteerEntry } from './gazetteer';
import { ASSIST_QUESTIONS, type QuestionKey } from './texts';
import type { AssistCategory, AssistLanguage, AssistResult } from './types';

/** The longest description kept: the notes of a listing hold at most 5000 characters. */
export const DESCRIPTION_LIMIT = 5000;
/** A city name spans at most this many words ("Frankfurt am Main", "Sremska Mitrovica"). */
const PLACE_WORDS = 4;
/** Declined forms are tried on at most this many words ("iz Novog Sada", "iz Sremske Mitrovice"). */
const DECLINED_WORDS = 3;

/** What stands between a word and the one before it. */
const Joint = {
  /** Nothing: the first word. */
  None: 0,
  /** May join two words of one city name: a space, "St. Gallen". */
  Name: 1,
  /** A bare hyphen: inside a name ("Baden-Baden"), else a route dash ("Beograd-Minhen"). */
  Hyphen: 2,
  /** A route dash: "Novi Sad – Minhen", "Beograd -> Wien", "Köln → Wien". */
  Dash: 3,
  /** Anything else: a comma, a line break. */
  Break: 4,
} as const;
type Joint = (typeof Joint)[keyof typeof Joint];

/** What a word is to the reader; a word may be several of these ("u", "to"). */
const Role = {
  OriginPreposition: 1,
  DestinationPreposition: 2,
  OriginLabel: 4,
  DestinationLabel: 8,
  /** Serbian: the name after it may be declined. */
  Declining: 16,
  /** May stand between a label and its place. */
  LabelFiller: 32,
  PalletWord: 64,
  /** Longer than three characters, and opens as a category word does: may be a declined form. */
  StemOpening: 128,
} as const;
/** Above the role bits: 1 + the index of the category a word names, or 0. */
const CATEGORY_SHIFT = 8;

/** Numbers kept for each word: start, end, the single character before it, joint and role. */
const ROW = 4;
const ROW_START = 0;
const ROW_END = 1;
const ROW_GAP = 2;
/** The joint in the low three bits, `spaced` in the fourth, the role above them. */
const ROW_FLAGS = 3;
const SPACED_BIT = 8;
const ROLE_SHIFT = 4;

/**
 * The arrays of the words, shared by every reading: a reading runs to its end without waiting,
 * so no two use them at once, and a long message's words are stored without growing an array a
 * thousand steps at a time. They only grow; what stands past a reading's last word is stale.
 */
let sharedRows = new Int32Array(ROW * 1024);
const sharedText: string[] = [];

/**
 * The words of a folded text. What is known of each word is kept in a row of numbers instead of
 * an object of its own: a long message has a thousand words, and building and collecting an
 * object for each cost more than the rest of the reading.
 */
class Words {
  readonly folded: string;
  private readonly text = sharedText;
  count = 0;
  private rows = sharedRows;

  constructor(folded: string) {
    this.folded = folded;
  }

  push(
    word: string,
    start: number,
    end: number,
    gapCode: number,
    joint: Joint,
    spaced: boolean,
    role: number,
  ): void {
    let rows = this.rows;
    const at = this.count * ROW;
    if (at + ROW > rows.length) {
      rows = new Int32Array(rows.length * 2);
      rows.set(this.rows);
      this.rows = rows;
      sharedRows = rows;
    }
    rows[at + ROW_START] = start;
    rows[at + ROW_END] = end;
    rows[at + ROW_GAP] = gapCode;
    rows[at + ROW_FLAGS] = joint | (spaced ? SPACED_BIT : 0) | (role << ROLE_SHIFT);
    this.text[this.count] = word;
    this.count += 1;
  }

  word(index: number): string {
    return this.text[index] as string;
  }

  start(index: number): number {
    return this.rows[index * ROW + ROW_START] as number;
  }

  end(index: number): number {
    return this.rows[index * ROW + ROW_END] as number;
  }

  /** The character before the word when only one stands there, else -1. */
  gapCode(index: number): number {
    return this.rows[index * ROW + ROW_GAP] as number;
  }

  joint(index: number): Joint {
    return ((this.rows[index * ROW + ROW_FLAGS] as number) & 7) as Joint;
  }

  /** Only white space stands before the word. */
  spaced(index: number): boolean {
    return ((this.rows[index * ROW + ROW_FLAGS] as number) & SPACED_BIT) !== 0;
  }

  /** The `Role` bits and category of the word as written. */
  role(index: number): number {
    return (this.rows[index * ROW + ROW_FLAGS] as number) >> ROLE_SHIFT;
  }

  has(index: number, role: number): boolean {
    return index < this.count && (this.role(index) & role) !== 0;
  }
}

interface Place {
  name: string;
  first: number;
  /** Index of the token after the place. */
  next: number;
}

// --- words -----------------------------------------------------------------------------------

/** Prepositions that open an origin or a destination: "iz X za Y", "from X to Y", "von X nach Y". */
const ORIGIN_PREPOSITIONS = new Set(['iz', 'od', 'from', 'von', 'ab']);
const DESTINATION_PREPOSITIONS = new Set(['za', 'do', 'u', 'to', 'nach']);
/** Field labels of messages and delivery notes: "Mesto utovara: X", "Entladeort: Y". */
const ORIGIN_LABELS = new Set([
  'utovar',
  'utovara',
  'utovaru',
  'polaziste',
  'loading',
  'pickup',
  'origin',
  'ladeort',
  'beladung',
  'beladeort',
  'abholung',
  'abholort',
]);
const DESTINATION_LABELS = new Set([
  'istovar',
  'istovara',
  'istovaru',
  'odrediste',
  'unloading',
  'delivery',
  'destination',
  'entladung',
  'entladeort',
  'lieferort',
  'zustellung',
  'ziel',
]);
/** The Serbian words of the lists above: the name after them may be declined. */
const DECLINING = new Set([
  'iz',
  'od',
  'za',
  'do',
  'u',
  'utovar',
  'utovara',
  'utovaru',
  'polaziste',
  'istovar',
  'istovara',
  'istovaru',
  'odrediste',
]);
/** Words that may stand between a label and its place: "Loading place: X", "Istovar u X". */
const LABEL_FILLERS = new Set([
  'mesto',
  'mjesto',
  'adresa',
  'grad',
  'u',
  'na',
  'place',
  'address',
  'city',
  'in',
  'at',
  'ort',
]);

/**
 * Where each suggested category takes its words from: the board's search synonyms. Appliances
 * have no category of their own in a suggestion and read `other`.
 */
const CATEGORY_SOURCES: readonly (readonly [AssistCategory, readonly string[]])[] = [
  ['pallets', ['pallets']],
  ['parcels', ['parcels', 'parcel']],
  ['vehicles', ['vehicle']],
  ['furniture', ['furniture']],
  ['machines', ['machines']],
  ['other', ['appliances']],
];

/** A synonym this long also matches its declined forms: "namestaja", "paletama", "maschinen". */
const STEM_MIN = 5;
/** The longest ending a declined form adds to a synonym. */
const ENDING_MAX = 4;

let categoryWords: ReadonlyMap<string, number> | undefined;

let categoryStarts: ReadonlySet<number> | undefined;

/** A word's first two characters as one number. */
function opening(word: string): number {
  return word.charCodeAt(0) * 0x10000 + word.charCodeAt(1);
}

/** The openings of every category word. */
function categoryOpenings(): ReadonlySet<number> {
  categoryStarts ??= new Set([...categoryIndex().keys()].map(opening));
  return categoryStarts;
}

/** Folded synonym word → index into CATEGORY_SOURCES; the first category to claim a word keeps it. */
function categoryIndex(): ReadonlyMap<string, number> {
  if (categoryWords) return categoryWords;
  const words = new Map<string, number>();
  CATEGORY_SOURCES.forEach(([, keys], index) => {
    for (const key of keys) {
      for (const word of foldSearchText(LISTING_SEARCH_SYNONYMS[key] ?? '').split(/\s+/)) {
        if (word !== '' && !words.has(word)) words.set(word, index);
      }
    }
  });
  categoryWords = words;
  return words;
}

interface KnownWord {
  word: string;
  role: number;
}

interface WordRoles {
  /**
   * Each word the reader knows with what it is, under its `wordSlot`: a word of a message is
   * looked up once, by numbers the reader has at hand, and compared in place only with the few
   * known words of its slot. Most words of a message fall into an empty slot.
   */
  bySlot: readonly (readonly KnownWord[] | undefined)[];
  /** One byte for each slot, set where the first two characters of a category word fall. */
  openingSlots: Uint8Array;
}

const WORD_SLOT_BITS = 12;

/** A slot for a word by its first two characters and its length. */
function wordSlot(first: number, second: number, length: number): number {
  const mixed = Math.imul(first, 0x9e3779b1) ^ Math.imul(second + length * 0x10000, 0x85ebca6b);
  return mixed >>> (32 - WORD_SLOT_BITS);
}

function slotOf(word: string): number {
  return wordSlot(word.charCodeAt(0), word.length > 1 ? word.charCodeAt(1) : 0, word.length);
}

/** The role of the word from `start` to `end` of a folded text. */
function roleAt(
  known: WordRoles,
  folded: string,
  start: number,
  end: number,
  slot: number,
): number {
  const candidates = known.bySlot[slot];
  if (candidates === undefined) return 0;
  for (const { word, role } of candidates) {
    if (word.length === end - start && folded.startsWith(word, start)) return role;
  }
  return 0;
}

let knownWords: WordRoles | undefined;

function wordRoles(): WordRoles {
  if (knownWords) return knownWords;
  const roles = new Map<string, number>();
  const mark = (list: Iterable<string>, role: number): void => {
    for (const word of list) roles.set(word, (roles.get(word) ?? 0) | role);
  };
  mark(ORIGIN_PREPOSITIONS, Role.OriginPreposition);
  mark(DESTINATION_PREPOSITIONS, Role.DestinationPreposition);
  mark(ORIGIN_LABELS, Role.OriginLabel);
  mark(DESTINATION_LABELS, Role.DestinationLabel);
  mark(DECLINING, Role.Declining);
  mark(LABEL_FILLERS, Role.LabelFiller);
  mark(PALLET_WORDS, Role.PalletWord);
  for (const [word, index] of categoryIndex()) {
    roles.set(word, (roles.get(word) ?? 0) | ((index + 1) << CATEGORY_SHIFT));
  }
  const bySlot: KnownWord[][] = [];
  for (const [word, role] of roles) (bySlot[slotOf(word)] ??= []).push({ word, role });
  const openingSlots = new Uint8Array(1 << WORD_SLOT_BITS);
  for (const word of categoryIndex().keys()) {
    openingSlots[wordSlot(word.charCodeAt(0), word.charCodeAt(1), 0)] = 1;
  }
  // Every slot present, empty ones as undefined: a look-up never leaves the array's elements.
  knownWords = {
    bySlot: Array.from({ length: 1 << WORD_SLOT_BITS }, (_, slot) => bySlot[slot]),
    openingSlots,
  };
  return knownWords;
}

// --- numbers ---------------------------------------------------------------------------------

const WEIGHT_UNITS: ReadonlyMap<string, number> = new Map([
  ...['kg', 'kgs', 'kilo', 'kilogram', 'kilograms', 'kilograma', 'kilogrami', 'kilogramm'].map(
    (unit) => [unit, 1] as const,
  ),
  ...['t', 'to', 'ton', 'tons', 'tona', 'tone', 'tonu', 'tonne', 'tonnes', 'tonnen'].map(
    (unit) => [unit, 1000] as const,
  ),
]);
const PALLET_WORDS = new Set([
  'pal',
  'paleta',
  'palete',
  'paletu',
  'paleti',
  'paletama',
  'palet',
  'pallet',
  'pallets',
  'paletten',
  'palette',
  'europaleta',
  'europalete',
  'europaletten',
  'europallet',
  'europallets',
  'epal',
]);
/** A word that may stand between a count and its pallets: "12 EUR paleta". */
const PALLET_QUALIFIERS = new Set([
  'eur',
  'euro',
  'ep',
  'industrijskih',
  'industrijske',
  'industrial',
]);
/** "Paletten: 12", "pallets = 6". */
const COUNT_AFTER_WORD = /^\s*[:=]\s*$/;

const POINT = 0x2e;
const COMMA = 0x2c;
/** Digits whose integer is exact in a double, and whose power of ten too. */
const SAFE_DIGITS = 15;
/** The blanks that may group the digits of a number: "12 000", "12\u00a0000". */
const NUMBER_BLANKS = /[ \u00a0\u202f]/g;

function isNumberBlank(code: number): boolean {
  return code === 0x20 || code === 0xa0 || code === 0x202f;
}

/**
 * The value of a written number. Serbian and German write a decimal comma and group thousands
 * with points, English the other way round; a lone separator followed by exactly three digits is
 * read as grouping in the writer's convention ("12.000 kg" in Serbian, "1,200 kg" in English),
 * any other lone separator as the decimal mark ("8,5 t" and "8.5 t" everywhere).
 */
export function parseWrittenNumber(raw: string, language: AssistLanguage): number | null {
  let compact = raw;
  for (let index = 0; index < raw.length; index += 1) {
    if (isNumberBlank(raw.charCodeAt(index))) {
      compact = raw.replace(NUMBER_BLANKS, '');
      break;
    }
  }
  const length = compact.length;
  let points = 0;
  let commas = 0;
  let lastPoint = -1;
  let lastComma = -1;
  let firstPoint = -1;
  let firstComma = -1;
  // The digits as one integer, exact while there are at most SAFE_DIGITS of them.
  let mantissa = 0;
  for (let index = 0; index < length; index += 1) {
    const code = compact.charCodeAt(index);
    if (isDigit(code)) {
      mantissa = mantissa * 10 + (code - 0x30);
    } else if (code === POINT) {
      if (points === 0) firstPoint = index;
      points += 1;
      lastPoint = index;
    } else if (code === COMMA) {
      if (commas === 0) firstComma = index;
      commas += 1;
      lastComma = index;
    } else {
      return null;
    }
  }
  if (length === 0) return null;
  const exact = length - points - commas <= SAFE_DIGITS;
  if (points === 0 && commas === 0) return exact ? mantissa : Number(compact);
  let grouping = -1;
  let decimal = -1;
  if (points > 0 && commas > 0) {
    decimal = lastPoint > lastComma ? POINT : COMMA;
    grouping = decimal === POINT ? COMMA : POINT;
  } else {
    const mark = points > 0 ? POINT : COMMA;
    const count = points + commas;
    const tail = length - (points > 0 ? lastPoint : lastComma) - 1;
    const writerGroups = language === 'en' ? COMMA : POINT;
    if (count > 1 || (tail === 3 && mark === writerGroups)) grouping = mark;
    else decimal = mark;
  }
  // The whole part ends at the decimal mark; a second decimal mark makes no number.
  let wholeEnd = length;
  if (decimal >= 0) {
    const first = decimal === POINT ? firstPoint : firstComma;
    const last = decimal === POINT ? lastPoint : lastComma;
    if (first !== last) return null;
    wholeEnd = first;
  }
  // A grouping mark must separate groups of exactly three digits, and none may follow the
  // decimal mark.
  let group = 0;
  let groups = 0;
  for (let index = 0; index < length; index += 1) {
    const code = compact.charCodeAt(index);
    if (index >= wholeEnd) {
      if (code === grouping) return null;
    } else if (code === grouping) {
      if (groups === 0 ? group === 0 : group !== 3) return null;
      groups += 1;
      group = 0;
    } else {
      group += 1;
    }
  }
  if (groups === 0 ? group === 0 : group !== 3) return null;
  if (wholeEnd < length && wholeEnd === length - 1) return null;
  // One correctly rounded division of two exact numbers: the same value as parsing the digits.
  if (exact) return wholeEnd === length ? mantissa : mantissa / 10 ** (length - wholeEnd - 1);
  let digits = grouping < 0 ? compact : compact.replaceAll(String.fromCharCode(grouping), '');
  if (decimal === COMMA) digits = digits.replace(',', '.');
  const value = Number(digits);
  return Number.isFinite(value) ? value : null;
}

interface Quantity {
  /** The number as written: "8,5", "12.000", "12 000". */
  raw: string;
  /** The word after it: a unit or a pallet word. */
  unit: string;
  /** Index of the token after the unit. */
  next: number;
}

function isDigit(code: number): boolean {
  return code >= 0x30 && code <= 0x39;
}

/** How many leading characters of a word are digits. */
function digitsAtStart(word: string): number {
  let count = 0;
  while (count < word.length && isDigit(word.charCodeAt(count))) count += 1;
  return count;
}

/**
 * The number that starts at token `first` with the word after it. A number as people write it:
 * "8,5", "8.5", "12.000", "12 000" (spaced groups of exactly three digits, so "12 8 t" is not
 * 128 t), "1.234,5"; the word may follow a space or be joined to it ("8,5t", "12pal").
 */
function quantityAt(words: Words, first: number): Quantity | undefined {
  const headLength = words.word(first).length;
  let raw = words.word(first);
  let index = first + 1;
  let unit: string | undefined;
  let leading = digitsAtStart(raw);
  if (leading < raw.length) {
    unit = raw.slice(leading);
    raw = raw.slice(0, leading);
  }
  while (unit === undefined && index < words.count) {
    const word = words.word(index);
    const gap = words.gapCode(index);
    leading = digitsAtStart(word);
    const marked = gap === 0x2e || gap === 0x2c;
    const grouped =
      gap === 0x20 && leading === 3 && headLength <= 3 && !raw.includes('.') && !raw.includes(',');
    if (leading === 0 || !(marked || grouped)) break;
    raw += `${String.fromCharCode(gap)}${word.slice(0, leading)}`;
    if (leading < word.length) unit = word.slice(leading);
    index += 1;
  }
  if (unit === undefined) {
    if (index >= words.count || !words.spaced(index)) return undefined;
    unit = words.word(index);
    index += 1;
  }
  return { raw, unit, next: index };
}

interface Quantities {
  weights: number[];
  pallets: number[];
}

function quantitiesIn(words: Words, language: AssistLanguage) {
  const found: Quantities = { weights: [], pallets: [] };
  const addPallets = (raw: string): void => {
    const value = parseWrittenNumber(raw, language);
    if (value !== null && isPositiveMeasure(value, true)) found.pallets.push(value);
  };
  for (let index = 0; index < words.count; index += 1) {
    if (words.has(index, Role.PalletWord)) {
      // "Paletten: 12"
      const count = index + 1;
      if (count < words.count) {
        const digits = words.word(count);
        if (
          digitsAtStart(digits) === digits.length &&
          COUNT_AFTER_WORD.test(words.folded.slice(words.end(index), words.start(count)))
        ) {
          addPallets(digits);
        }
      }
      continue;
    }
    if (!isDigit(words.folded.charCodeAt(words.start(index)))) continue;
    const quantity = quantityAt(words, index);
    if (quantity === undefined) continue;
    const { raw, unit } = quantity;
    let next = quantity.next;
    const scale = WEIGHT_UNITS.get(unit);
    if (scale !== undefined) {
      // "to" is the German short form of tonnes, and English's "5 to 7 t" a range.
      const range = unit === 'to' && language !== 'de' && next < words.count && words.spaced(next);
      const value = range ? null : parseWrittenNumber(raw, language);
      // Grams are no freight weight: whole kilograms, as the listing form takes them.
      const kg = value === null ? 0 : Math.round(value * scale);
      if (isPositiveMeasure(kg)) found.weights.push(kg);
      if (range) next -= 1;
    } else if (PALLET_WORDS.has(unit)) {
      addPallets(raw);
    } else if (PALLET_QUALIFIERS.has(unit)) {
      if (words.has(next, Role.PalletWord) && words.joint(next) !== Joint.Break) {
        addPallets(raw);
        next += 1;
      }
    } else {
      next -= 1;
    }
    // The number's own tokens are not read again; the word after it may start the next one.
    index = Math.max(index, next - 1);
  }
  return found;
}

// --- places ----------------------------------------------------------------------------------

const DIGITS = /^\p{N}+$/u;
const BLANK = /^\s+$/;
const NAME_JOINT = /^(?:[ \t\u00a0]+|\. ?|')$/;
const ROUTE_DASH =
  /^[ \t\u00a0]*(?:[\u2013\u2014\u2192]|->|=>|>)[ \t\u00a0]*$|^[ \t\u00a0]+-[ \t\u00a0]+$/;

/** ASCII letters and digits. */
const ASCII_WORD_CODES = new Uint8Array(0x80).map((_, code) =>
  (code >= 0x61 && code <= 0x7a) || (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a)
    ? 1
    : 0,
);

/**
 * Whether a character of a folded text belongs to a word: ASCII letters and digits, and above
 * them everything but the Latin-1 signs, general punctuation, arrows and symbols, CJK
 * punctuation, surrogates (emoji) and specials. A loop over character codes: a Unicode-property
 * pattern costs several times the folding itself on a long message.
 */
function isWordCode(code: number): boolean {
  if (code < 0x80) return ASCII_WORD_CODES[code] === 1;
  if (code < 0xc0) return code === 0xaa || code === 0xb5 || code === 0xba;
  if (code === 0xd7 || code === 0xf7) return false;
  if (code >= 0x2000 && code <= 0x2bff) return false;
  if (code >= 0x3000 && code <= 0x303f) return false;
  if (code >= 0xd800 && code <= 0xdfff) return false;
  return code < 0xfe00 || (code > 0xfe0f && code !== 0xfeff && code < 0xfff0);
}

function jointOf(gap: string): Joint {
  if (NAME_JOINT.test(gap)) return Joint.Name;
  if (ROUTE_DASH.test(gap)) return Joint.Dash;
  return Joint.Break;
}

function tokenize(folded: string): Words {
  const known = wordRoles();
  const { openingSlots } = known;
  const words = new Words(folded);
  const length = folded.length;
  let previousEnd = -1;
  let index = 0;
  while (index < length) {
    if (!isWordCode(folded.charCodeAt(index))) {
      index += 1;
      continue;
    }
    const start = index;
    while (index < length && isWordCode(folded.charCodeAt(index))) index += 1;
    let joint: Joint = Joint.None;
    let spaced = false;
    const single = start - previousEnd === 1 ? folded.charCodeAt(previousEnd) : -1;
    const pair = start - previousEnd === 2 ? folded.charCodeAt(previousEnd) : -1;
    if (previousEnd >= 0) {
      // Most gaps are a space, a line break, or a comma or colon and a space: they are told by
      // their character codes, without cutting them out of the text.
      if (single === 0x20) {
        joint = Joint.Name;
        spaced = true;
      } else if (single === 0x0a) {
        joint = Joint.Break;
        spaced = true;
      } else if (single === 0x2d) joint = Joint.Hyphen;
      else if (single === 0x2c || single === 0x2e) joint = Joint.Break;
      else if (
        (pair === 0x2c || pair === 0x3a || pair === 0x3b) &&
        folded.charCodeAt(previousEnd + 1) === 0x20
      ) {
        joint = Joint.Break;
      } else {
        const gap = folded.slice(previousEnd, start);
        joint = jointOf(gap);
        spaced = BLANK.test(gap);
      }
    }
    const word = folded.slice(start, index);
    const first = folded.charCodeAt(start);
    const second = index - start > 1 ? folded.charCodeAt(start + 1) : 0;
    let role = roleAt(known, folded, start, index, wordSlot(first, second, index - start));
    if (index - start > 3 && openingSlots[wordSlot(first, second, 0)] === 1)
      role |= Role.StemOpening;
    words.push(word, start, index, single, joint, spaced, role);
    previousEnd = index;
  }
  return words;
}

/** Declined Serbian forms back to the written name: "Beograda", "Novog Sada", "Kragujevca". */
function baseForms(word: string): string[] {
  const forms = [word];
  if (word.length < 3 || DIGITS.test(word)) return forms;
  const add = (form: string): void => {
    if (form.length >= 2 && !forms.includes(form)) forms.push(form);
  };
  const last = word.at(-1);
  const stem = word.slice(0, -1);
  if (last === 'a') {
    add(stem);
    // The fleeting a: "Kragujevca" → "Kragujevac", "Čačka" → "Čačak".
    const consonants = /[^aeiou]{2}$/.test(stem);
    if (consonants) add(`${stem.slice(0, -1)}a${stem.slice(-1)}`);
  }
  if (last === 'u' || last === 'e' || last === 'i') {
    add(stem);
    add(`${stem}a`);
  }
  if (word.endsWith('og') || word.endsWith('eg')) add(`${word.slice(0, -2)}i`);
  if (word.endsWith('oj')) add(`${word.slice(0, -2)}a`);
  if (word.endsWith('om') || word.endsWith('em')) add(word.slice(0, -2));
  return forms;
}

class PlaceReader {
  private readonly words: Words;
  private readonly names: Gazetteer;

  constructor(words: Words, names: Gazetteer) {
    this.words = words;
    this.names = names;
  }

  /** How many words from `first` on may belong to one name (not across a comma or a line). */
  private run(first: number, limit: number): number {
    let count = 0;
    while (count < limit && first + count < this.words.count) {
      const joint = this.words.joint(first + count);
      if (count > 0 && joint !== Joint.Name && joint !== Joint.Hyphen) break;
      count += 1;
    }
    return count;
  }

  private lookup(first: number, count: number): GazetteerEntry | undefined {
    const { words } = this;
    const last = first + count - 1;
    if (first < 0 || last >= words.count || DIGITS.test(words.word(first))) return undefined;
    const key = words.folded
      .slice(words.start(first), words.end(last))
      .replace(/[ \t\u00a0]+/g, ' ');
    return this.names.get(key);
  }

  /**
   * The largest city any declined reading of the words names, the words as written among them:
   * "Nisa" is a small town as written, but "iz Niša" means the city of Niš.
   */
  private lookupDeclined(first: number, count: number): GazetteerEntry | undefined {
    let keys = [''];
    for (let index = first; index < first + count; index += 1) {
      const glue = this.words.joint(index) === Joint.Hyphen ? '-' : ' ';
      const forms = baseForms(this.words.word(index));
      keys = keys.flatMap((key) =>
        forms.map((form) => (index === first ? form : `${key}${glue}${form}`)),
      );
    }
    let best: GazetteerEntry | undefined;
    for (const key of keys) {
      const entry = this.names.get(key);
      if (entry !== undefined && (best === undefined || entry.population > best.population)) {
        best = entry;
      }
    }
    return best;
  }

  /** The longest city name starting at `first`, declined forms tried when `declined`. */
  forward(first: number, declined: boolean): Place | undefined {
    const count = this.run(first, PLACE_WORDS);
    for (let length = count; length >= 1; length -= 1) {
      const entry =
        declined && length <= DECLINED_WORDS
          ? this.lookupDeclined(first, length)
          : this.lookup(first, length);
      if (entry !== undefined) return { name: entry.name, first, next: first + length };
    }
    return undefined;
  }

  /** The longest city name ending at token `last`. */
  backward(last: number): Place | undefined {
    for (let length = PLACE_WORDS; length >= 1; length -= 1) {
      const first = last - length + 1;
      if (first < 0 || this.run(first, length) < length) continue;
      const entry = this.lookup(first, length);
      if (entry !== undefined) return { name: entry.name, first, next: last + 1 };
    }
    return undefined;
  }

  /** The place after a label, past words such as "mesto" or "place". */
  afterLabel(label: number): Place | undefined {
    const declined = this.words.has(label, Role.Declining);
    let first = label + 1;
    for (let skipped = 0; skipped < 2; skipped += 1) {
      if (!this.words.has(first, Role.LabelFiller)) break;
      const place = this.forward(first, declined);
      if (place) return place;
      first += 1;
    }
    return this.forward(first, declined);
  }
}

interface Route {
  origin: Place | undefined;
  destination: Place | undefined;
}

function readRoute(words: Words, names: Gazetteer): Route {
  const reader = new PlaceReader(words, names);
  // Sources in the order they are trusted: a phrase naming both ends, a labelled field, a dash
  // between two names (spaced before bare), then a preposition alone.
  const labelled: Route = { origin: undefined, destination: undefined };
  const dashed: Route[] = [];
  const hyphened: Route[] = [];
  const single: Route = { origin: undefined, destination: undefined };
  for (let index = 0; index < words.count; index += 1) {
    const joint = words.joint(index);
    const role = words.role(index);
    if (role & Role.OriginPreposition) {
      const origin = reader.forward(index + 1, (role & Role.Declining) !== 0);
      if (origin) {
        const link = origin.next;
        if (words.has(link, Role.DestinationPreposition)) {
          const destination = reader.forward(link + 1, words.has(link, Role.Declining));
          // Nothing outranks the first phrase that names both ends.
          if (destination) return { origin, destination };
        }
        single.origin ??= origin;
      }
    } else if (role & Role.DestinationPreposition) {
      single.destination ??= reader.forward(index + 1, (role & Role.Declining) !== 0);
    }
    if (role & Role.OriginLabel) labelled.origin ??= reader.afterLabel(index);
    if (role & Role.DestinationLabel) labelled.destination ??= reader.afterLabel(index);
    if (joint === Joint.Dash || joint === Joint.Hyphen) {
      const origin = reader.backward(index - 1);
      const destination = origin && reader.forward(index, false);
      if (origin && destination) {
        (joint === Joint.Hyphen ? hyphened : dashed).push({ origin, destination });
      }
    }
  }
  const sources = [labelled, ...dashed, ...hyphened, single];
  const origin = sources.find((route) => route.origin)?.origin;
  const destination = sources.find(
    (route) => route.destination && route.destination.first !== origin?.first,
  )?.destination;
  return { origin, destination };
}

// --- category --------------------------------------------------------------------------------

function readCategory(words: Words, palletCount: number | null): AssistCategory | null {
  const stems = categoryIndex();
  const hits = new Array<number>(CATEGORY_SOURCES.length).fill(0);
  const firstHit = new Array<number>(CATEGORY_SOURCES.length).fill(Number.POSITIVE_INFINITY);
  const openings = categoryOpenings();
  for (let position = 0; position < words.count; position += 1) {
    const role = words.role(position);
    const named = role >> CATEGORY_SHIFT;
    let index = named === 0 ? undefined : named - 1;
    const word = words.word(position);
    // Declined forms and plurals are looked for only where a synonym starts the same way.
    if (index === undefined && role & Role.StemOpening && openings.has(opening(word))) {
      // English and German plurals of short words: "cars", "autos".
      if (word.length > 3 && word.endsWith('s')) index = stems.get(word.slice(0, -1));
      for (let cut = 1; index === undefined && cut <= ENDING_MAX; cut += 1) {
        if (word.length - cut < STEM_MIN) break;
        index = stems.get(word.slice(0, word.length - cut));
      }
    }
    if (index === undefined) continue;
    hits[index] = (hits[index] ?? 0) + 1;
    if (position < (firstHit[index] ?? 0)) firstHit[index] = position;
  }
  let best = -1;
  hits.forEach((count, index) => {
    if (count === 0) return;
    if (
      best < 0 ||
      count > (hits[best] ?? 0) ||
      (count === hits[best] && (firstHit[index] ?? 0) < (firstHit[best] ?? 0))
    ) {
      best = index;
    }
  });
  if (best >= 0) return (CATEGORY_SOURCES[best] as (typeof CATEGORY_SOURCES)[number])[0];
  // "12 pal" names no category word, but a pallet count is a load of pallets.
  return palletCount === null ? null : 'pallets';
}

// --- the whole -------------------------------------------------------------------------------

// Runs of white space and control characters (the Unicode line and paragraph separators among
// them) become one space: a listing's notes hold neither.
// eslint-disable-next-line no-control-regex
const BLANK_OR_CONTROL = /[\s\u0000-\u001f\u007f-\u009f]+/;
// Any white space but a space or a line break, a control character, or two blanks in a row: one
// character class and one pair, which the pattern engine scans in half the time of the white
// space classes and alternatives they stand for.
const UNUSUAL_BLANKS =
  // eslint-disable-next-line no-control-regex
  /[\u0000-\u0009\u000b-\u001f\u007f-\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]|[ \n][ \n]/;

/** The message as a listing's notes: control characters out, runs of blanks as one space. */
export function describe(text: string): string | null {
  // Most messages have nothing but single spaces and single line breaks between their words.
  const plain = !UNUSUAL_BLANKS.test(text);
  const clean = (
    plain ? text.replaceAll('\n', ' ') : text.split(BLANK_OR_CONTROL).join(' ')
  ).trim();
  if (clean === '') return null;
  if (clean.length <= DESCRIPTION_LIMIT) return clean;
  // Cut at a code point, never inside a surrogate pair.
  const cut = clean.slice(0, DESCRIPTION_LIMIT);
  return /[\ud800-\udbff]$/.test(cut) ? cut.slice(0, -1) : cut;
}

function largest(values: readonly number[]): number | null {
  return values.length === 0 ? null : Math.max(...values);
}

export interface ExtractOptions {
  /** False for a photo: what its text says about the cargo type is too unreliable to suggest. */
  category?: boolean;
  /** The gazetteer to check places against; the package's by default. */
  names?: Gazetteer;
}

export function extractFacts(
  text: string,
  language: AssistLanguage,
  options: ExtractOptions = {},
): AssistResult {
  const folded = foldSearchText(text);
  const words = tokenize(folded);
  const route = readRoute(words, options.names ?? gazetteer());
  // Of several weights or counts the largest is the total: "12 paleta po 700 kg, ukupno 8,4 t".
  const quantities = quantitiesIn(words, language);
  const kg = largest(quantities.weights);
  const pallets = largest(quantities.pallets);
  const category = options.category === false ? null : readCategory(words, pallets);
  const result: AssistResult = {
    origin: route.origin?.name ?? null,
    destination: route.destination?.name ?? null,
    category,
    kg,
    pallets,
    description: describe(text),
    questions: [],
  };
  const open: QuestionKey[] = [];
  if (result.origin === null) open.push('origin');
  if (result.destination === null) open.push('destination');
  if (result.category === null) open.push('category');
  if (result.kg === null) open.push('kg');
  if (result.pallets === null && (category === null || category === 'pallets'))
    open.push('pallets');
  result.questions = open.map((key) => ASSIST_QUESTIONS[language][key]);
  return result;
}
