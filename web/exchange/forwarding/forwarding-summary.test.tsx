import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import {
  FORWARDING_REQUEST_FIELDS,
  validateForwardingQuote,
  validateForwardingRequest,
  type FieldDescriptor,
  type ForwardingQuote,
  type ForwardingRequest,
} from '../../domain';
import { ForwardingSummary, forwardingSummaryLines, QuoteDifferences } from './index';

const REQUEST: ForwardingRequest = validateForwardingRequest(
  {
    incoterm: 'FCA',
    namedPlace: 'Novi Sad',
    scope: 'door_terminal',
    destinationCode: 'DEHAM',
    pieces: 2,
    declaredValueMinor: 125050,
    valueCurrency: 'USD',
    packages: [{ count: 2, lengthCm: 120, widthCm: 80, heightCm: 100 }],
    documents: ['invoice', 'packing_list'],
  },
  'road',
);

const QUOTE: ForwardingQuote = validateForwardingQuote({
  incoterm: 'FCA',
  namedPlace: 'Novi Sad',
  scope: 'door_terminal',
  destinationCode: 'DEHAM',
  priceStatus: 'indicative',
  unitRateMinor: 1500,
  charges: [
    { kind: 'main', status: 'included', amountMinor: 50000 },
    { kind: 'customs', status: 'estimated', amountMinor: null },
  ],
});

describe('forwardingSummaryLines', () => {
  it('lists the filled fields, documents and packages of a request', () => {
    const lines = forwardingSummaryLines(REQUEST, 'en');
    expect(lines).toEqual(
      expect.arrayContaining([
        'Incoterm: FCA',
        'Service scope: Door to terminal',
        'Number of pieces: 2',
        // A request's amounts are in its own value currency, whatever the caller's is.
        'Declared value: 1250.50 USD',
        'Documents to agree with agent: Invoice, Packing list',
        '2 × 120 × 80 × 100 cm',
      ]),
    );
    // Empty texts and unset numbers leave no line; choice fields always have one.
    expect(lines.some((line) => line.startsWith('Named place: Novi Sad'))).toBe(true);
    expect(lines.some((line) => line.startsWith('Origin code'))).toBe(false);
    expect(lines.some((line) => line.startsWith('Number of containers'))).toBe(false);
    expect(lines.filter((line) => line.startsWith('Stackable: '))).toEqual([
      'Stackable: Not specified',
    ]);
  });

  it.each([
    [
      'en',
      'EUR',
      [
        'Unit rate: 15.00 EUR',
        'Main carriage: 500.00 EUR (Included)',
        'Customs clearance: — EUR (Estimated)',
      ],
    ],
    ['en', 'JPY', ['Unit rate: 1500 JPY', 'Main carriage: 50000 JPY (Included)']],
    ['de', 'EUR', ['Einheitspreis: 15.00 EUR', 'Hauptlauf: 500.00 EUR (Inbegriffen)']],
  ])('shows a quote in %s with amounts in %s', (language, currency, expected) => {
    const lines = forwardingSummaryLines(QUOTE, language, true, currency);
    expect(lines).toEqual(expect.arrayContaining(expected));
    expect(lines.some((line) => line.includes('×'))).toBe(false);
  });

  it('summarises a field added to the schema', () => {
    const fields: readonly FieldDescriptor[] = [
      ...FORWARDING_REQUEST_FIELDS,
      { key: 'hsCode', kind: 'text' },
    ];
    const withExtra = { ...REQUEST, hsCode: '8471' } as ForwardingRequest;
    expect(forwardingSummaryLines(withExtra, 'en', false, 'EUR', fields)).toContain('hsCode: 8471');
  });
});

describe('ForwardingSummary', () => {
  it('shows nothing without terms', () => {
    const { container } = render(<ForwardingSummary value={null} language="en" />);
    expect(container).toBeEmptyDOMElement();
  });

  it('heads a request with its Incoterm and place and estimates the chargeable weight', () => {
    const { container } = render(<ForwardingSummary value={REQUEST} language="en" grossKg={300} />);
    expect(container.querySelector('summary')).toHaveTextContent(
      'International freight details FCA Novi Sad',
    );
    expect(container.querySelector('details')?.open).toBe(false);
    // 2 × 120 × 80 × 100 cm³ = 1.92 m³, 320 kg by the default divisor of 6000.
    expect(container).toHaveTextContent(
      'Volume 1.920 m³ · volumetric weight 320.00 kg · chargeable weight 320.00 kg · W/M 1.920',
    );
  });

  it('takes the heavier actual weight and the request’s own divisor', () => {
    const heavy = { ...REQUEST, volumeDivisor: 4000 };
    const { container } = render(<ForwardingSummary value={heavy} language="en" grossKg={2500} />);
    expect(container).toHaveTextContent('volumetric weight 480.00 kg');
    expect(container).toHaveTextContent('chargeable weight 2,500.00 kg · W/M 2.500');
  });

  it('warns that an estimate cannot be accepted, opened as a quote', () => {
    const { container } = render(<ForwardingSummary value={QUOTE} language="en" quote />);
    expect(container.querySelector('details')?.open).toBe(true);
    expect(screen.getByRole('note')).toHaveTextContent(
      'An estimate cannot be accepted. Request a revised firm quote.',
    );
    expect(container).not.toHaveTextContent('m³');
  });

  it('gives a firm quote no warning', () => {
    render(<ForwardingSummary value={{ ...QUOTE, priceStatus: 'fixed' }} language="en" quote />);
    expect(screen.queryByRole('note')).toBeNull();
  });
});

describe('QuoteDifferences', () => {
  it.each<[string, Partial<ForwardingQuote>, string[]]>([
    [
      'nothing for matching terms up to case and spaces',
      { namedPlace: '  novi SAD ', destinationCode: 'deham' },
      [],
    ],
    [
      'the scope by its text',
      { scope: 'door_door' },
      ['Service scope: Door to terminal → Door to door'],
    ],
    [
      'emptied and added values as a dash',
      { incoterm: '', namedPlace: '', originCode: 'RSNSA' },
      ['Incoterm: FCA → —', 'Named place: Novi Sad → —', 'Origin code (UN/LOCODE): — → RSNSA'],
    ],
  ])('shows %s', (_case, change, expected) => {
    render(<QuoteDifferences request={REQUEST} quote={{ ...QUOTE, ...change }} language="en" />);
    const warning = screen.queryByRole('alert');
    if (expected.length === 0) {
      expect(warning).toBeNull();
      return;
    }
    expect(warning).toHaveTextContent('Differences from request — review before accepting');
    expect([...warning!.querySelectorAll('li')].map((item) => item.textContent)).toEqual(expected);
  });

  it.each([
    ['no request', null, QUOTE],
    ['no quote', REQUEST, null],
  ])('shows nothing with %s', (_case, request, quote) => {
    const { container } = render(
      <QuoteDifferences request={request} quote={quote} language="en" />,
    );
    expect(container).toBeEmptyDOMElement();
  });
});
