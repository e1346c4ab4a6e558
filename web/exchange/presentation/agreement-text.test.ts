import { describe, expect, it } from 'vitest';
import { validateListing, validateOffer, type Agreement } from '../../domain';
import { sampleListing, sampleOffer, samplePlace } from '../../domain/workspace-fixtures';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { agreementText } from './agreement-text';

const ZONE = 'Europe/Belgrade';

/** A road load paid in cash, with every optional site detail and a listing without postal code. */
function roadAgreement(): Agreement {
  const listing = validateListing(
    sampleListing({
      title: 'Furniture Beograd – Wien',
      destination: samplePlace({
        place: 'Wien',
        country: 'AT',
        postalCode: '',
        kind: 'terminal',
        contactName: '',
        phone: '',
        reference: 'Gate 4',
        notes: 'Ring before arrival\nNo weekend deliveries',
      }),
      origin: samplePlace({ reference: 'PO-77', notes: 'Forklift on site' }),
      categories: ['furniture'],
      customs: 'customs',
      customsParty: 'agent',
      container: 'Swap body 7.45 m',
      notes: 'Fragile, keep upright.',
      version: 3,
    }),
  );
  const offer = validateOffer(
    sampleOffer({
      listingVersion: 3,
      direction: 'outgoing',
      paymentMethod: 'cash',
      paymentTrigger: 'delivery',
      paymentDays: 0,
      tax: 'included',
      cashDetails: 'Cash to the driver on unloading',
      excluded: 'Waiting time over 2 h',
      notes: 'Two helpers included.',
      amountMinor: 123450,
      version: 2,
    }),
  );
  return {
    id: 'agreement-7',
    listingId: listing.id,
    offerId: offer.id,
    createdAt: '2026-03-01T10:05:00Z',
    listing,
    offer,
  };
}

/** A sea container with a forwarding request and the agent's quote, paid by bank transfer. */
function seaAgreement(): Agreement {
  const listing = validateListing(
    sampleListing({
      mode: 'sea',
      service: 'container',
      origin: samplePlace({ place: 'Shanghai', country: 'CN', postalCode: '' }),
      destination: samplePlace({ place: 'Koper', country: 'SI', postalCode: '6000' }),
      kg: null,
      pallets: null,
      volumeM3: null,
      container: '2 × 40HC',
      askingPrice: null,
      forwarding: {
        incoterm: 'FOB',
        namedPlace: 'Shanghai',
        shipment: 'fcl',
        containerType: '40HC',
        containerCount: 2,
        valueCurrency: 'USD',
        declaredValueMinor: 5000000,
      },
    }),
  );
  const offer = validateOffer(
    sampleOffer({
      currency: 'USD',
      amountMinor: 480000,
      forwardingQuote: {
        incoterm: 'FOB',
        namedPlace: 'Shanghai',
        priceStatus: 'fixed',
        charges: [{ kind: 'main', status: 'included', amountMinor: 480000 }],
      },
    }),
  );
  return {
    id: 'agreement-8',
    listingId: listing.id,
    offerId: offer.id,
    createdAt: '2026-03-01T10:05:00Z',
    listing,
    offer,
  };
}

function text(agreement: Agreement, language: UiLanguage): string {
  return agreementText(
    agreement,
    EXCHANGE_TEXTS[language],
    WORKSPACE_TEXTS[language],
    language,
    ZONE,
  );
}

describe('agreement draft text', () => {
  it.each<UiLanguage>(['sr', 'en', 'de'])(
    'reads line by line as the %s golden file',
    async (language) => {
      await expect(text(roadAgreement(), language)).toMatchFileSnapshot(
        `golden/agreement-road.${language}.txt`,
      );
    },
  );

  it('puts the request and the quote lines before the agreement id', async () => {
    await expect(text(seaAgreement(), 'en')).toMatchFileSnapshot('golden/agreement-sea.en.txt');
  });

  it('has the same shape in every language: one site block per end, blank lines in place', () => {
    const lengths = (['sr', 'en', 'de'] as const).map(
      (language) => text(roadAgreement(), language).split('\n').length,
    );
    // 44 items, one of whose site notes spans two lines.
    expect(lengths).toEqual([45, 45, 45]);
  });

  it('leaves the cash, container and request lines out for a bank transfer without them', () => {
    const agreement = roadAgreement();
    agreement.listing = { ...agreement.listing, container: '' };
    agreement.offer = { ...agreement.offer, paymentMethod: 'bank', cashDetails: '' };
    const lines = text(agreement, 'en').split('\n');
    const m = EXCHANGE_TEXTS.en;
    expect(lines[1]).toBe('agreement-7');
    expect(lines.some((line) => line.startsWith(`${m.cashDetails}:`))).toBe(false);
    expect(lines.some((line) => line.startsWith(`${m.containerDetails}:`))).toBe(false);
    expect(lines.length).toBe(text(roadAgreement(), 'en').split('\n').length);
  });

  it('writes the creation time in the given zone and names the zone', () => {
    const lines = text(roadAgreement(), 'en').split('\n');
    expect(lines[5]).toMatch(/^Created: .*11:05.* · Europe\/Belgrade$/);
  });
});
