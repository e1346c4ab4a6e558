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

interface Token {
  word: string;
  start: number;
  end: number;
  joint: Joint;
  /** The character before the word when only one stands there, else -1. */
  gapCode: number;
  /** Only white space stands before the word. */
  spaced: boolean;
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
const PALLET_QUALIFIERS = new Set(['eur', 'euro', 'ep', 'industrijskih', 'industrijske', 'industrial']);
/** "Paletten: 12", "pallets = 6". */
const COUNT_AFTER_WORD = /^\s*[:=]\s*$/;

const POINT = 0x2e;
const COMMA = 0x2c;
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
  for (let index = 0; index < length; index += 1) {
    const code = compact.charCodeAt(index);
    if (code === POINT) {
      if (points === 0) firstPoint = index;
      points += 1;
      lastPoint = index;
    } else if (code === COMMA) {
      if (commas === 0) firstComma = index;
      commas += 1;
      lastComma = index;
    } else if (!isDigit(code)) {
      return null;
    }
  }
  if (length === 0) return null;
  if (points === 0 && commas === 0) return Number(compact);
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
function quantityAt(tokens: readonly Token[], first: number): Quantity | undefined {
  const head = tokens[first] as Token;
  let raw = head.word;
  let index = first + 1;
  let unit: string | undefined;
  let leading = digitsAtStart(raw);
  if (leading < raw.length) {
    unit = raw.slice(leading);
    raw = raw.slice(0, leading);
  }
  while (unit === undefined && index < tokens.length) {
    const token = tokens[index] as Token;
    const gap = token.gapCode;
    leading = digitsAtStart(token.word);
    const marked = gap === 0x2e || gap === 0x2c;
    const grouped =
      gap === 0x20 && leading === 3 && head.word.length <= 3 && !raw.includes('.') && !raw.includes(',');
    if (leading === 0 || !(marked || grouped)) break;
    raw += `${String.fromCharCode(gap)}${token.word.slice(0, leading)}`;
    if (leading < token.word.length) unit = token.word.slice(leading);
    index += 1;
  }
  if (unit === undefined) {
    const next = tokens[index];
    if (next === undefined || !next.spaced) return undefined;
    unit = next.word;
    index += 1;
  }
  return { raw, unit, next: index };
}

interface Quantities {
  weights: number[];
  pallets: number[];
}

function quantitiesIn(folded: string, tokens: readonly Token[], language: AssistLanguage) {
  const found: Quantities = { weights: [], pallets: [] };
  const addPallets = (raw: string): void => {
    const value = parseWrittenNumber(raw, language);
    if (value !== null && isPositiveMeasure(value, true)) found.pallets.push(value);
  };
  for (let index = 0; index < tokens.length; index += 1) {
    const token = tokens[index] as Token;
    if (PALLET_WORDS.has(token.word)) {
      // "Paletten: 12"
      const count = tokens[index + 1];
      if (count && digitsAtStart(count.word) === count.word.length) {
        if (COUNT_AFTER_WORD.test(folded.slice(token.end, count.start))) addPallets(count.word);
      }
      continue;
    }
    if (!isDigit(token.word.charCodeAt(0))) continue;
    const quantity = quantityAt(tokens, index);
    if (quantity === undefined) continue;
    const { raw, unit } = quantity;
    let next = quantity.next;
    const scale = WEIGHT_UNITS.get(unit);
    if (scale !== undefined) {
      // "to" is the German short form of tonnes, and English's "5 to 7 t" a range.
      const range = unit === 'to' && language !== 'de' && tokens[next]?.spaced === true;
      const value = range ? null : parseWrittenNumber(raw, language);
      // Grams are no freight weight: whole kilograms, as the listing form takes them.
      const kg = value === null ? 0 : Math.round(value * scale);
      if (isPositiveMeasure(kg)) found.weights.push(kg);
      if (range) next -= 1;
    } else if (PALLET_WORDS.has(unit)) {
      addPallets(raw);
    } else if (PALLET_QUALIFIERS.has(unit)) {
      const after = tokens[next];
      if (after && PALLET_WORDS.has(after.word) && after.joint !== Joint.Break) {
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
const ROUTE_DASH = /^[ \t\u00a0]*(?:[\u2013\u2014\u2192]|->|=>|>)[ \t\u00a0]*$|^[ \t\u00a0]+-[ \t\u00a0]+$/;

/**
 * Whether a character of a folded text belongs to a word: ASCII letters and digits, and above
 * them everything but the Latin-1 signs, general punctuation, arrows and symbols, CJK
 * punctuation, surrogates (emoji) and specials. A loop over character codes: a Unicode-property
 * pattern costs several times the folding itself on a long message.
 */
function isWordCode(code: number): boolean {
  if (code < 0x80) {
    return (code >= 0x61 && code <= 0x7a) || (code >= 0x30 && code <= 0x39) || (code >= 0x41 && code <= 0x5a);
  }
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

function tokenize(folded: string): Token[] {
  const tokens: Token[] = [];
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
    tokens.push({ word: folded.slice(start, index), start, end: index, joint, gapCode: single, spaced });
    previousEnd = index;
  }
  return tokens;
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
  private readonly folded: string;
  private readonly tokens: readonly Token[];
  private readonly names: Gazetteer;

  constructor(folded: string, tokens: readonly Token[], names: Gazetteer) {
    this.folded = folded;
    this.tokens = tokens;
    this.names = names;
  }

  /** How many words from `first` on may belong to one name (not across a comma or a line). */
  private run(first: number, limit: number): number {
    let count = 0;
    while (count < limit && first + count < this.tokens.length) {
      const joint = (this.tokens[first + count] as Token).joint;
      if (count > 0 && joint !== Joint.Name && joint !== Joint.Hyphen) break;
      count += 1;
    }
    return count;
  }

  private lookup(first: number, count: number): GazetteerEntry | undefined {
    const head = this.tokens[first];
    const tail = this.tokens[first + count - 1];
    if (head === undefined || tail === undefined || DIGITS.test(head.word)) return undefined;
    const key = this.folded.slice(head.start, tail.end).replace(/[ \t\u00a0]+/g, ' ');
    return this.names.get(key);
  }

  /**
   * The largest city any declined reading of the words names, the words as written among them:
   * "Nisa" is a small town as written, but "iz Niša" means the city of Niš.
   */
  private lookupDeclined(first: number, count: number): GazetteerEntry | undefined {
    let keys = [''];
    for (let index = first; index < first + count; index += 1) {
      const token = this.tokens[index] as Token;
      const glue = token.joint === Joint.Hyphen ? '-' : ' ';
      const forms = baseForms(token.word);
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
    const declined = DECLINING.has((this.tokens[label] as Token).word);
    let first = label + 1;
    for (let skipped = 0; skipped < 2; skipped += 1) {
      const token = this.tokens[first];
      if (token === undefined || !LABEL_FILLERS.has(token.word)) break;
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

const ORIGIN_PREPOSITION = 1;
const DESTINATION_PREPOSITION = 2;
const ORIGIN_LABEL = 4;
const DESTINATION_LABEL = 8;

/** Each route word with what it is, so that a word is looked up once. */
const ROUTE_WORDS: ReadonlyMap<string, number> = (() => {
  const words = new Map<string, number>();
  const mark = (list: ReadonlySet<string>, role: number): void => {
    for (const word of list) words.set(word, (words.get(word) ?? 0) | role);
  };
  mark(ORIGIN_PREPOSITIONS, ORIGIN_PREPOSITION);
  mark(DESTINATION_PREPOSITIONS, DESTINATION_PREPOSITION);
  mark(ORIGIN_LABELS, ORIGIN_LABEL);
  mark(DESTINATION_LABELS, DESTINATION_LABEL);
  return words;
})();

function readRoute(folded: string, tokens: readonly Token[], names: Gazetteer): Route {
  const reader = new PlaceReader(folded, tokens, names);
  // Sources in the order they are trusted: a phrase naming both ends, a labelled field, a dash
  // between two names (spaced before bare), then a preposition alone.
  const labelled: Route = { origin: undefined, destination: undefined };
  const dashed: Route[] = [];
  const hyphened: Route[] = [];
  const single: Route = { origin: undefined, destination: undefined };
  for (let index = 0; index < tokens.length; index += 1) {
    const { word, joint } = tokens[index] as Token;
    const role = ROUTE_WORDS.get(word) ?? 0;
    if (role & ORIGIN_PREPOSITION) {
      const origin = reader.forward(index + 1, DECLINING.has(word));
      if (origin) {
        const link = tokens[origin.next];
        if (link && DESTINATION_PREPOSITIONS.has(link.word)) {
          const destination = reader.forward(origin.next + 1, DECLINING.has(link.word));
          // Nothing outranks the first phrase that names both ends.
          if (destination) return { origin, destination };
        }
        single.origin ??= origin;
      }
    } else if (role & DESTINATION_PREPOSITION) {
      single.destination ??= reader.forward(index + 1, DECLINING.has(word));
    }
    if (role & ORIGIN_LABEL) labelled.origin ??= reader.afterLabel(index);
    if (role & DESTINATION_LABEL) labelled.destination ??= reader.afterLabel(index);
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

function readCategory(tokens: readonly Token[], palletCount: number | null): AssistCategory | null {
  const words = categoryIndex();
  const hits = new Array<number>(CATEGORY_SOURCES.length).fill(0);
  const firstHit = new Array<number>(CATEGORY_SOURCES.length).fill(Number.POSITIVE_INFINITY);
  const openings = categoryOpenings();
  for (let position = 0; position < tokens.length; position += 1) {
    const { word } = tokens[position] as Token;
    let index = words.get(word);
    // Declined forms and plurals are looked for only where a synonym starts the same way.
    if (index === undefined && openings.has(opening(word))) {
      // English and German plurals of short words: "cars", "autos".
      if (word.length > 3 && word.endsWith('s')) index = words.get(word.slice(0, -1));
      for (let cut = 1; index === undefined && cut <= ENDING_MAX; cut += 1) {
        if (word.length - cut < STEM_MIN) break;
        index = words.get(word.slice(0, word.length - cut));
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
// eslint-disable-next-line no-control-regex
const UNUSUAL_BLANKS = /[^\S\n ]|\s\s|[\u0000-\u0008\u000e-\u001f\u007f-\u009f]/;

/** The message as a listing's notes: control characters out, runs of blanks as one space. */
export function describe(text: string): string | null {
  // Most messages have nothing but single spaces and single line breaks between their words.
  const plain = !UNUSUAL_BLANKS.test(text);
  const clean = (plain ? text.replaceAll('\n', ' ') : text.split(BLANK_OR_CONTROL).join(' ')).trim();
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
  const tokens = tokenize(folded);
  const route = readRoute(folded, tokens, options.names ?? gazetteer());
  // Of several weights or counts the largest is the total: "12 paleta po 700 kg, ukupno 8,4 t".
  const quantities = quantitiesIn(folded, tokens, language);
  const kg = largest(quantities.weights);
  const pallets = largest(quantities.pallets);
  const category = options.category === false ? null : readCategory(tokens, pallets);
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
  if (result.pallets === null && (category === null || category === 'pallets')) open.push('pallets');
  result.questions = open.map((key) => ASSIST_QUESTIONS[language][key]);
  return result;
}
