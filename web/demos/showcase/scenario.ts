/**
 * The showcase's saved state: the scenario played through the roles and the demo company areas,
 * both kept in local storage and read with rules that turn anything unreadable into the defaults.
 * Everything here is pure; the component reads and writes the storage.
 */
import { TRANSPORT_MODES, type TransportMode } from '../../domain/enums';
import { FORWARDING_SCOPES, type ForwardingScope } from '../../domain/forwarding';
import type { CompanyAreas } from '../../account/member-profile';

export const SHOWCASE_STORAGE_KEY = 'lornav-showcase-v1';
export const COMPANY_AREAS_STORAGE_KEY = 'lornav-demo-company-areas';

/** A stored text longer than this is not read at all, nor is one written. */
export const MAX_STORED_TEXT = 300_000;
export const MAX_MESSAGES = 100;
export const MAX_MESSAGE_LENGTH = 2_000;
/** Longest offered amount kept as typed; no valid amount comes near it. */
export const MAX_AMOUNT_TEXT = 32;
export const LAST_STAGE = 5;
export const PAYMENT_OPTIONS = 4;
export const MAX_STARS = 5;

/** Offers are whole-job prices from 1 to 1,000,000, in minor units here. */
const MIN_OFFER_MINOR = 100;
const MAX_OFFER_MINOR = 100_000_000;
const AMOUNT_TEXT = /^(\d{1,7})(?:\.(\d{1,2}))?$/;

export interface ShowcaseState {
  /** The road listing the scenario is about. */
  id: string;
  /** 0 open for offers, 1 offer submitted, 2 booking accepted, 3 assigned, 4 in transit, 5 delivered. */
  stage: number;
  /** The offered whole-job price as typed. */
  amount: string;
  /** The visitor's chat messages, oldest first. */
  messages: string[];
  /** The rating, 0 for none. */
  stars: number;
  /** Index of the chosen payment option. */
  terms: number;
}

export const DEFAULT_SHOWCASE_STATE: Readonly<ShowcaseState> = Object.freeze({
  id: 'demo-listing-0',
  stage: 0,
  amount: '80',
  messages: Object.freeze([]) as unknown as string[],
  stars: 0,
  terms: 0,
});

function freshDefault(): ShowcaseState {
  return { ...DEFAULT_SHOWCASE_STATE, messages: [] };
}

function isWhole(value: unknown, max: number): value is number {
  return Number.isInteger(value) && (value as number) >= 0 && (value as number) <= max;
}

function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function parseStored(text: string | null): unknown {
  if (text === null || text.length > MAX_STORED_TEXT) return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return undefined;
  }
}

/**
 * The offered amount in minor units, or null when the text is no price from 1 to 1,000,000 with
 * at most two decimals (blanks around it allowed).
 */
export function offerAmountMinor(text: string): number | null {
  const match = AMOUNT_TEXT.exec(text.trim());
  if (!match) return null;
  const minor = Number(match[1]) * 100 + Number((match[2] ?? '').padEnd(2, '0'));
  return minor >= MIN_OFFER_MINOR && minor <= MAX_OFFER_MINOR ? minor : null;
}

/** Minor units as the amount text a visitor would type: "145", or "145.5" → "145.50". */
export function amountText(minor: number): string {
  const whole = Math.trunc(minor / 100);
  const cents = minor % 100;
  return cents === 0 ? String(whole) : `${whole}.${String(cents).padStart(2, '0')}`;
}

/** The three offers the shipper receives: the visitor's, then 25 and 40 higher. */
export function receivedOffers(amount: string): [string, string, string] | null {
  const minor = offerAmountMinor(amount);
  if (minor === null) return null;
  return [amountText(minor), amountText(minor + 2_500), amountText(minor + 4_000)];
}

/**
 * The saved scenario. A stored text that is too long or no JSON, or whose `id`, `stage`,
 * `amount` or `messages` break their rules (a message longer than 2,000 characters included),
 * gives the default. `terms` and `stars` out of range read as 0, an amount that is no valid
 * offer as the default amount, and an id that is none of `roadIds` as the first of them.
 */
