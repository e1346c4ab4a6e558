import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { beforeEach, describe, expect, it, vi } from 'vitest';
import type * as Client from '../../shell/backend/client';
import { DOMAIN_TEXTS } from '../../i18n/domain-texts';
import { SERVICE_OFFER_TEXTS } from '../../i18n/service-offer-texts';

const callRpc = vi.hoisted(() => vi.fn());

vi.mock('../../shell/backend/client', async (importOriginal) => ({
  ...(await importOriginal<typeof Client>()),
  callRpc: (name: string, params?: Record<string, unknown>) => callRpc(name, params),
}));

const { ServiceInquiry, inquiryDatesValid, todayUtc } = await import('./ServiceInquiry');
const { serviceInquiryKey } = await import('./service');

const texts = SERVICE_OFFER_TEXTS.en;
const LISTING = { id: 'b3c1d7e0-0000-4000-8000-000000000001', title: 'Weekly groupage' };
const STORED_REQUEST = '0d6f1f2c-3b8e-4a59-9c57-1f0a9b2e4d11';

/** A calendar day `days` after today in UTC. */
function day(days: number): string {
  return new Date(Date.now() + days * 86_400_000).toISOString().slice(0, 10);
}

describe('enquiry pickup window', () => {
  it.each<[string, string, string, boolean]>([
    ['a window from today', '2026-05-10', '2026-05-12', true],
    ['a single day', '2026-05-10', '2026-05-10', true],
    ['a start before today', '2026-05-09', '2026-05-12', false],
    ['an end before the start', '2026-05-12', '2026-05-11', false],
    ['a day that does not exist', '2026-02-30', '2026-03-02', false],
    ['a blank start', '', '2026-05-12', false],
  ])('%s', (_case, from, until, valid) => {
    expect(inquiryDatesValid(from, until, '2026-05-10')).toBe(valid);
  });

  it('counts today in UTC, not in the local zone', () => {
    expect(todayUtc(new Date('2026-05-10T23:30:00-05:00'))).toBe('2026-05-11');
  });
});

function mount() {
  const onThread = vi.fn(async () => undefined);
  const onClose = vi.fn();
  render(
    <ServiceInquiry
      row={LISTING}
      orgId="org-2"
      language="en"
      onThread={onThread}
      onClose={onClose}
    />,
  );
  return { onThread, onClose };
}

function fill(values: Record<string, string>) {
  const form = document.querySelector('form.service-inquiry') as HTMLFormElement;
  for (const [name, value] of Object.entries(values)) {
    fireEvent.change(form.elements.namedItem(name) as HTMLInputElement, { target: { value } });
  }
  return form;
}

beforeEach(() => {
  callRpc.mockReset();
});

describe('ServiceInquiry', () => {
  it('sends the enquiry, hands the new thread over and closes', async () => {
    callRpc.mockResolvedValue('thread-7');
    const { onThread, onClose } = mount();
    const form = fill({
      description: ' 4 pallets of tiles ',
      from: day(1),
      until: day(3),
      kg: '',
      volume: '2.5',
      sp_pieces: '4',
    });
    fireEvent.submit(form);
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(onThread).toHaveBeenCalledWith('thread-7');
    expect(callRpc).toHaveBeenCalledWith('lq_service_inquiry_space', {
      p_listing: LISTING.id,
      p_org: 'org-2',
      p_request: expect.stringMatching(/^[0-9a-f-]{36}$/),
      p_description: '4 pallets of tiles',
      p_from: day(1),
      p_until: day(3),
      p_kg: null,
      p_volume: 2.5,
      p_space: expect.objectContaining({ pieces: 4, deckWidthM: 2.4 }),
    });
  });

  it.each<[string, Record<string, string>, string]>([
    [
      'a pickup before today',
      { from: day(-1), until: day(1) },
      DOMAIN_TEXTS.en.error_invalid_dates,
    ],
    [
      'an end before the start',
      { from: day(2), until: day(1) },
      DOMAIN_TEXTS.en.error_invalid_dates,
    ],
    ['a weight below 0.001', { kg: '0.0001' }, DOMAIN_TEXTS.en.error_invalid_number],
    ['fractional pieces', { sp_pieces: '1.5' }, DOMAIN_TEXTS.en.error_invalid_number],
  ])('refuses %s and keeps what was typed', (_case, values, message) => {
    mount();
    const form = fill({ description: 'Tiles', from: day(0), until: day(0), ...values });
    fireEvent.submit(form);
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(callRpc).not.toHaveBeenCalled();
    expect((form.elements.namedItem('description') as HTMLTextAreaElement).value).toBe('Tiles');
  });

  it('restores a pending enquiry, locks its fields and retries it unchanged', async () => {
    const stored = {
      p_listing: LISTING.id,
      p_org: 'org-2',
      p_request: STORED_REQUEST,
      p_description: 'Machine parts',
      p_from: day(2),
      p_until: day(4),
      p_kg: 800,
      p_volume: null,
      p_space: null,
    };
    localStorage.setItem(serviceInquiryKey('org-2', LISTING.id), JSON.stringify(stored));
    callRpc.mockResolvedValue('thread-3');
    const { onThread } = mount();
    const description = screen.getByLabelText(texts.description);
    expect(description).toHaveValue('Machine parts');
    expect(description).toBeDisabled();
    expect(screen.getByRole('button', { name: texts.send })).toBeDisabled();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: texts.retry })));
    expect(callRpc.mock.calls).toEqual([['lq_service_inquiry_space', stored]]);
    expect(onThread).toHaveBeenCalledWith('thread-3');
  });

  it('refuses to close while the enquiry is being sent', async () => {
    let answer: (value: unknown) => void = () => undefined;
    callRpc.mockImplementation(() => new Promise((resolve) => (answer = resolve)));
    const { onClose } = mount();
    fireEvent.submit(fill({ description: 'Tiles', from: day(0), until: day(0) }));
    // Both the dialog's close button and the cancel button are refused.
    for (const cancel of screen.getAllByRole('button', { name: texts.cancel })) {
      fireEvent.click(cancel);
    }
    expect(onClose).not.toHaveBeenCalled();
    await act(async () => answer('thread-1'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });
});
