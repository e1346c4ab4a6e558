import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { validateListing, validateOffer, type Listing } from '../../domain';
import {
  SAMPLE_PHOTO_DATA,
  sampleListing,
  sampleOffer,
  samplePlace,
} from '../../domain/workspace-fixtures';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { AVAILABILITY_TEXTS } from '../board';
import { ListingFacts } from './ListingFacts';
import { OfferTerms } from './OfferTerms';
import { RouteLine } from './RouteLine';

const m = EXCHANGE_TEXTS.en;
const t = WORKSPACE_TEXTS.en;
const PHOTO = { id: 'photo-1', dataUrl: SAMPLE_PHOTO_DATA, width: 10, height: 10 };

function facts(listing: Listing, showPhotos?: boolean) {
  return render(<ListingFacts value={listing} m={m} t={t} language="en" showPhotos={showPhotos} />);
}

describe('route line', () => {
  it('shows a postal code in bold only when the place has one', () => {
    const { container } = render(
      <RouteLine
        value={{
          origin: { place: 'Beograd', country: 'RS', postalCode: '11000' },
          destination: { place: 'Wien', country: 'AT' },
        }}
      />,
    );
    expect([...container.querySelectorAll('strong')].map((node) => node.textContent)).toEqual([
      '11000',
    ]);
    expect(container).toHaveTextContent('RS 11000 Beograd → AT Wien');
  });
});

describe('listing facts', () => {
  it.each<[string, 'cargo' | 'capacity', string, string]>([
    ['a cargo', 'cargo', AVAILABILITY_TEXTS.en.cargoWindow, m.kg],
    ['a capacity', 'capacity', AVAILABILITY_TEXTS.en.capacityWindow, m.freeKg],
  ])('labels the window and the quantities of %s', (_name, kind, window, quantity) => {
    facts(validateListing(sampleListing({ kind })));
    expect(screen.getByText(window).nextElementSibling).toHaveTextContent(
      /^2 Mar 2026 — 4 Mar 2026$/,
    );
    expect(screen.getByText(quantity).nextElementSibling).toHaveTextContent(
      `1200 kg · ${m.pallets}: 4 · 8 m³`,
    );
  });

  it('leaves out what the listing does not state', () => {
    const listing = validateListing(
      sampleListing({
        contactPhone: '',
        origin: samplePlace({ contactName: '', phone: '', reference: '' }),
      }),
    );
    facts(listing);
    expect(screen.queryByText(m.containerDetails)).toBeNull();
    expect(screen.queryByText(new RegExp(`^${m.reference}:`))).toBeNull();
    expect(screen.getByText(m.contact).nextElementSibling).toHaveTextContent(
      /^Ana Petrović · ana@example\.rs$/,
    );
    expect(screen.queryByRole('img')).toBeNull();
  });

  it.each<[string, boolean | undefined, number]>([
    ['by default', undefined, 1],
    ['unless told not to', false, 0],
  ])('shows the photo strip %s', (_name, showPhotos, count) => {
    facts(validateListing(sampleListing({ photos: [PHOTO] })), showPhotos);
    expect(screen.queryAllByRole('img')).toHaveLength(count);
  });

  it('keeps the line breaks of site notes', () => {
    facts(validateListing(sampleListing({ origin: samplePlace({ notes: 'Gate B\nCall first' }) })));
    expect(screen.getByText(/Gate B/).textContent).toBe('Gate B\nCall first');
  });
});

describe('offer terms', () => {
  it.each<[string, Record<string, unknown>, string[], string[]]>([
    [
      'a bank transfer without excluded costs',
      { paymentMethod: 'bank' },
      [m.payer, m.payee, m.scope, m.validUntil],
      [m.cashDetails, m.excludedCosts],
    ],
    [
      'cash with excluded costs',
      { paymentMethod: 'cash', cashDetails: 'To the driver', excluded: 'Tolls' },
      [m.cashDetails, m.excludedCosts],
      [],
    ],
  ])('lists the terms of %s', (_name, changes, shown, hidden) => {
    render(<OfferTerms offer={validateOffer(sampleOffer(changes))} m={m} language="en" />);
    for (const label of shown) expect(screen.getByText(label)).toBeInTheDocument();
    for (const label of hidden) expect(screen.queryByText(label)).toBeNull();
  });

  it('shows the price with its tax and the payment line', () => {
    const { container } = render(
      <OfferTerms offer={validateOffer(sampleOffer({ tax: 'included' }))} m={m} language="en" />,
    );
    expect(container.querySelector('.offer-price')).toHaveTextContent(/EUR\s240\.00 .+/);
    expect(container.querySelector('.offer-price')).toHaveTextContent(m.included);
    expect(container).toHaveTextContent(`30 ${m.days} · ${m.invoice} · ${m.bank}`);
  });
});
