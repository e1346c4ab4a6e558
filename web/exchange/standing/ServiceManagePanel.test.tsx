import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type * as Client from '../../shell/backend/client';
import { SERVICE_OFFER_TEXTS } from '../../i18n/service-offer-texts';
import type { PublishedListingRow } from '../published/types';

const callRpc = vi.hoisted(() => vi.fn());

vi.mock('../../shell/backend/client', async (importOriginal) => ({
  ...(await importOriginal<typeof Client>()),
  callRpc: (name: string, params?: Record<string, unknown>) => callRpc(name, params),
}));

const { ServiceManagePanel } = await import('./ServiceManagePanel');
const { serviceCommandKey } = await import('./service');

const texts = SERVICE_OFFER_TEXTS.en;
const PAST = '2001-01-01T00:00:00Z';
const FUTURE = '2999-01-01T00:00:00Z';
const STORED_REQUEST = '0d6f1f2c-3b8e-4a59-9c57-1f0a9b2e4d11';

function listing(over: Partial<PublishedListingRow> = {}): PublishedListingRow {
  return {
    id: 'b3c1d7e0-0000-4000-8000-000000000001',
    created_at: '2026-05-01T08:00:00Z',
    org_id: 'org-1',
    advertiser: 'Prevoz d.o.o.',
    advertiser_country: 'RS',
    advertiser_account_type: 'business',
    kind: 'capacity',
    title: 'Weekly groupage Belgrade – Vienna',
    origin_city: 'Belgrade',
    destination_city: 'Vienna',
    status: 'open',
    version: 4,
    public_details: {
      askingPrice: {
        amountMinor: 9000,
        currency: 'EUR',
        paymentDays: 30,
        paymentTrigger: 'invoice',
      },
    } as PublishedListingRow['public_details'],
    standing: true,
    service_expires_at: FUTURE,
    service_confirmed_at: '2026-05-01T08:00:00Z',
    service_paused: false,
    service_basis: 'pallet',
    service_pricing: 'fixed',
    service_source_id: null,
    ...over,
  };
}

function mount(row = listing(), onChanged = vi.fn()) {
  render(<ServiceManagePanel row={row} orgId="org-1" language="en" onChanged={onChanged} />);
  return onChanged;
}

const button = (name: string) => screen.getByRole('button', { name }) as HTMLButtonElement;
const sent = () => callRpc.mock.calls.map(([, args]) => args as Record<string, unknown>);

beforeEach(() => {
  callRpc.mockReset();
  callRpc.mockResolvedValue(null);
});

describe('ServiceManagePanel commands', () => {
  it.each<[string, Partial<PublishedListingRow>, string, boolean]>([
    ['an active offer pauses', {}, texts.pause, true],
    ['a paused offer before its expiry resumes', { service_paused: true }, texts.resume, true],
    [
      'a paused offer past its expiry cannot resume',
      { service_paused: true, service_expires_at: PAST },
      texts.resume,
      false,
    ],
    ['an expired offer cannot pause', { service_expires_at: PAST }, texts.pause, false],
  ])('%s', (_case, over, toggle, enabled) => {
    mount(listing(over));
    expect(button(toggle).disabled).toBe(!enabled);
    // Renewing is always possible: that is how an expired offer comes back.
    expect(button(texts.renew).disabled).toBe(false);
  });

  it('sends a command with the shown version and a new request id, then reports the change', async () => {
    const onChanged = mount(listing({ service_paused: true, service_expires_at: PAST }));
    fireEvent.click(button(texts.renew));
    await waitFor(() => expect(onChanged).toHaveBeenCalledTimes(1));
    expect(callRpc).toHaveBeenCalledWith('lq_service_manage', {
      p_listing: listing().id,
      p_version: 4,
      p_action: 'renew',
      p_request: expect.stringMatching(/^[0-9a-f-]{36}$/),
    });
  });

  it('offers only the retry of a pending command, which sends the same request id', async () => {
    const row = listing();
    const stored = {
      p_listing: row.id,
      p_version: 3,
      p_action: 'pause',
      p_request: STORED_REQUEST,
    };
    localStorage.setItem(serviceCommandKey('org-1', row.id), JSON.stringify(stored));
    const onChanged = mount(row);
    expect(screen.getByText(texts.pending, { exact: false })).toBeInTheDocument();
    for (const name of [texts.renew, texts.pause, texts.edit])
      expect(button(name).disabled).toBe(true);
    fireEvent.click(button(texts.retry));
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(sent()).toEqual([stored]);
    expect(screen.queryByText(texts.pending, { exact: false })).toBeNull();
  });

  it('keeps a command that got no answer pending and shows the error', async () => {
    callRpc.mockRejectedValue(new TypeError('Failed to fetch'));
    mount();
    await act(async () => fireEvent.click(button(texts.renew)));
    expect(screen.getByRole('alert')).toHaveTextContent(texts.error);
    expect(button(texts.retry)).toBeInTheDocument();
    expect(button(texts.renew).disabled).toBe(true);
  });
});

describe('ServiceManagePanel tariff', () => {
  function editTariff(fields: {
    pricing?: string;
    basis?: string;
    amount?: string;
    currency?: string;
  }) {
    fireEvent.click(button(texts.edit));
    const form = document.querySelector('form.service-tariff') as HTMLFormElement;
    const set = (name: string, value: string | undefined) => {
      if (value === undefined) return;
      const element = form.elements.namedItem(name) as HTMLInputElement | HTMLSelectElement;
      fireEvent.change(element, { target: { value } });
    };
    set('service_pricing', fields.pricing);
    set('service_basis', fields.basis);
    set('service_amount', fields.amount);
    set('service_currency', fields.currency);
    fireEvent.submit(form);
  }

  it('shows the current tariff back in the form', () => {
    mount();
    fireEvent.click(button(texts.edit));
    expect(screen.getByLabelText(texts.price)).toHaveValue('90');
    expect(screen.getByLabelText(texts.basis)).toHaveValue('pallet');
    expect(screen.getByLabelText(texts.pricing)).toHaveValue('fixed');
  });

  it.each<[string, Parameters<typeof editTariff>[0], Record<string, unknown>]>([
    [
      'price on request sends no price',
      { pricing: 'on_request', amount: '' },
      { p_basis: 'pallet', p_pricing: 'on_request', p_price: null },
    ],
    [
      'a new amount keeps the payment terms',
      { pricing: 'from', basis: 'kg', amount: '0,35', currency: 'chf' },
      {
        p_basis: 'kg',
        p_pricing: 'from',
        p_price: {
          amountMinor: 35,
          currency: 'CHF',
          paymentDays: 30,
          paymentTrigger: 'invoice',
        },
      },
    ],
  ])('%s', async (_case, fields, extras) => {
    const onChanged = mount();
    editTariff(fields);
    await waitFor(() => expect(onChanged).toHaveBeenCalled());
    expect(sent()).toEqual([
      expect.objectContaining({ p_action: 'price', p_version: 4, ...extras }),
    ]);
  });

  it('refuses an unreadable amount without sending anything', () => {
    mount();
    editTariff({ amount: '12.345' });
    expect(screen.getByRole('alert')).toHaveTextContent(texts.error);
    expect(callRpc).not.toHaveBeenCalled();
  });
});
