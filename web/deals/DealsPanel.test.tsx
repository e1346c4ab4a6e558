import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import type { MemberRole, ThreadLabel } from '../account/organization';
import { accountTexts } from '../i18n/account-texts';
import { dealChatTexts, dealRefusalTexts, dealTexts } from '../i18n/deal-texts';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import { freightDocumentTexts } from '../i18n/deal-texts';
import DealsPanel, { DEALS_CLOCK_MS } from './DealsPanel';
import type { BidRow } from './deal-rules';
import { DealsBackend, TEST_NOW, dealsEnvironment, refused, type Row } from './test-backend';
import { BIDDER_ORG, OWNER_ORG, roadBid, roadThread, seaAgreement } from './test-fixtures';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';

// Whole components through rounds of loads: the longer limits of a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const t = dealTexts.en;
const a = accountTexts.en;
const m = EXCHANGE_TEXTS.en;

interface Setup {
  threads?: ThreadLabel[];
  threadId?: string;
  orgId?: string;
  role?: MemberRole;
  canAccept?: boolean;
  bids?: BidRow[];
  agreement?: Row | null;
  messages?: Row[];
  chatOpen?: boolean;
}

function setup(options: Setup = {}) {
  const backend = new DealsBackend();
  const thread = options.threads?.[0] ?? roadThread();
  for (const bid of options.bids ?? []) {
    backend.rows('lq_bids').push({ ...bid, thread_id: thread.id });
  }
  if (options.agreement)
    backend.rows('lq_agreements').push({ thread_id: thread.id, ...options.agreement });
  backend.rows('lq_messages').push(...(options.messages ?? []));
  backend.functions.set('lq_chat_open', () => ({ data: options.chatOpen ?? true, error: null }));
  let clock = TEST_NOW;
  const onRefresh = vi.fn(async () => undefined);
  const onSelect = vi.fn();
  const view = render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend, { now: () => clock })}>
      <DealsPanel
        orgId={options.orgId ?? OWNER_ORG}
        userId="user-a"
        language="en"
        threads={options.threads ?? [thread]}
        threadId={options.threadId ?? thread.id}
        onSelect={onSelect}
        onRefresh={onRefresh}
        canAccept={options.canAccept ?? true}
        onOperations={() => undefined}
        role={options.role ?? 'owner'}
      />
    </AccountEnvironmentContext.Provider>,
  );
  return {
    backend,
    view,
    onRefresh,
    onSelect,
    setClock: (value: number) => {
      clock = value;
    },
  };
}

const offerSection = () => screen.getByRole('heading', { name: t.offer }).closest('section')!;

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  localStorage.clear();
});

describe('deals panel: choosing a conversation', () => {
  it('lists the threads with their counterparty and tells when there are none', async () => {
    const { onSelect, view } = setup({ threadId: '' });
    const choice = screen.getByRole('combobox', { name: a.messages });
    expect([...(choice as HTMLSelectElement).options].map((option) => option.text)).toEqual([
      t.blank,
      'Pallets Novi Sad → Wien · Prevoz d.o.o.',
    ]);
    await userEvent.selectOptions(choice, 'thread-road');
    expect(onSelect).toHaveBeenCalledWith('thread-road');
    view.unmount();
    setup({ threads: [], threadId: '' });
    expect(screen.getByText(a.noThreads)).toBeInTheDocument();
  });
});

