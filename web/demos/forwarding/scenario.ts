/**
 * The forwarding demo's scenario: the buyer's request, the agent's quote and the way through
 * review and fulfilment, kept whole in local storage. A stored scenario is taken only when every
 * part of it still passes the rules it was saved under; otherwise the air scenario starts.
 */
import {
  DomainError,
  checkQuoteAgainstRequest,
  parsePriceText,
  validateForwardingQuote,
  validateForwardingRequest,
  type ForwardingQuote,
  type ForwardingRequest,
} from '../../domain';

export const FORWARDING_DEMO_KEY = 'lornav-forwarding-demo-v1';

export const DEMO_MODES = ['air', 'sea', 'rail', 'multimodal'] as const;
export type DemoMode = (typeof DEMO_MODES)[number];

/** Longest stored scenario, in characters of its JSON text. */
export const MAX_SCENARIO_TEXT = 150_000;
export const MAX_MESSAGES = 50;
export const MAX_MESSAGE_LENGTH = 1_500;
export const MAX_REFERENCE_LENGTH = 200;
/** Milestones of the fulfilment: the step runs from 0 to this. */
export const LAST_STEP = 6;
export const MAX_QUANTITY = 1_000_000;
export const MIN_QUANTITY = 0.001;

export type PaymentMethod = 'bank' | 'cash';

export interface ForwardingDemoState {
  mode: DemoMode;
  request: ForwardingRequest;
  kg: number;
  volume: number;
  quote: ForwardingQuote | null;
  amount: string;
  currency: string;
  days: number;
  method: PaymentMethod;
  /** 0 request, 1 quote, 2 review, 3 fulfilment. */
  stage: number;
  step: number;
  reference: string;
  messages: string[];
  stars: number;
}

interface Start {
  kg: number;
  volume: number;
  amount: string;
  reference: string;
  request: Record<string, unknown>;
}

const STARTS: Readonly<Record<DemoMode, Start>> = {
  air: {
    kg: 200,
    volume: 1.92,
    amount: '1250',
    reference: 'DEMO-AWB-123',
    request: {
      incoterm: 'CIP',
      namedPlace: 'JFK cargo terminal',
      scope: 'terminal_terminal',
      originCode: 'FRA',
      destinationCode: 'JFK',
      shipment: 'general',
      pieces: 2,
      packages: [{ count: 2, lengthCm: 120, widthCm: 80, heightCm: 100 }],
      documents: ['invoice', 'packing_list', 'awb'],
    },
  },
  sea: {
    kg: 12_000,
    volume: 60,
    amount: '2800',
    reference: 'DEMO-BL-456',
    request: {
      incoterm: 'FOB',
      namedPlace: 'Shanghai port',
      scope: 'terminal_terminal',
      originCode: 'CNSHA',
      destinationCode: 'DEHAM',
      shipment: 'fcl',
      containerType: '40HC',
      containerCount: 1,
      containerOwner: 'carrier',
      documents: ['invoice', 'packing_list', 'bl', 'vgm'],
    },
  },
  rail: {
    kg: 12_000,
    volume: 60,
    amount: '1600',
    reference: 'DEMO-RAIL-MULTI-789',
    request: {
      incoterm: 'DAP',
      namedPlace: 'Beograd terminal',
      scope: 'terminal_terminal',
      originCode: 'DEHAM',
      destinationCode: 'RSBEG',
      railService: 'wagon',
      wagonType: 'covered',
      wagonCount: 2,
      loadingUnit: 'pallet_unit',
      railAccess: 'freight_terminal',
      documents: ['invoice', 'packing_list', 'cim'],
      routeNotes:
        'Hamburg terminal → Beograd terminal; agent confirms wagon and route availability.',
    },
  },
  multimodal: {
    kg: 12_000,
    volume: 60,
    amount: '2400',
    reference: 'DEMO-RAIL-MULTI-789',
    request: {
      incoterm: 'DAP',
      namedPlace: 'Beograd',
      scope: 'door_door',
      modeChoice: 'agent_proposal',
      priority: 'lowest_total',
      loadingUnit: 'container_unit',
      shipment: 'fcl',
      containerType: '40HC',
      containerCount: 1,
      originCode: 'CNSHA',
      destinationCode: 'RSBEG',
      documents: ['invoice', 'packing_list'],
      routeNotes:
        'Shanghai → Beograd; road / rail / sea / air or a combination. Compare the same door-to-door scope, all terminal handling and delivery charges.',
    },
  },
};

