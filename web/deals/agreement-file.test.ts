import { describe, expect, it } from 'vitest';
import { agreementConfirmationText, agreementDetailLines } from './agreement-file';
import { readThread } from './deal-rules';
import { roadBid, roadThread, seaAgreement, seaBid, seaThread } from './test-fixtures';

describe('booking confirmation', () => {
  it('reads line by line as the golden file of a sea booking', async () => {
    const text = agreementConfirmationText(
      seaAgreement(),
      readThread(seaThread()),
      seaBid(),
      'en',
      'UTC',
    );
    await expect(text).toMatchFileSnapshot('golden/confirmation-sea.en.txt');
  });

  it('has no forwarding lines and no empty labelled lines for a road booking without them', () => {
    const agreement = seaAgreement({
      bid_id: 'bid-road-2',
      snapshot: { listing: { public_details: { forwarding: null } }, details: null },
    });
    const lines = agreementConfirmationText(
      agreement,
      readThread(roadThread()),
      roadBid(),
      'en',
      'UTC',
    ).split('\n');
    expect(lines).toEqual([
      'Booking confirmation',
      'agreement-sea',
      '15 Mar 2026, 10:05',
      'Pallets Novi Sad → Wien',
      'Prevoz d.o.o.',
      'Price: EUR\u00a01,234.50',
      'VAT: VAT excluded',
      '30 days · Delivery · Bank transfer',
      'Payer: Shipper d.o.o.',
      'Payee: Prevoz d.o.o.',
      'Scope of service: Loading, transport and unloading',
      'You accept the displayed price and terms. Freight payment is arranged directly with the other party.',
    ]);
  });
});

describe('agreement detail lines', () => {
  it('gives the pickup and delivery lines without a contact line when no contact is given', () => {
    expect(
      agreementDetailLines(
        {
          origin: { place: 'Novi Sad', postalCode: '21000', country: 'RS', phone: 7 },
          destination: { place: 'Wien', country: 'AT', contactName: ' ' },
        },
        'en',
      ),
    ).toEqual(['From: Novi Sad · 21000 · RS', 'To: Wien · AT']);
  });

  it('keeps a note’s line breaks and leaves out an end that is not an object', () => {
    expect(
      agreementDetailLines(
        {
          origin: 'Novi Sad' as never,
          contactEmail: 'ops@example.rs',
          notes: 'Gate 4\nRing first',
        },
        'en',
      ),
    ).toEqual(['ops@example.rs', 'Gate 4\nRing first']);
  });
});