describe('deals panel: accepting an offer', () => {
  it('accepts the newest bid after the confirmation and reads everything again', async () => {
    const { backend, onRefresh } = setup({
      bids: [roadBid(), roadBid({ id: 'bid-road-1', version: 1, previous_id: null })],
    });
    await userEvent.click(await within(offerSection()).findByRole('button', { name: t.accept }));
    const dialog = screen.getByRole('dialog', { name: t.confirmation });
    expect(dialog).toHaveTextContent(t.confirmText);
    await userEvent.click(within(dialog).getByRole('button', { name: t.accept }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(backend.argsOf('lq_accept_bid')).toEqual([{ p_bid: 'bid-road-2' }]);
    expect(onRefresh).toHaveBeenCalledTimes(1);
    expect(screen.getByText(`${t.history} (1)`)).toBeInTheDocument();
  });

  it('keeps the dialog open with the refusal’s own text when the offer went stale meanwhile', async () => {
    const { backend } = setup({ bids: [roadBid()] });
    backend.functions.set('lq_accept_bid', () => refused('P0001', 'bid_stale'));
    await userEvent.click(await within(offerSection()).findByRole('button', { name: t.accept }));
    await userEvent.click(
      within(screen.getByRole('dialog')).getByRole('button', { name: t.accept }),
    );
    expect(await screen.findByText(dealRefusalTexts.en.bid_stale)).toBeInTheDocument();
    expect(screen.getByRole('dialog')).toBeInTheDocument();
  });

  it('takes the accept button away within 30 s of the offer’s validity ending', async () => {
    vi.useFakeTimers({ toFake: ['setInterval', 'clearInterval'] });
    const bid = roadBid({ valid_until: new Date(TEST_NOW + 10_000).toISOString() });
    const { setClock } = setup({ bids: [bid] });
    await within(offerSection()).findByRole('button', { name: t.accept });
    setClock(TEST_NOW + 10_000);
    act(() => vi.advanceTimersByTime(DEALS_CLOCK_MS));
    expect(within(offerSection()).queryByRole('button', { name: t.accept })).toBeNull();
    expect(within(offerSection()).getByText(t.stale)).toBeInTheDocument();
  });

  it('tells a member without the acceptance right that only an owner or authorised dispatcher can accept', async () => {
    setup({ bids: [roadBid()], role: 'dispatcher', canAccept: false });
    expect(await within(offerSection()).findByText(t.noAccept)).toBeInTheDocument();
    expect(within(offerSection()).queryByRole('button', { name: t.accept })).toBeNull();
  });
});

describe('deals panel: who may write', () => {
  it('gives a viewer of the bidding side no form at all', async () => {
    setup({ orgId: BIDDER_ORG, role: 'viewer', canAccept: false, bids: [roadBid()] });
    await within(offerSection()).findByText('Shipper d.o.o.');
    expect(screen.queryByLabelText(a.writeMessage)).toBeNull();
    expect(screen.queryByText(t.replace)).toBeNull();
    expect(screen.queryByRole('button', { name: freightDocumentTexts.en.send })).toBeNull();
    expect(screen.queryByRole('button', { name: t.accept })).toBeNull();
  });

  it('shows a closed chat as read-only with the way to the exchange', async () => {
    setup({ chatOpen: false });
    const link = await screen.findByRole('link', { name: dealChatTexts.en.openExchange });
    expect(link).toHaveAttribute('href', '#/account/exchange');
    expect(screen.queryByLabelText(a.writeMessage)).toBeNull();
  });
});

describe('deals panel: messages', () => {
  it('shows a message as the text it is, never as markup, and marks the user’s own', async () => {
    setup({
      messages: [
        {
          id: 'm1',
          thread_id: 'thread-road',
          sender_id: 'user-a',
          body: '<img src=x onerror="alert(1)"> <b>bold</b>',
          created_at: '2026-03-15T09:00:00.000Z',
        },
      ],
    });
    const log = screen.getByRole('log');
    expect(
      await within(log).findByText('<img src=x onerror="alert(1)"> <b>bold</b>'),
    ).toBeInTheDocument();
    expect(log.querySelector('img, b')).toBeNull();
    expect(log).toHaveTextContent(`${dealChatTexts.en.mine} ·`);
  });

  it('sends the trimmed message and empties the form; a failed send keeps what was typed', async () => {
    const { backend } = setup();
    backend.functions.set('lq_send_message', () => ({
      data: null,
      error: { message: 'Failed to fetch' },
    }));
    const body = await screen.findByLabelText(a.writeMessage);
    await userEvent.type(body, '  Ready on Monday?  ');
    await userEvent.click(screen.getByRole('button', { name: a.send }));
    expect(await screen.findByText(t.failed)).toBeInTheDocument();
    expect(body).toHaveValue('  Ready on Monday?  ');

    backend.functions.set('lq_send_message', () => ({ data: null, error: null }));
    await userEvent.click(screen.getByRole('button', { name: a.send }));
    await waitFor(() => expect(body).toHaveValue(''));
    expect(backend.argsOf('lq_send_message')).toEqual([
      { p_thread: 'thread-road', p_org: OWNER_ORG, p_body: 'Ready on Monday?' },
      { p_thread: 'thread-road', p_org: OWNER_ORG, p_body: 'Ready on Monday?' },
    ]);
  });
});

describe('deals panel: the offer form', () => {
  async function fill(amount: string, currency: string) {
    const form = (await screen.findByRole('button', { name: t.send })).closest('form')!;
    const field = (label: string) => within(form).getByLabelText(label);
    await userEvent.clear(field(m.price));
    await userEvent.type(field(m.price), amount);
    await userEvent.clear(field(m.currency));
    await userEvent.type(field(m.currency), currency);
    await userEvent.type(field(m.payer), 'Shipper d.o.o.');
    await userEvent.type(field(m.payee), 'Prevoz d.o.o.');
    fireEvent.change(field(m.validUntil), { target: { value: '2026-03-20T10:00' } });
    await userEvent.type(field(m.scope), 'Loading and transport');
    return form;
  }

  it.each([
    ['a price of 0', '0', 'eur'],
    ['a currency that is no ISO code', '950', 'EUX'],
  ])('refuses %s, sends nothing and keeps what was typed', async (_name, amount, currency) => {
    const { backend } = setup({ orgId: BIDDER_ORG, role: 'dispatcher', canAccept: false });
    const form = await fill(amount, currency);
    await userEvent.click(within(form).getByRole('button', { name: t.send }));
    expect(within(form).getByRole('alert')).toHaveTextContent(t.failed);
    expect(backend.argsOf('lq_submit_bid')).toEqual([]);
    expect(within(form).getByLabelText(m.payer)).toHaveValue('Shipper d.o.o.');
  });

  it('sends the first offer with no previous bid and a revision naming the newest one', async () => {
    const { backend } = setup({ orgId: BIDDER_ORG, role: 'dispatcher', canAccept: false });
    backend.functions.set('lq_submit_bid', (args) => {
      const version = backend.rows('lq_bids').length + 1;
      backend.rows('lq_bids').push({
        ...roadBid({ id: `bid-road-${version}`, version, previous_id: args.p_previous as string }),
        thread_id: 'thread-road',
      });
      return { data: `bid-road-${version}`, error: null };
    });
    const form = await fill('1234,5', 'eur');
    await userEvent.click(within(form).getByRole('button', { name: t.send }));
    await waitFor(() => expect(backend.argsOf('lq_submit_bid')).toHaveLength(1));
    expect(backend.argsOf('lq_submit_bid')[0]).toEqual({
      p_thread: 'thread-road',
      p_previous: null,
      p_amount: 123450,
      p_currency: 'EUR',
      p_terms: {
        tax: 'excluded',
        paymentMethod: 'bank',
        paymentTrigger: 'delivery',
        paymentDays: 30,
        payer: 'Shipper d.o.o.',
        payee: 'Prevoz d.o.o.',
        cashDetails: '',
        scope: 'Loading and transport',
        excluded: '',
        notes: '',
      },
      p_valid_until: new Date(2026, 2, 20, 10, 0).toISOString(),
    });

    backend
      .rows('lq_bids')
      .push({ ...roadBid({ id: 'bid-road-1', version: 1 }), thread_id: 'thread-road' });
    const revise = await screen.findByRole('button', { name: t.replace });
    fireEvent.change(within(revise.closest('form')!).getByLabelText(m.validUntil), {
      target: { value: '2026-03-21T10:00' },
    });
    await userEvent.click(revise);
    await waitFor(() => expect(backend.argsOf('lq_submit_bid')).toHaveLength(2));
    expect(backend.argsOf('lq_submit_bid')[1]).toMatchObject({ p_previous: 'bid-road-1' });
  });
});

describe('deals panel: the booking confirmation', () => {
  it('reads the accepted bid by its id when it is not among the 50 loaded, and saves the text', async () => {
    const bids = Array.from({ length: 51 }, (_, index) =>
      roadBid({
        id: `bid-${index + 1}`,
        version: index + 1,
        previous_id: index ? `bid-${index}` : null,
      }),
    );
    const saved: Blob[] = [];
    URL.createObjectURL = vi.fn((blob: Blob) => (saved.push(blob), 'blob:confirmation'));
    URL.revokeObjectURL = vi.fn();
    const click = vi
      .spyOn(HTMLAnchorElement.prototype, 'click')
      .mockImplementation(() => undefined);
    const { backend } = setup({
      threads: [roadThread({ status: 'closed' })],
      bids,
      agreement: { ...seaAgreement({ id: 'agreement-road', bid_id: 'bid-1' }) },
    });
    await userEvent.click(await screen.findByRole('button', { name: t.download }));
    await waitFor(() => expect(saved).toHaveLength(1));
    expect(backend.reads('lq_bids').find((read) => read.single)?.filters).toEqual([
      ['thread_id', 'eq', 'thread-road'],
      ['id', 'eq', 'bid-1'],
    ]);
    expect(click.mock.contexts[0]).toHaveProperty(
      'download',
      'lornav-agreement-agreement-road.txt',
    );
    const text = await new Promise<string>((resolve) => {
      const reader = new FileReader();
      reader.onload = () => resolve(String(reader.result));
      reader.readAsText(saved[0]!);
    });
    expect(text.split('\n').slice(0, 2)).toEqual([t.confirmation, 'agreement-road']);
    expect(saved[0]?.type).toBe('text/plain;charset=utf-8');
    expect(screen.getByRole('heading', { name: t.accepted })).toBeInTheDocument();
    expect(screen.queryByText(t.closed)).toBeNull();
  });
});
