import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import { validateForwardingQuote, type ForwardingQuote } from '../../domain';
import { HEAVY_TEST_TIMEOUT_MS } from '../../domain/test-support';
import ForwardingDemo from './ForwardingDemo';
import {
  DEMO_MODES,
  FORWARDING_DEMO_KEY,
  forwardingScenario,
  readForwardingDemo,
  type ForwardingDemoState,
} from './scenario';

// Every step renders the exchange's whole request or quote section again.
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

/** A sea scenario at review with a firm quote for the agreed 2800 EUR. */
function seaAtReview(): ForwardingDemoState {
  const quote: ForwardingQuote = validateForwardingQuote(
    {
      incoterm: 'FOB',
      namedPlace: 'Shanghai port',
      scope: 'terminal_terminal',
      originCode: 'CNSHA',
      destinationCode: 'DEHAM',
      priceStatus: 'fixed',
      actualMode: 'sea',
      charges: [{ kind: 'main', status: 'included', amountMinor: 250_000 }],
    },
    'sea',
    280_000,
  );
  return { ...forwardingScenario('sea'), quote, stage: 2, messages: ['Hello'], stars: 0 };
}

function stored(): ForwardingDemoState {
  return JSON.parse(localStorage.getItem(FORWARDING_DEMO_KEY) ?? 'null') as ForwardingDemoState;
}

function store(state: unknown) {
  localStorage.setItem(FORWARDING_DEMO_KEY, JSON.stringify(state));
}

function named(name: string): HTMLInputElement {
  const control = document.querySelector<HTMLInputElement>(`[name="${name}"]`);
  if (!control) throw new Error(`no control ${name}`);
  return control;
}

function set(name: string, value: string) {
  fireEvent.change(named(name), { target: { value } });
}

/** Submits the form of the button with this name, as pressing it would. */
function submit(button: string) {
  const form = screen.getByRole('button', { name: button }).closest('form');
  if (!form) throw new Error(`${button} is in no form`);
  fireEvent.submit(form);
}

const ERROR =
  'Check required data: named Incoterm place, terminal codes, weight/pieces or container type and count.';

describe('reading the stored forwarding scenario', () => {
  const air = forwardingScenario('air');

  it('takes a scenario that holds, quote and chat included', () => {
    const state = seaAtReview();
    expect(readForwardingDemo(JSON.stringify(state))).toEqual(state);
  });

  const padded = (length: number) => {
    const text = JSON.stringify(seaAtReview());
    return text + ' '.repeat(length - text.length);
  };

  it.each<[string, string | null]>([
    ['nothing stored', null],
    ['a text that is no JSON', '{"mode":'],
    ['150,001 characters (valid JSON up to its padding)', padded(150_001)],
    ['a list', '[]'],
  ])('starts the air scenario for %s', (_case, text) => {
    expect(readForwardingDemo(text)).toEqual(air);
  });

  it('takes a scenario padded to exactly 150,000 characters', () => {
    expect(readForwardingDemo(padded(150_000))).toEqual(seaAtReview());
  });

  const indicative = { ...seaAtReview().quote, priceStatus: 'indicative' };
  const agentProposal = forwardingScenario('multimodal');
  it.each<[string, Record<string, unknown>]>([
    ['step 7', { step: 7 }],
    ['stage 4', { stage: 4 }],
    ['a stage that is no whole number', { stage: 1.5 }],
    ['the mode road', { mode: 'road' }],
    ['51 messages', { messages: Array.from({ length: 51 }, (_, n) => `m${n}`) }],
    ['a message that is no text', { messages: [7] }],
    ['a payment method of cheque', { method: 'cheque' }],
    ['366 payment days', { days: 366 }],
    ['a reference of 201 characters', { reference: 'R'.repeat(201) }],
    ['six stars', { stars: 6 }],
    ['a currency in lower case', { currency: 'eur' }],
    ['a currency of four letters', { currency: 'EURO' }],
    ['an unknown currency', { currency: 'ZZZ' }],
    ['an amount of 0', { amount: '0' }],
    ['an amount of thousands with a comma', { amount: '2,800.5' }],
    ['a weight of 0', { kg: 0 }],
    ['a weight as text', { kg: '12000' }],
    ['a negative volume', { volume: -1 }],
    [
      'a request the sea rules refuse',
      { request: { ...seaAtReview().request, shipment: 'express' } },
    ],
    ['a request with an unknown key', { request: { ...seaAtReview().request, extra: '' } }],
    ['stage 2 without a quote', { quote: null }],
    ['stage 3 without a quote', { quote: null, stage: 3 }],
    ['a quote by road on a sea request', { quote: { ...seaAtReview().quote, actualMode: 'road' } }],
    ['included charges over the amount', { amount: '2400' }],
    ['an indicative quote in fulfilment', { quote: indicative, stage: 3 }],
    [
      'an agent proposal whose quote names no route plan',
      {
        ...agentProposal,
        stage: 2,
        quote: validateForwardingQuote({ actualMode: 'sea', routePlan: ' ' }, 'multimodal'),
      },
    ],
  ])('starts the air scenario for %s', (_case, change) => {
    expect(readForwardingDemo(JSON.stringify({ ...seaAtReview(), ...change }))).toEqual(air);
  });

  it('keeps an indicative quote at review, where it can only be edited', () => {
    const state = { ...seaAtReview(), quote: indicative as ForwardingQuote };
    expect(readForwardingDemo(JSON.stringify(state))).toEqual(state);
  });
});

