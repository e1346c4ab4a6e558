import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it, vi } from 'vitest';
import {
  applyWorkspaceCommand,
  normalizeWorkspace,
  validateListing,
  validateOffer,
  type Listing,
  type Offer,
  type Price,
} from '../../domain';
import { failureCode } from '../../domain/test-support';
import { sampleListing, sampleOffer, sampleWorkspace } from '../../domain/workspace-fixtures';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import { localInputToInstant } from '../../shell/ui/form-values';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { OfferForm } from './OfferForm';
import { OFFER_VALIDITY_MS, offerDefaults, readOfferForm, type OfferDraft } from './read-offer';

const m = EXCHANGE_TEXTS.en;
const t = WORKSPACE_TEXTS.en;

function listingWith(changes: Record<string, unknown> = {}): Listing {
  return validateListing(sampleListing(changes));
}

function setup(listing: Listing, value: Offer | null = null) {
  const onSave = vi.fn<(offer: OfferDraft) => void>();
  const view = render(
    <OfferForm
      language="en"
      listing={listing}
      value={value}
      m={m}
      t={t}
      busy={false}
      onSave={onSave}
      onCancel={() => undefined}
    />,
  );
  const form = view.container.querySelector('form') as HTMLFormElement;
  const field = (name: string) => form.elements.namedItem(name) as HTMLInputElement | null;
  const fill = (values: Record<string, string>) => {
    for (const [name, text] of Object.entries(values)) {
      fireEvent.change(field(name)!, { target: { value: text } });
    }
  };
  const method = screen.getByRole('combobox', { name: m.method });
  return { onSave, form, field, fill, method, submit: () => fireEvent.submit(form) };
}

/** Stores the offer as the local exchange does, against a workspace holding the listing. */
function store(listing: Listing, offers: Offer[], offer: OfferDraft) {
  const document = normalizeWorkspace(
    sampleWorkspace({ market: { listings: [listing], offers, agreements: [] } }),
  );
  return applyWorkspaceCommand(document, { type: 'market_offer', value: offer });
}

const PARTIES = {
  counterparty: 'Prevoz d.o.o.',
  payer: 'Shipper',
  payee: 'Prevoz',
  scope: 'A to B',
};

describe('a new offer', () => {
  it.each<[string, Price | null, Record<string, string>, string]>([
    [
      '950.00 EUR in 30 days',
      { amountMinor: 95000, currency: 'EUR', paymentDays: 30, paymentTrigger: 'invoice' },
      { amount: '950', currency: 'EUR', paymentDays: '30', paymentTrigger: 'invoice' },
      'bank',
    ],
    [
      'a yen price payable in cash',
      { amountMinor: 95000, currency: 'JPY', paymentMethod: 'cash' },
      { amount: '95000', currency: 'JPY', paymentDays: '0', paymentTrigger: 'delivery' },
      'cash',
    ],
    [
      'no asking price',
      null,
      {
        amount: '',
        currency: 'EUR',
        paymentDays: '0',
        paymentTrigger: 'delivery',
        tax: 'excluded',
      },
      'bank',
    ],
  ])('starts from the asking price: %s', (_name, askingPrice, expected, method) => {
    const { field, method: methodSelect } = setup(listingWith({ askingPrice }));
    for (const [name, text] of Object.entries(expected)) expect(field(name)?.value).toBe(text);
    expect(field('direction')?.value).toBe('outgoing');
    expect((methodSelect as HTMLSelectElement).value).toBe(method);
    // Cash details are asked for cash only.
    expect(field('cashDetails') !== null).toBe(method === 'cash');
  });

  it('is valid for seven days from now, to the minute', () => {
    const now = Date.parse('2026-03-01T10:17:42.500Z');
    const { validUntil } = offerDefaults(listingWith(), null, now);
    expect(validUntil).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}$/);
    const minute = Math.floor((now + OFFER_VALIDITY_MS) / 60_000) * 60_000;
    expect(localInputToInstant(validUntil)).toBe(new Date(minute).toISOString());
  });

  it('hands over an offer on the current listing version that the workspace stores', () => {
    const listing = listingWith({ version: 3 });
    const { fill, method, submit, onSave } = setup(listing);
    fill({ ...PARTIES, amount: '1200,50', currency: 'chf' });
    fireEvent.change(method, { target: { value: 'cash' } });
    fill({ cashDetails: 'Paid to the driver' });
    submit();
    const offer = onSave.mock.calls[0]![0];
    expect(offer).toMatchObject({
      listingId: listing.id,
      listingVersion: 3,
      previousId: null,
      amountMinor: 120050,
      currency: 'CHF',
      paymentMethod: 'cash',
      cashDetails: 'Paid to the driver',
    });
    const stored = store(listing, [], offer).market.offers.find((entry) => entry.id === offer.id);
    expect(stored?.version).toBe(1);
  });

  it('answers the listing request with a quote that starts from it', () => {
    const listing = listingWith({
      mode: 'sea',
      service: 'container',
      container: '1 × 20GP',
      forwarding: {
        incoterm: 'FOB',
        namedPlace: 'Shanghai',
        shipment: 'fcl',
        containerType: '20GP',
        containerCount: 1,
      },
    });
    const { fill, submit, onSave } = setup(listing);
    fill({ ...PARTIES, amount: '3000' });
    submit();
    const offer = onSave.mock.calls[0]![0];
    expect(offer.forwardingQuote).toMatchObject({ incoterm: 'FOB', namedPlace: 'Shanghai' });
    expect(store(listing, [], offer).market.offers.some((entry) => entry.id === offer.id)).toBe(
      true,
    );
  });

  it.each<[string, Record<string, string>, string]>([
    ['an amount with too many decimals', { amount: '12.345' }, t.error_invalid_price],
    ['an unknown currency', { amount: '12', currency: 'QQQ' }, t.error_invalid_price],
    ['a day the month does not have', { validUntil: '2026-02-30T10:00' }, t.error_invalid_market],
  ])('refuses %s and keeps every value', (_name, changes, message) => {
    const { fill, field, submit, onSave } = setup(listingWith());
    fill({ ...PARTIES, ...changes });
    submit();
    expect(screen.getByRole('alert')).toHaveTextContent(message);
    expect(onSave).not.toHaveBeenCalled();
    expect(field('counterparty')?.value).toBe(PARTIES.counterparty);
    if (changes.amount) expect(field('amount')?.value).toBe(changes.amount);
  });
});

