/**
 * The standing-service demo's state: one standing offer on a simulated clock and the private
 * jobs its enquiries became, kept whole in local storage, and the changes the page makes to it.
 * Every change returns a new state; a change the rules refuse throws a `DomainError`.
 */
import {
  DomainError,
  TRANSPORT_MODES,
  parsePriceText,
  validatePrice,
  type TransportMode,
} from '../../domain';
import type { ServiceBasis, ServicePricing } from '../../exchange/published/types';
import {
  SERVICE_BASES,
  SERVICE_PRICINGS,
  SERVICE_VALIDITY_MS,
  isServiceActive,
  serviceExpiry,
} from '../../exchange/standing/service';

export const STANDING_DEMO_KEY = 'lornav-standing-demo-v1';

/** Longest stored state, in characters of its JSON text. */
export const MAX_STANDING_TEXT = 100_000;
export const MAX_JOBS = 20;
export const MAX_JOB_MESSAGES = 20;
export const MAX_DESCRIPTION = 3_000;
/** What "skip 31 days" moves the demo clock by. */
export const DAY_SKIP_MS = 2_678_400_000;
/** Latest instant a date can hold (ECMAScript's time value range). */
const LAST_TIME_VALUE = 8.64e15;
/**
 * Latest demo clock: a renewal at this moment still has an expiry a date can hold. A clock past
 * it would make every renewal throw.
 */
export const LATEST_DEMO_CLOCK = LAST_TIME_VALUE - SERVICE_VALIDITY_MS;

export const DEMO_CUSTOMERS = ['Demo A', 'Demo B'] as const;
export type DemoCustomer = (typeof DEMO_CUSTOMERS)[number];
export const JOB_STAGES = ['waiting', 'agreed', 'closed'] as const;
export type JobStage = (typeof JOB_STAGES)[number];

export interface DemoPrice {
  amountMinor: number;
  currency: string;
}

export interface StandingOffer {
  standing: true;
  mode: TransportMode;
  price: DemoPrice | null;
  service_basis: ServiceBasis;
  service_pricing: ServicePricing;
  service_confirmed_at: string;
  service_expires_at: string;
  service_paused: boolean;
}

export interface DemoJob {
  id: string;
  customer: DemoCustomer;
  description: string;
  stage: JobStage;
  /** The agreed price in minor units of EUR; none while waiting. */
  amount: number | null;
  messages: string[];
  /** The offer's price when the enquiry was sent. */
  tariff: DemoPrice | null;
}

export interface StandingDemoState {
  /** The demo clock, epoch milliseconds. */
  now: number;
  offer: StandingOffer;
  jobs: DemoJob[];
}

/** The starting state: an air offer from 1.80 EUR per kg, confirmed now, valid for 30 days. */
export function defaultStandingDemo(now: number = Date.now()): StandingDemoState {
  return {
    now,
    offer: {
      standing: true,
      mode: 'air',
      price: { amountMinor: 180, currency: 'EUR' },
      service_basis: 'kg',
      service_pricing: 'from',
      service_confirmed_at: new Date(now).toISOString(),
      service_expires_at: serviceExpiry(now),
      service_paused: false,
    },
    jobs: [],
  };
}

function refuse(): never {
  throw new DomainError('invalid_market');
}

function record(value: unknown): Record<string, unknown> {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) refuse();
  return value as Record<string, unknown>;
}

function oneOf<T extends string>(value: unknown, choices: readonly T[]): T {
  if (!(choices as readonly unknown[]).includes(value)) throw new DomainError('invalid_choice');
  return value as T;
}

/** A demo clock that every change of the demo can still turn into dates. */
function clock(value: unknown): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value)) refuse();
  if (value < 0 || value > LATEST_DEMO_CLOCK) refuse();
  return value;
}

/** An ISO instant with its zone, as the demo writes them. */
function instant(value: unknown): string {
  if (
    typeof value !== 'string' ||
    !/^\d{4}-\d\d-\d\dT.*(?:Z|[+-]\d\d:\d\d)$/.test(value) ||
    Number.isNaN(Date.parse(value))
  ) {
    refuse();
  }
  return value;
}

/** A price by the listing rules, kept as its amount and currency. */
function price(value: unknown): DemoPrice | null {
  if (value === null || value === undefined) return null;
  const checked = validatePrice(record(value));
  return { amountMinor: checked.amountMinor, currency: checked.currency };
}

function checkOffer(value: unknown): StandingOffer {
  const offer = record(value);
  if (offer.standing !== true) refuse();
  const pricing = oneOf(offer.service_pricing, SERVICE_PRICINGS);
  const checkedPrice = price(offer.price);
  // The tariff form saves no price for a price on request, and one for the other kinds.
  if ((pricing === 'on_request') !== (checkedPrice === null)) refuse();
  if (typeof offer.service_paused !== 'boolean') refuse();
  return {
    standing: true,
    mode: oneOf(offer.mode, TRANSPORT_MODES),
    price: checkedPrice,
    service_basis: oneOf(offer.service_basis, SERVICE_BASES),
    service_pricing: pricing,
    service_confirmed_at: instant(offer.service_confirmed_at),
    service_expires_at: instant(offer.service_expires_at),
    service_paused: offer.service_paused,
  };
}

const JOB_ID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