/** The starting scenario of a mode: the request as the rules normalise it, at stage 0. */
export function forwardingScenario(mode: DemoMode): ForwardingDemoState {
  const start = STARTS[mode];
  return {
    mode,
    request: validateForwardingRequest(start.request, mode, 'cargo', start.kg, start.volume),
    kg: start.kg,
    volume: start.volume,
    quote: null,
    amount: start.amount,
    currency: 'EUR',
    days: 30,
    method: 'bank',
    stage: 0,
    step: 0,
    reference: start.reference,
    messages: [],
    stars: 0,
  };
}

function whole(value: unknown, min: number, max: number): number {
  if (typeof value !== 'number' || !Number.isSafeInteger(value) || value < min || value > max) {
    throw new DomainError('invalid_number');
  }
  return value;
}

function quantity(value: unknown, min: number): number {
  if (typeof value !== 'number' || !Number.isFinite(value) || value < min || value > MAX_QUANTITY) {
    throw new DomainError('invalid_number');
  }
  return value;
}

function isMode(value: unknown): value is DemoMode {
  return (DEMO_MODES as readonly unknown[]).includes(value);
}

/** A currency as the demo keeps it: three capital letters of a currency the formatter knows. */
export function requireCurrencyCode(value: unknown): string {
  if (typeof value !== 'string' || !/^[A-Z]{3}$/.test(value)) {
    throw new DomainError('invalid_price');
  }
  return value;
}

function textList(value: unknown, max: number, maxLength: number): string[] {
  if (!Array.isArray(value) || value.length > max) throw new DomainError('invalid_market');
  return value.map((entry: unknown) => {
    if (typeof entry !== 'string' || entry.length > maxLength) {
      throw new DomainError('invalid_market');
    }
    return entry;
  });
}

/**
 * Checks a parsed scenario whole and returns it normalised; the first broken rule throws. The
 * request and the quote are validated again with the scenario's mode, weight, volume and amount,
 * and from the review on a quote that passes the check against the request is required (a quote
 * still marked indicative never reaches fulfilment).
 */
export function checkForwardingDemo(value: unknown): ForwardingDemoState {
  if (typeof value !== 'object' || value === null || Array.isArray(value)) {
    throw new DomainError('invalid_market');
  }
  const stored = value as Record<string, unknown>;
  const mode = stored.mode;
  if (!isMode(mode)) throw new DomainError('invalid_choice');
  const stage = whole(stored.stage, 0, 3);
  const step = whole(stored.step, 0, LAST_STEP);
  const messages = textList(stored.messages, MAX_MESSAGES, MAX_MESSAGE_LENGTH);
  const method = stored.method;
  if (method !== 'bank' && method !== 'cash') throw new DomainError('invalid_choice');
  const days = whole(stored.days, 0, 365);
  const reference = stored.reference;
  if (typeof reference !== 'string' || reference.length > MAX_REFERENCE_LENGTH) {
    throw new DomainError('invalid_market');
  }
  const stars = whole(stored.stars, 0, 5);
  const currency = requireCurrencyCode(stored.currency);
  const amount = stored.amount;
  if (typeof amount !== 'string') throw new DomainError('invalid_price');
  const amountMinor = parsePriceText(amount, currency);
  const kg = quantity(stored.kg, MIN_QUANTITY);
  // An empty volume was saved as 0.
  const volume = stored.volume === 0 ? 0 : quantity(stored.volume, MIN_QUANTITY);
  const request = validateForwardingRequest(stored.request, mode, 'cargo', kg, volume);
  const quote =
    stored.quote === null || stored.quote === undefined
      ? null
      : validateForwardingQuote(stored.quote, mode, amountMinor);
  if (quote) checkQuoteAgainstRequest(request, quote, mode);
  if (stage >= 2 && !quote) throw new DomainError('invalid_market');
  if (stage === 3 && quote?.priceStatus === 'indicative') throw new DomainError('invalid_market');
  return {
    mode,
    request,
    kg,
    volume,
    quote,
    amount,
    currency,
    days,
    method,
    stage,
    step,
    reference,
    messages,
    stars,
  };
}

/**
 * The stored scenario when its text (at most 150,000 characters) parses and passes every check;
 * else the air scenario.
 */
export function readForwardingDemo(text: string | null): ForwardingDemoState {
  if (text === null || text.length > MAX_SCENARIO_TEXT) return forwardingScenario('air');
  try {
    return checkForwardingDemo(JSON.parse(text));
  } catch {
    return forwardingScenario('air');
  }
}

/** Whether the agreed scope has been carried out to its last milestone. */
export function forwardingComplete(state: Pick<ForwardingDemoState, 'stage' | 'step'>): boolean {
  return state.stage === 3 && state.step === LAST_STEP;
}