describe('a new version of an offer', () => {
  it.each<[string, number, string, string]>([
    ['euros with their two digits', 95000, 'EUR', '950.00'],
    ['yen without digits', 95000, 'JPY', '95000'],
  ])('shows the amount in %s', (_name, amountMinor, currency, shown) => {
    const revised = validateOffer(sampleOffer({ amountMinor, currency }));
    const { field } = setup(listingWith(), revised);
    expect(field('amount')?.value).toBe(shown);
    expect(field('currency')?.value).toBe(currency);
  });

  it('keeps the revised terms and points back to the revised offer', () => {
    const listing = listingWith({ version: 2 });
    const revised = validateOffer(
      sampleOffer({ validUntil: '2099-01-01T00:00:00Z', paymentDays: 45, notes: 'Second round' }),
    );
    const { field, submit, onSave } = setup(listing, revised);
    expect(field('counterparty')?.value).toBe(revised.counterparty);
    expect(field('paymentDays')?.value).toBe('45');
    expect(localInputToInstant(field('validUntil')!.value)).toBe('2099-01-01T00:00:00.000Z');
    submit();
    const offer = onSave.mock.calls[0]![0];
    expect(offer.id).not.toBe(revised.id);
    expect(offer).toMatchObject({
      previousId: revised.id,
      listingVersion: 2,
      notes: 'Second round',
    });
    const stored = store(listing, [{ ...revised, listingVersion: 1 }], offer).market.offers;
    expect(stored.find((entry) => entry.id === offer.id)?.version).toBe(revised.version + 1);
  });
});

describe('reading the offer form', () => {
  it('refuses a blank payment count instead of reading it as immediate payment', () => {
    const form = new FormData();
    for (const [name, value] of Object.entries({
      ...PARTIES,
      direction: 'outgoing',
      amount: '10',
      currency: 'EUR',
      tax: 'excluded',
      paymentDays: '',
      paymentTrigger: 'delivery',
      validUntil: '2099-01-01T10:00',
    })) {
      form.append(name, value);
    }
    const offer = readOfferForm(form, {
      id: 'offer-9',
      listing: { id: 'listing-1', version: 1 },
      revised: null,
      paymentMethod: 'bank',
    });
    expect(
      failureCode(() => validateOffer({ ...offer, version: 1, createdAt: '2026-03-01T10:00:00Z' })),
    ).toBe('invalid_market');
  });
});
