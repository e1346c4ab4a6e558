import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { listingFacts } from './ListingDetail';
import type { PublicListingDetails } from './types';

/** The public part of a road cargo listing, in the order the publishing form stores it. */
function details(over: Partial<PublicListingDetails> = {}): PublicListingDetails {
  return {
    forwarding: null,
    roadRequirements: null,
    askingPrice: { amountMinor: 90000, currency: 'EUR', paymentDays: 30 },
    mode: 'road',
    vehicleType: 'van',
    service: 'groupage',
    categories: ['pallets'],
    customs: 'non_customs',
    customsParty: 'carrier',
    fromDate: '2026-03-02',
    untilDate: '2026-03-06',
    space: null,
    kg: 800,
    pallets: 2,
    volumeM3: null,
    container: '',
    description: 'Two pallets of tiles',
    originCountry: 'DE',
    originPostalCode: '01067',
    destinationPostalCode: '11000',
    destinationCountry: 'RS',
    ...over,
  };
}

/** Each fact as its label and the text it shows. */
function shown(value: PublicListingDetails, language: 'en' | 'de' = 'en') {
  return listingFacts(value, language).map((fact) => {
    const { container } = render(<>{fact.value}</>);
    return [fact.label, container.textContent];
  });
}

describe('the facts of a published listing', () => {
  it('reads as a sheet: read-only labels in a fixed order, countries as flag and name, days formatted', () => {
    expect(shown(details())).toEqual([
      ['Transport mode', 'Road'],
      ['Vehicle type', 'Van'],
      ['Service', 'Groupage'],
      ['Cargo types', 'Pallets'],
      ['Customs', 'Non-customs cargo'],
      ['Customs handled by', 'Carrier'],
      ['Available from', '2 Mar 2026'],
      ['Available until', '6 Mar 2026'],
      ['Weight kg', '800'],
      ['Pallets', '2'],
      ['Volume m³', 'Not specified'],
      ['Container details', 'Not specified'],
      ['Notes', 'Two pallets of tiles'],
      ['From', 'Germany'],
      ['To', 'Serbia'],
    ]);
  });

  it('keeps every detail: one it does not know follows under its own name, in stored order', () => {
    const value = { ...details(), zeta: 'last', alpha: { deck: 2 } } as PublicListingDetails;
    expect(shown(value).slice(-2)).toEqual([
      ['zeta', 'last'],
      ['alpha', '{"deck":2}'],
    ]);
  });

  it('shows the running text across the sheet and a day that is not a day as it is', () => {
    const facts = listingFacts(details({ fromDate: '2026-02-30x' }), 'de');
    expect(facts.filter((fact) => fact.wide).map((fact) => fact.key)).toEqual(['description']);
    expect(facts.find((fact) => fact.key === 'fromDate')?.value).toBe('2026-02-30x');
    expect(facts.find((fact) => fact.key === 'untilDate')?.value).toBe('6. März 2026');
  });
});
