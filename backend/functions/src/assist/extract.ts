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

interface Token {
  word: string;
  start: number;
  end: number;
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

// A number as people write it: "8,5", "8.5", "12.000", "12 000", "1.234,5". Spaced groups need
// exactly three digits, so "12 8 t" is not 128 t.
const NUMBER = String.raw`(\d{1,3}(?:[ \u00a0\u202f]\d{3})+(?:[.,]\d+)?|\d+(?:[.,]\d+)*)`;
const BEFORE = String.raw`(?<![\p{L}\p{N}.,])`;
const AFTER = String.raw`(?![\p{L}\p{N}])`;
const WEIGHT_UNITS = String.raw`(kgs?|kilo(?:grams?|grama|grami|gramm)?|t|to|tons?|tona|tone|tonu|tonnes?|tonnen)`;
const PALLET_WORDS = String.raw`(?:pal|paleta|palete|paletu|paleti|paletama|palet|pallets?|paletten|palette|europaleta|europalete|europaletten|europallets?|epal)`;
const PALLET_QUALIFIER = String.raw`(?:(?:eur|euro|ep|industrijskih|industrijske|industrial)[\s.-]*)?`;

// The lookahead notes whether a word follows the unit, without taking it from the next match.
const WEIGHT = new RegExp(
  `${BEFORE}${NUMBER}\\s*${WEIGHT_UNITS}${AFTER}(?=(\\s*[\\p{L}\\p{N}])?)`,
  'gu',
);
const PALLETS_AFTER = new RegExp(`${BEFORE}${NUMBER}\\s*${PALLET_QUALIFIER}${PALLET_WORDS}${AFTER}`, 'gu');
const PALLETS_BEFORE = new RegExp(
  `${BEFORE}${PALLET_WORDS}\\s*[:=]\\s*${NUMBER}${AFTER}`,
  'gu',
);

/**
 * The value of a written number. Serbian and German write a decimal comma and group thousands
 * with points, English the other way round; a lone separator followed by exactly three digits is
 * read as grouping in the writer's convention ("12.000 kg" in Serbian, "1,200 kg" in English),
 * any other lone separator as the decimal mark ("8,5 t" and "8.5 t" everywhere).
 */
export function parseWrittenNumber(raw: string, language: AssistLanguage): number | null {
  const compact = raw.replace(/[ \u00a0\u202f]/g, '');
  const lastPoint = compact.lastIndexOf('.');
  const lastComma = compact.lastIndexOf(',');
  let grouping: string;
  let decimal: string | null;
  if (lastPoint >= 0 && lastComma >= 0) {
    decimal = lastPoint > lastComma ? '.' : ',';
    grouping = decimal === '.' ? ',' : '.';
  } else if (lastPoint < 0 && lastComma < 0) {
    grouping = '';
    decimal = null;
  } else {
    const mark = lastPoint >= 0 ? '.' : ',';
    const count = compact.split(mark).length - 1;
    const tail = compact.length - compact.lastIndexOf(mark) - 1;
    const writerGroups = language === 'en' ? ',' : '.';
    const grouped = count > 1 || (tail === 3 && mark === writerGroups);
    grouping = grouped ? mark : '';
    decimal = grouped ? null : mark;
  }
  // A grouping mark must separate groups of exactly three digits.
  const [whole = '', fraction] = decimal === null ? [compact] : compact.split(decimal);
  if (fraction !== undefined && (fraction === '' || !/^\d+$/.test(fraction))) return null;
  const groups = grouping === '' ? [whole] : whole.split(grouping);
  if (groups.some((group, index) => (index === 0 ? !/^\d+$/.test(group) : !/^\d{3}$/.test(group)))) {
    return null;
  }
  const value = Number(`${groups.join('')}${fraction === undefined ? '' : `.${fraction}`}`);
  return Number.isFinite(value) ? value : null;
}

function weightsIn(folded: string, language: AssistLanguage): number[] {
  const weights: number[] = [];
  for (const match of folded.matchAll(WEIGHT)) {
    const [, raw = '', unit = '', following] = match;
    // "to" is the German short form of tonnes, and English's "5 to 7 t" a range.
    if (unit === 'to' && language !== 'de' && following !== undefined) continue;
    const value = parseWrittenNumber(raw, language);
    if (value === null) continue;
    const kg = unit.startsWith('k') ? value : value * 1000;
    // Grams are no freight weight: whole kilograms, as the listing form takes them.
    const rounded = Math.round(kg);
    if (isPositiveMeasure(rounded)) weights.push(rounded);
  }
  return weights;
}

function palletCountsIn(folded: string, language: AssistLanguage): number[] {
  const counts: number[] = [];
  for (const pattern of [PALLETS_AFTER, PALLETS_BEFORE]) {
    for (const match of folded.matchAll(pattern)) {
      const value = parseWrittenNumber(match[1] ?? '', language);
      if (value !== null && isPositiveMeasure(value, true)) counts.push(value);
    }
  }
  return counts;
}

// --- places ----------------------------------------------------------------------------------

const WORD = /[\p{L}\p{N}]+/gu;
const DIGITS = /^\p{N}+$/u;
/** What may stand between two words of one city name: a space, a hyphen, "St. Gallen". */
const NAME_JOINT = /^(?:[ \t\u00a0]+|-|\. ?|')$/;
/** A route dash: "Novi Sad – Minhen", "Beograd -> Wien", "Köln → Wien". */
const ROUTE_DASH = /^[ \t\u00a0]*(?:[\u2013\u2014\u2192]|->|=>|>)[ \t\u00a0]*$|^[ \t\u00a0]+-[ \t\u00a0]+$/;
const BARE_HYPHEN = /^-$/;

function tokenize(folded: string): Token[] {
  const tokens: Token[] = [];
  for (const match of folded.matchAll(WORD)) {
    tokens.push({ word: match[0], start: match.index, end: match.index + match[0].length });
  }
  return tokens;
}

function separator(folded: string, tokens: readonly Token[], index: number): string {
  const before = tokens[index - 1];
  const at = tokens[index];
  if (before === undefined || at === undefined) return '';
  return folded.slice(before.end, at.start);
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
      if (count > 0 && !NAME_JOINT.test(separator(this.folded, this.tokens, first + count))) break;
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
      const joint = index === first ? '' : separator(this.folded, this.tokens, index);
      const glue = joint === '-' ? '-' : ' ';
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

function readRoute(folded: string, tokens: readonly Token[], names: Gazetteer): Route {
  const reader = new PlaceReader(folded, tokens, names);
  // Sources in the order they are trusted: a phrase naming both ends, a labelled field, a dash
  // between two names, then a preposition alone.
  const pairs: Route[] = [];
  const labelled: Route = { origin: undefined, destination: undefined };
  const dashed: Route[] = [];
  const hyphened: Route[] = [];
  const single: Route = { origin: undefined, destination: undefined };
  for (let index = 0; index < tokens.length; index += 1) {
    const word = (tokens[index] as Token).word;
    if (ORIGIN_PREPOSITIONS.has(word)) {
      const origin = reader.forward(index + 1, DECLINING.has(word));
      if (origin) {
        const link = tokens[origin.next];
        if (link && DESTINATION_PREPOSITIONS.has(link.word)) {
          const destination = reader.forward(origin.next + 1, DECLINING.has(link.word));
          if (destination) pairs.push({ origin, destination });
        }
        single.origin ??= origin;
      }
    } else if (DESTINATION_PREPOSITIONS.has(word)) {
      single.destination ??= reader.forward(index + 1, DECLINING.has(word));
    }
    if (ORIGIN_LABELS.has(word)) labelled.origin ??= reader.afterLabel(index);
    if (DESTINATION_LABELS.has(word)) labelled.destination ??= reader.afterLabel(index);
    if (index > 0) {
      const joint = separator(folded, tokens, index);
      const bare = BARE_HYPHEN.test(joint);
      if (bare || ROUTE_DASH.test(joint)) {
        const origin = reader.backward(index - 1);
        const destination = origin && reader.forward(index, false);
        if (origin && destination) (bare ? hyphened : dashed).push({ origin, destination });
      }
    }
  }
  const sources = [...pairs, labelled, ...dashed, ...hyphened, single];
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
  tokens.forEach((token, position) => {
    const { word } = token;
    let index = words.get(word);
    // English and German plurals of short words: "cars", "autos".
    if (index === undefined && word.length > 3 && word.endsWith('s')) index = words.get(word.slice(0, -1));
    for (let cut = 1; index === undefined && cut <= ENDING_MAX; cut += 1) {
      if (word.length - cut < STEM_MIN) break;
      index = words.get(word.slice(0, word.length - cut));
    }
    if (index === undefined) return;
    hits[index] = (hits[index] ?? 0) + 1;
    if (position < (firstHit[index] ?? 0)) firstHit[index] = position;
  });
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

// Control characters (other than line breaks and tabs) and the Unicode line and paragraph
// separators never reach a listing's notes.
// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u0008\u000b-\u001f\u007f-\u009f\u2028\u2029]/g;

/** The message as a listing's notes: control characters out, runs of blanks as one space. */
export function describe(text: string): string | null {
  const clean = text.replace(CONTROL, ' ').replace(/\s+/g, ' ').trim();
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
  const kg = largest(weightsIn(folded, language));
  const pallets = largest(palletCountsIn(folded, language));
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
