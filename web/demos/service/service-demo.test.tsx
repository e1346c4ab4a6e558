import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { failureCode } from '../../domain/test-support';
import ServiceDemo from './ServiceDemo';
import {
  LATEST_DEMO_CLOCK,
  STANDING_DEMO_KEY,
  defaultStandingDemo,
  readStandingDemo,
  renewOffer,
  skipDays,
  type DemoJob,
  type StandingDemoState,
} from './standing';

const NOW = Date.parse('2026-05-04T08:00:00Z');

beforeEach(() => {
  vi.spyOn(Date, 'now').mockReturnValue(NOW);
});

afterEach(() => {
  vi.restoreAllMocks();
});

function job(n: number, overrides: Partial<DemoJob> = {}): DemoJob {
  return {
    id: `00000000-0000-4000-8000-${String(n).padStart(12, '0')}`,
    customer: 'Demo B',
    description: `Job ${n}`,
    stage: 'waiting',
    amount: null,
    messages: [],
    tariff: { amountMinor: 180, currency: 'EUR' },
    ...overrides,
  };
}

/** A state a while into the demo: paused, with jobs in each stage. */
function busy(): StandingDemoState {
  const start = defaultStandingDemo(NOW);
  return {
    now: NOW + 86_400_000,
    offer: { ...start.offer, service_paused: true },
    jobs: [
      job(1),
      job(2, { stage: 'agreed', amount: 125_000 }),
      job(3, { stage: 'closed', amount: 990, tariff: null }),
    ],
  };
}

function stored(): StandingDemoState {
  return JSON.parse(localStorage.getItem(STANDING_DEMO_KEY) ?? 'null') as StandingDemoState;
}

function store(state: unknown) {
  localStorage.setItem(STANDING_DEMO_KEY, JSON.stringify(state));
}

function withOffer(change: Record<string, unknown>) {
  const state = busy();
  return { ...state, offer: { ...state.offer, ...change } };
}

function withJob(change: Record<string, unknown>) {
  const state = busy();
  return { ...state, jobs: [{ ...state.jobs[1], ...change }] };
}

describe('reading the stored standing-service demo', () => {
  it('takes a state that holds', () => {
    expect(readStandingDemo(JSON.stringify(busy()))).toEqual(busy());
  });

  it.each<[string, unknown]>([
    ['nothing stored', null],
    ['a text that is no JSON', '{'],
    ['more than 100,000 characters', JSON.stringify(busy()).padEnd(100_001, ' ')],
    ['a clock that is no number', { ...busy(), now: '2026-05-04' }],
    ['a clock of a fraction', { ...busy(), now: NOW + 0.5 }],
    ['a clock past the dates a renewal can reach', { ...busy(), now: LATEST_DEMO_CLOCK + 1 }],
    ['a clock at the last date there is', { ...busy(), now: 8.64e15 }],
    ['no offer', { ...busy(), offer: null }],
    ['an offer that is not standing', withOffer({ standing: false })],
    ['the mode car', withOffer({ mode: 'car' })],
    ['an expiry that is no date', withOffer({ service_expires_at: 'next month' })],
    ['a confirmation that is no date', withOffer({ service_confirmed_at: '2026-13-01T00:00:00Z' })],
    ['a pause flag as text', withOffer({ service_paused: 'no' })],
    ['the basis per week', withOffer({ service_basis: 'week' })],
    ['the pricing cheap', withOffer({ service_pricing: 'cheap' })],
    ['a price of 0', withOffer({ price: { amountMinor: 0, currency: 'EUR' } })],
    [
      'a price of a fraction of a cent',
      withOffer({ price: { amountMinor: 1.5, currency: 'EUR' } }),
    ],
    ['a price in an unknown currency', withOffer({ price: { amountMinor: 180, currency: 'eur' } })],
    ['a price on request that holds a price', withOffer({ service_pricing: 'on_request' })],
    ['a fixed tariff without a price', withOffer({ service_pricing: 'fixed', price: null })],
    ['21 jobs', { ...busy(), jobs: Array.from({ length: 21 }, (_, n) => job(n)) }],
    ['two jobs of one id', { ...busy(), jobs: [job(1), job(1)] }],
    ['a job id that is no UUID', withJob({ id: 'job-1' })],
    ['a job for Demo C', withJob({ customer: 'Demo C' })],
    ['a job stage of done', withJob({ stage: 'done' })],
    ['a blank description', withJob({ description: '  ' })],
    ['a description of 3,001 characters', withJob({ description: 'd'.repeat(3001) })],
    ['21 job messages', withJob({ messages: Array.from({ length: 21 }, () => 'm') })],
    ['an agreed job without its amount', withJob({ amount: null })],
    ['an agreed amount of 0', withJob({ amount: 0 })],
    ['a waiting job with an amount', withJob({ stage: 'waiting' })],
    ['a tariff without a currency', withJob({ tariff: { amountMinor: 180 } })],
  ])('starts afresh for %s', (_case, value) => {
    const text = typeof value === 'string' || value === null ? value : JSON.stringify(value);
    expect(readStandingDemo(text)).toEqual(defaultStandingDemo(NOW));
  });

  it('keeps a clock at the latest moment a renewal can date, and refuses to skip past it', () => {
    const late = { ...busy(), now: LATEST_DEMO_CLOCK };
    expect(readStandingDemo(JSON.stringify(late))).toEqual(late);
    expect(renewOffer(late).offer.service_expires_at).toBe(new Date(8.64e15).toISOString());
    expect(failureCode(() => skipDays(late))).toBe('invalid_market');
  });
});