function checkJob(value: unknown): DemoJob {
  const job = record(value);
  if (typeof job.id !== 'string' || !JOB_ID.test(job.id)) refuse();
  const description = job.description;
  if (
    typeof description !== 'string' ||
    description.trim() === '' ||
    description.length > MAX_DESCRIPTION
  ) {
    refuse();
  }
  const stage = oneOf(job.stage, JOB_STAGES);
  const amount = job.amount === undefined ? null : job.amount;
  // Waiting jobs have no price yet; agreed and closed ones have the one agreed.
  if (
    stage === 'waiting' ? amount !== null : price({ amountMinor: amount, currency: 'EUR' }) === null
  ) {
    refuse();
  }
  const messages = job.messages;
  if (
    !Array.isArray(messages) ||
    messages.length > MAX_JOB_MESSAGES ||
    messages.some((message: unknown) => typeof message !== 'string')
  ) {
    refuse();
  }
  return {
    id: job.id,
    customer: oneOf(job.customer, DEMO_CUSTOMERS),
    description,
    stage,
    amount: amount as number | null,
    messages: messages as string[],
    tariff: price(job.tariff),
  };
}

/** Checks a parsed state whole and returns it normalised; the first broken rule throws. */
export function checkStandingDemo(value: unknown): StandingDemoState {
  const stored = record(value);
  const now = clock(stored.now);
  const offer = checkOffer(stored.offer);
  if (!Array.isArray(stored.jobs) || stored.jobs.length > MAX_JOBS) refuse();
  const jobs = stored.jobs.map(checkJob);
  if (new Set(jobs.map((job) => job.id)).size !== jobs.length) refuse();
  return { now, offer, jobs };
}

/**
 * The stored state when its text (at most 100,000 characters) parses and passes every check;
 * else the starting state at the current time.
 */
export function readStandingDemo(text: string | null): StandingDemoState {
  if (text === null || text.length > MAX_STANDING_TEXT) return defaultStandingDemo();
  try {
    return checkStandingDemo(JSON.parse(text));
  } catch {
    return defaultStandingDemo();
  }
}

/** Whether the offer takes enquiries at the demo clock. */
export function offerActive(state: StandingDemoState): boolean {
  return isServiceActive(state.offer, state.now);
}

/** A paused offer whose expiry is not after the demo clock is renewed, not resumed. */
export function canTogglePause(state: StandingDemoState): boolean {
  const { offer } = state;
  if (!offer.service_paused) return true;
  return Date.parse(offer.service_expires_at) > state.now;
}

/** Valid for 30 days from the demo clock, confirmed now, not paused. */
export function renewOffer(state: StandingDemoState): StandingDemoState {
  return {
    ...state,
    offer: {
      ...state.offer,
      service_expires_at: serviceExpiry(state.now),
      service_confirmed_at: new Date(state.now).toISOString(),
      service_paused: false,
    },
  };
}

export function togglePause(state: StandingDemoState): StandingDemoState {
  if (!canTogglePause(state)) refuse();
  return { ...state, offer: { ...state.offer, service_paused: !state.offer.service_paused } };
}

/** Moves the demo clock 31 days on; refused where a renewal then could not be dated. */
export function skipDays(state: StandingDemoState): StandingDemoState {
  const now = state.now + DAY_SKIP_MS;
  if (now > LATEST_DEMO_CLOCK) refuse();
  return { ...state, now };
}

export interface TariffInput {
  mode: unknown;
  basis: unknown;
  pricing: unknown;
  /** The typed price in EUR. */
  price: string;
}

/** The offer with a new mode and tariff: no price on request, else the typed price in EUR. */
export function changeTariff(state: StandingDemoState, input: TariffInput): StandingDemoState {
  const pricing = oneOf(input.pricing, SERVICE_PRICINGS);
  const newPrice =
    pricing === 'on_request'
      ? null
      : { amountMinor: parsePriceText(input.price, 'EUR'), currency: 'EUR' };
  return {
    ...state,
    offer: {
      ...state.offer,
      mode: oneOf(input.mode, TRANSPORT_MODES),
      service_basis: oneOf(input.basis, SERVICE_BASES),
      service_pricing: pricing,
      price: newPrice,
    },
  };
}

/**
 * A new waiting job from an enquiry, remembering the offer's current price; refused while the
 * offer is not active, at 20 jobs, or for a blank or over-long description.
 */
export function addEnquiry(
  state: StandingDemoState,
  customer: unknown,
  description: string,
  id: string,
): StandingDemoState {
  if (!offerActive(state) || state.jobs.length >= MAX_JOBS) refuse();
  if (description.trim() === '' || description.length > MAX_DESCRIPTION) refuse();
  const job: DemoJob = {
    id,
    customer: oneOf(customer, DEMO_CUSTOMERS),
    description,
    stage: 'waiting',
    amount: null,
    messages: [],
    tariff: state.offer.price ? { ...state.offer.price } : null,
  };
  return { ...state, jobs: [...state.jobs, job] };
}

function changeJob(
  state: StandingDemoState,
  id: string,
  from: JobStage,
  change: (job: DemoJob) => DemoJob,
): StandingDemoState {
  if (!state.jobs.some((job) => job.id === id && job.stage === from)) refuse();
  return {
    ...state,
    jobs: state.jobs.map((job) => (job.id === id ? change(job) : job)),
  };
}

/** A waiting job agreed at the typed price in EUR. */
export function acceptJob(state: StandingDemoState, id: string, typed: string): StandingDemoState {
  const amount = parsePriceText(typed, 'EUR');
  return changeJob(state, id, 'waiting', (job) => ({ ...job, stage: 'agreed', amount }));
}

export function completeJob(state: StandingDemoState, id: string): StandingDemoState {
  return changeJob(state, id, 'agreed', (job) => ({ ...job, stage: 'closed' }));
}