export function readShowcaseState(text: string | null, roadIds: readonly string[]): ShowcaseState {
  const value = parseStored(text);
  if (!isPlainObject(value)) return freshDefault();
  const { id, stage, amount, messages, terms, stars } = value;
  if (
    typeof id !== 'string' ||
    !isWhole(stage, LAST_STAGE) ||
    typeof amount !== 'string' ||
    !Array.isArray(messages) ||
    messages.length > MAX_MESSAGES ||
    !messages.every(
      (message) => typeof message === 'string' && message.length <= MAX_MESSAGE_LENGTH,
    )
  ) {
    return freshDefault();
  }
  return {
    id: roadIds.includes(id) ? id : (roadIds[0] ?? DEFAULT_SHOWCASE_STATE.id),
    stage,
    amount: offerAmountMinor(amount) === null ? DEFAULT_SHOWCASE_STATE.amount : amount,
    messages: [...(messages as string[])],
    stars: isWhole(stars, MAX_STARS) ? stars : 0,
    terms: isWhole(terms, PAYMENT_OPTIONS - 1) ? terms : 0,
  };
}

/**
 * The scenario as it is written, and its text. When the text would be longer than the reading
 * accepts (messages of quotes or control characters grow when written), the oldest messages are
 * dropped until it fits, as the 101st message drops the first; the caller keeps that scenario.
 */
export function fitShowcaseState(state: ShowcaseState): { state: ShowcaseState; text: string } {
  let fitted: ShowcaseState = {
    id: state.id,
    stage: state.stage,
    amount: state.amount,
    messages: state.messages.slice(-MAX_MESSAGES),
    stars: state.stars,
    terms: state.terms,
  };
  let text = JSON.stringify(fitted);
  while (text.length > MAX_STORED_TEXT && fitted.messages.length > 0) {
    const extra = text.length - MAX_STORED_TEXT;
    // Drop at least as many messages as the excess could hold, then measure again.
    let drop = 0;
    let freed = 0;
    while (drop < fitted.messages.length && freed < extra) {
      freed += JSON.stringify(fitted.messages[drop]).length + 1;
      drop += 1;
    }
    fitted = { ...fitted, messages: fitted.messages.slice(drop) };
    text = JSON.stringify(fitted);
  }
  return { state: fitted, text };
}

/** The messages with `draft` added (trimmed), keeping the last 100; blanks add nothing. */
export function withMessage(messages: readonly string[], draft: string): string[] | null {
  const message = draft.trim();
  if (message === '' || message.length > MAX_MESSAGE_LENGTH) return null;
  return [...messages, message].slice(-MAX_MESSAGES);
}

/**
 * The scenario after the step that leaves `from`, or null when the scenario is not at `from`:
 * it moves forward one stage at a time, and an offer needs a valid amount to be sent or accepted.
 */
export function advanced(state: ShowcaseState, from: number): ShowcaseState | null {
  if (state.stage !== from || from >= LAST_STAGE) return null;
  if (from <= 1 && offerAmountMinor(state.amount) === null) return null;
  return { ...state, stage: from + 1 };
}

/** A new scenario for a road listing: its asking price as the amount, else 80. */
export function scenarioFor(
  id: string,
  askingPrice: { amountMinor: number } | null | undefined,
): ShowcaseState {
  const minor = askingPrice?.amountMinor;
  const amount =
    typeof minor === 'number' && Number.isSafeInteger(minor) && minor > 0
      ? amountText(minor)
      : DEFAULT_SHOWCASE_STATE.amount;
  return { id, stage: 0, amount, messages: [], stars: 0, terms: 0 };
}

/**
 * The demo company areas: only known modes and scopes, each once; two empty lists when the entry
 * is missing, unreadable or lacks either list.
 */
export function readCompanyAreas(text: string | null): CompanyAreas {
  const value = parseStored(text);
  if (!isPlainObject(value) || !Array.isArray(value.modes) || !Array.isArray(value.scopes)) {
    return { modes: [], scopes: [] };
  }
  const modes = value.modes as unknown[];
  const scopes = value.scopes as unknown[];
  return {
    modes: TRANSPORT_MODES.filter((mode: TransportMode) => modes.includes(mode)),
    scopes: FORWARDING_SCOPES.filter((scope: ForwardingScope) => scopes.includes(scope)),
  };
}