function press(name: string | RegExp) {
  fireEvent.click(screen.getByRole('button', { name }));
}

function offerSection() {
  return screen.getByRole('region', { name: /^Frankfurt → Beograd/ });
}

function sendEnquiry(description: string) {
  const section = screen.getByRole('region', { name: 'New demo enquiry' });
  fireEvent.change(within(section).getByRole('textbox', { name: 'Cargo and requirements' }), {
    target: { value: description },
  });
  const form = within(section)
    .getByRole('button', { name: 'Send private enquiry' })
    .closest('form');
  fireEvent.submit(form!);
}

function jobCard(title: string) {
  return screen.getByRole('heading', { name: title }).closest('article')!;
}

describe('the standing-service demo', () => {
  beforeEach(() => {
    localStorage.setItem('lornav-language', 'en');
  });

  it('expires 31 days on: no enquiries, a pause but no resume until renewed', () => {
    render(<ServiceDemo />);
    expect(within(offerSection()).getByText('Active standing offer')).toBeVisible();
    expect(within(offerSection()).getByText('From EUR 1.80 per kg')).toBeVisible();

    press('Skip 31 days — test expiry');
    expect(stored().now).toBe(NOW + 2_678_400_000);
    expect(within(offerSection()).getByText('Offer expired')).toBeVisible();
    expect(screen.getByRole('textbox', { name: 'Cargo and requirements' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Send private enquiry' })).toBeDisabled();

    press('Pause offer');
    expect(stored().offer.service_paused).toBe(true);
    expect(screen.getByRole('button', { name: 'Resume offer' })).toBeDisabled();

    press('Renew for 30 days');
    expect(stored().offer).toMatchObject({
      service_paused: false,
      service_confirmed_at: new Date(NOW + 2_678_400_000).toISOString(),
      service_expires_at: new Date(NOW + 2_678_400_000 + 2_592_000_000).toISOString(),
    });
    expect(within(offerSection()).getByText('Active standing offer')).toBeVisible();
    expect(screen.getByRole('textbox', { name: 'Cargo and requirements' })).toBeEnabled();
  });

  it('resumes a paused offer that has not expired; a paused one takes no enquiry', () => {
    render(<ServiceDemo />);
    press('Pause offer');
    expect(within(offerSection()).getByText('Offer paused')).toBeVisible();
    expect(screen.getByRole('button', { name: 'Send private enquiry' })).toBeDisabled();
    press('Resume offer');
    expect(stored().offer.service_paused).toBe(false);
  });

  it('refuses the 21st enquiry and keeps its text', () => {
    store({ ...defaultStandingDemo(NOW), jobs: Array.from({ length: 20 }, (_, n) => job(n)) });
    render(<ServiceDemo />);
    sendEnquiry('One more');
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Action not confirmed. Check connection, listing validity and permissions.',
    );
    expect(stored().jobs).toHaveLength(20);
    expect(screen.getByRole('textbox', { name: 'Cargo and requirements' })).toHaveValue('One more');
    expect(screen.getByRole('heading', { name: 'Private demo jobs · 20' })).toBeVisible();
  });

  it('keeps the tariff an enquiry was sent under when the tariff changes', () => {
    render(<ServiceDemo />);
    sendEnquiry('  <b>Two pallets</b> to Beograd ');
    expect(stored().jobs[0]).toMatchObject({
      customer: 'Demo A',
      stage: 'waiting',
      amount: null,
      tariff: { amountMinor: 180, currency: 'EUR' },
    });
    const first = jobCard('Demo A · 1');
    expect(
      within(first).getByText('Advertised tariff when enquiry was sent: 1.8 EUR'),
    ).toBeVisible();
    // The description shows as typed, as text.
    expect(within(first).getByText('<b>Two pallets</b> to Beograd')).toBeVisible();
    expect(first.querySelector('b')).toBeNull();

    press('Edit tariff');
    const form = screen.getByRole('button', { name: 'Save tariff' }).closest('form')!;
    fireEvent.change(within(form).getByRole('textbox', { name: 'Tariff amount EUR' }), {
      target: { value: '12,5' },
    });
    fireEvent.change(within(form).getByRole('combobox', { name: 'Transport mode' }), {
      target: { value: 'rail' },
    });
    fireEvent.change(within(form).getByRole('combobox', { name: 'Price type' }), {
      target: { value: 'fixed' },
    });
    fireEvent.submit(form);
    expect(stored().offer).toMatchObject({
      mode: 'rail',
      service_pricing: 'fixed',
      price: { amountMinor: 1250, currency: 'EUR' },
    });
    expect(screen.queryByRole('button', { name: 'Save tariff' })).toBeNull();
    expect(screen.getByRole('heading', { name: 'Frankfurt → Beograd · Rail' })).toBeVisible();

    fireEvent.change(screen.getByRole('combobox', { name: 'Customer' }), {
      target: { value: 'Demo B' },
    });
    sendEnquiry('Second');
    expect(
      within(jobCard('Demo A · 1')).getByText('Advertised tariff when enquiry was sent: 1.8 EUR'),
    ).toBeVisible();
    expect(
      within(jobCard('Demo B · 2')).getByText('Advertised tariff when enquiry was sent: 12.5 EUR'),
    ).toBeVisible();

    press('Edit tariff');
    fireEvent.change(screen.getByRole('combobox', { name: 'Price type' }), {
      target: { value: 'on_request' },
    });
    fireEvent.submit(screen.getByRole('button', { name: 'Save tariff' }).closest('form')!);
    expect(stored().offer).toMatchObject({ service_pricing: 'on_request', price: null });
    sendEnquiry('Third');
    expect(
      within(jobCard('Demo A · 3')).getByText(
        'Advertised tariff when enquiry was sent: Price on request',
      ),
    ).toBeVisible();
  });

  it.each([
    ['a price of thousandths', '1.255'],
    ['a price of 0', '0'],
    ['no price', ''],
  ])('refuses a tariff with %s and keeps the form open', (_case, typed) => {
    render(<ServiceDemo />);
    press('Edit tariff');
    const input = screen.getByRole('textbox', { name: 'Tariff amount EUR' });
    fireEvent.change(input, { target: { value: typed } });
    fireEvent.submit(input.closest('form')!);
    expect(screen.getByRole('alert')).toBeVisible();
    expect(stored()).toBeNull();
    expect(screen.getByRole('textbox', { name: 'Tariff amount EUR' })).toHaveValue(typed);
  });

  it('agrees a job at a price typed with a decimal comma, then completes it', () => {
    store({ ...defaultStandingDemo(NOW), jobs: [job(1)] });
    render(<ServiceDemo />);
    const card = jobCard('Demo B · 1');
    const proposal = within(card).getByRole('textbox', { name: 'Proposed total job price EUR' });

    fireEvent.change(proposal, { target: { value: '12.505' } });
    fireEvent.submit(proposal.closest('form')!);
    expect(screen.getByRole('alert')).toBeVisible();
    expect(stored().jobs[0]).toEqual(job(1));
    expect(proposal).toHaveValue('12.505');

    fireEvent.change(proposal, { target: { value: ' 12,5 ' } });
    fireEvent.submit(proposal.closest('form')!);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(stored().jobs[0]).toMatchObject({ stage: 'agreed', amount: 1250 });
    expect(within(card).getByText('12.5 EUR')).toBeVisible();
    expect(within(card).getByText('Agreed')).toBeVisible();

    fireEvent.click(within(card).getByRole('button', { name: 'Complete this demo job' }));
    expect(stored().jobs[0]!.stage).toBe('closed');
    expect(within(card).getByText('Completed')).toBeVisible();
    expect(within(card).queryByRole('button')).toBeNull();
  });

  it('keeps its jobs over renewal, pause and expiry, and removes them on reset', () => {
    store(busy());
    render(<ServiceDemo />);
    press('Resume offer');
    press('Skip 31 days — test expiry');
    press('Renew for 30 days');
    expect(stored().jobs).toEqual(busy().jobs);
    press('Start again');
    expect(stored()).toEqual(defaultStandingDemo(NOW));
    expect(screen.getByRole('heading', { name: 'Private demo jobs · 0' })).toBeVisible();
  });
});