describe('the forwarding demo', () => {
  it.each(DEMO_MODES)(
    'reads the %s request back from its own form unchanged and moves on to the quote',
    (mode) => {
      store(forwardingScenario(mode));
      render(<ForwardingDemo />);
      submit('Nastavi na ponudu');
      const start = forwardingScenario(mode);
      // The form fills the two fields the scenarios leave blank with its own defaults.
      const request = { ...start.request, valueCurrency: 'EUR', volumeDivisor: 6000 };
      expect(stored()).toEqual({ ...start, request, stage: 1 });
      expect(screen.getByRole('heading', { name: '2. Agent: privatna ponuda' })).toBeVisible();
    },
  );

  it('refuses a request it cannot accept, keeping what was typed and saving nothing', () => {
    localStorage.setItem('lornav-language', 'en');
    render(<ForwardingDemo />);
    set('fr_originCode', 'FRANKFURT');
    submit('Continue to quote');
    expect(screen.getByRole('alert')).toHaveTextContent(ERROR);
    expect(named('fr_originCode').value).toBe('FRANKFURT');
    expect(localStorage.getItem(FORWARDING_DEMO_KEY)).toBeNull();

    set('kg', '');
    set('fr_originCode', 'FRA');
    submit('Continue to quote');
    expect(screen.getByRole('alert')).toBeVisible();
    expect(localStorage.getItem(FORWARDING_DEMO_KEY)).toBeNull();
  });

  it('stores a currency typed in lower case in capitals; an indicative quote can only go back to edit', () => {
    localStorage.setItem('lornav-language', 'en');
    store({ ...forwardingScenario('air'), stage: 1 });
    render(<ForwardingDemo />);
    set('currency', 'eur');
    set('total', '1250,5');
    set('fq_priceStatus', 'indicative');
    submit('Show quote to buyer');
    expect(stored()).toMatchObject({ stage: 2, currency: 'EUR', amount: '1250,5' });
    expect(stored().quote?.priceStatus).toBe('indicative');
    expect(screen.getByText('1250.5 EUR')).toBeVisible();
    expect(screen.getByText('Bank · 30 days')).toBeVisible();
    expect(
      screen.getByText('An estimate cannot be accepted. Request a revised firm quote.'),
    ).toBeVisible();
    expect(screen.getByRole('button', { name: 'Accept demo quote' })).toBeDisabled();

    fireEvent.click(screen.getByRole('button', { name: 'Edit quote' }));
    expect(stored().stage).toBe(1);
    expect(named('fq_priceStatus').value).toBe('indicative');
    set('fq_priceStatus', 'fixed');
    submit('Show quote to buyer');
    fireEvent.click(screen.getByRole('button', { name: 'Accept demo quote' }));
    expect(stored()).toMatchObject({ stage: 3, step: 0 });
    expect(screen.getByText('Agreement accepted')).toBeVisible();
  });

  it.each<[string, ForwardingDemoState, Record<string, string>]>([
    ['a currency of digits', { ...forwardingScenario('air'), stage: 1 }, { currency: '123' }],
    [
      'a total of twelve and a half thousandths',
      { ...forwardingScenario('air'), stage: 1 },
      { total: '12.345' },
    ],
    ['366 payment days', { ...forwardingScenario('air'), stage: 1 }, { days: '366' }],
    ['a sea quote by road', { ...forwardingScenario('sea'), stage: 1 }, { fq_actualMode: 'road' }],
    [
      'an agent proposal without a route plan',
      { ...forwardingScenario('multimodal'), stage: 1 },
      { fq_actualMode: 'sea' },
    ],
    [
      'an agent proposal that leaves the mode open',
      { ...forwardingScenario('multimodal'), stage: 1 },
      { fq_routePlan: 'Sea to Koper, rail to Beograd' },
    ],
  ])('refuses a quote with %s and keeps the form', (_case, state, typed) => {
    localStorage.setItem('lornav-language', 'en');
    store(state);
    render(<ForwardingDemo />);
    for (const [name, value] of Object.entries(typed)) set(name, value);
    submit('Show quote to buyer');
    expect(screen.getByRole('alert')).toHaveTextContent(ERROR);
    expect(stored()).toEqual(state);
    for (const [name, value] of Object.entries(typed)) expect(named(name).value).toBe(value);
  });

  it('accepts the agent proposal once the quote names its mode and route plan', () => {
    localStorage.setItem('lornav-language', 'en');
    store({ ...forwardingScenario('multimodal'), stage: 1 });
    render(<ForwardingDemo />);
    set('fq_actualMode', 'sea');
    set('fq_routePlan', 'Sea to Koper, rail to Beograd');
    submit('Show quote to buyer');
    expect(stored()).toMatchObject({ stage: 2, amount: '2400' });
    expect(stored().quote).toMatchObject({
      actualMode: 'sea',
      routePlan: 'Sea to Koper, rail to Beograd',
    });
  });

  it('confirms the milestones to delivery, then closes the chat and takes a rating', () => {
    localStorage.setItem('lornav-language', 'en');
    store({ ...seaAtReview(), stage: 3, step: 4 });
    render(<ForwardingDemo />);
    set('reference', '  ');
    submit('Confirm next demo milestone: Shipment arrived');
    expect(screen.getByRole('alert')).toBeVisible();
    expect(stored().step).toBe(4);

    set('reference', 'BL-1');
    expect(screen.queryByRole('alert')).toBeNull();
    submit('Confirm next demo milestone: Shipment arrived');
    submit('Confirm next demo milestone: Agreed delivery completed');
    expect(stored()).toMatchObject({ step: 6, reference: 'BL-1' });
    expect(screen.getByText('Agreed delivery completed')).toBeVisible();
    expect(screen.queryByRole('button', { name: 'Add demo message' })).toBeNull();
    expect(
      screen.getAllByText(
        'Agreed scope completed. Chat is read-only; start the next job on the exchange.',
      ),
    ).toHaveLength(2);
    fireEvent.change(screen.getByRole('combobox', { name: 'Agent rating' }), {
      target: { value: '4' },
    });
    expect(stored().stars).toBe(4);
  });

  it('adds trimmed messages as plain text up to 50 and no more', () => {
    localStorage.setItem('lornav-language', 'en');
    const earlier = Array.from({ length: 48 }, (_, n) => `m${n}`);
    store({ ...forwardingScenario('rail'), messages: earlier });
    render(<ForwardingDemo />);
    const chat = screen.getByRole('region', { name: 'Private demo conversation: buyer ↔ agent' });
    expect(within(chat).getByText('Demo: DEHAM → RSBEG')).toBeVisible();

    for (const message of [
      '   ',
      '  <img src=x onerror="alert(1)">  ',
      'fiftieth',
      'fifty-first',
    ]) {
      set('message', message);
      submit('Add demo message');
    }
    expect(stored().messages).toEqual([...earlier, '<img src=x onerror="alert(1)">', 'fiftieth']);
    expect(within(chat).getByText('<img src=x onerror="alert(1)">')).toBeVisible();
    expect(chat.querySelector('img')).toBeNull();
    // The message that found no room stays in the field.
    expect(named('message').value).toBe('fifty-first');
  });

  it('keeps its scenario over a language change and a reload, and the language when storage refuses it', () => {
    store({ ...forwardingScenario('sea'), stage: 1 });
    const first = render(<ForwardingDemo />);
    fireEvent.click(screen.getByRole('button', { name: 'DE' }));
    expect(screen.getByRole('heading', { name: '2. Agent: privates Angebot' })).toBeVisible();
    expect(document.documentElement.lang).toBe('de');
    first.unmount();

    render(<ForwardingDemo />);
    expect(screen.getByRole('heading', { name: '2. Agent: privates Angebot' })).toBeVisible();
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    fireEvent.click(screen.getByRole('button', { name: 'EN' }));
    expect(screen.getByRole('heading', { name: '2. Agent: private quote' })).toBeVisible();
    // Another tab storing something else leaves the language alone.
    act(() => {
      window.dispatchEvent(new StorageEvent('storage', { key: FORWARDING_DEMO_KEY }));
    });
    expect(screen.getByRole('heading', { name: '2. Agent: private quote' })).toBeVisible();
    fireEvent.click(screen.getByRole('button', { name: /^Air/ }));
    expect(screen.getByRole('heading', { name: '1. Buyer: freight request' })).toBeVisible();
  });

  it('starts a mode’s scenario from its button, and again from the start button', () => {
    localStorage.setItem('lornav-language', 'en');
    store(seaAtReview());
    render(<ForwardingDemo />);
    fireEvent.click(screen.getByRole('button', { name: 'Rail · Hamburg → Beograd' }));
    expect(stored()).toEqual(forwardingScenario('rail'));
    set('kg', '5');
    fireEvent.click(screen.getByRole('button', { name: 'Start again' }));
    expect(named('kg').value).toBe('12000');
  });
});
