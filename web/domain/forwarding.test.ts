import { describe, expect, it } from 'vitest';
import type { ListingKind } from './enums';
import {
  FORWARDING_QUOTE_FIELDS,
  FORWARDING_REQUEST_FIELDS,
  chargeableWeight,
  checkIncotermMode,
  checkQuoteAgainstRequest,
  locationCodeValid,
  validateFieldSchema,
  validateForwardingQuote,
  validateForwardingRequest,
  type FieldDescriptor,
  type ModeInput,
} from './forwarding';
import { failureCode } from './test-support';

const pkg = (count: number, lengthCm = 120, widthCm = 80, heightCm = 100) => ({
  count,
  lengthCm,
  widthCm,
  heightCm,
});

describe('validateFieldSchema', () => {
  const schema: FieldDescriptor[] = [
    { key: 'incoterm', kind: 'choice', choices: ['', 'FOB'] },
    { key: 'namedPlace', kind: 'text', limit: 10 },
    { key: 'count', kind: 'number', min: 1, max: 5, integer: true },
    { key: 'rate', kind: 'number' },
    { key: 'etd', kind: 'date' },
    { key: 'memo', kind: 'text' },
  ];

  it('fills defaults in schema order and trims texts', () => {
    const result = validateFieldSchema({ memo: '  note  ', rate: 0, extra: [] }, schema, ['extra']);
    expect(result).toEqual({
      incoterm: '',
      namedPlace: '',
      count: null,
      rate: 0,
      etd: '',
      memo: 'note',
    });
    expect(Object.keys(result)).toEqual(['incoterm', 'namedPlace', 'count', 'rate', 'etd', 'memo']);
  });

  it.each([
    [[], 'invalid_market'],
    [{ unknown: '' }, 'invalid_market'],
    [JSON.parse('{"__proto__": {}}'), 'invalid_market'],
    [{ incoterm: 'fob', namedPlace: 'Bar' }, 'invalid_market'],
    [{ incoterm: ' FOB', namedPlace: 'Bar' }, 'invalid_market'],
    [{ incoterm: 'FOB' }, 'invalid_market'],
    [{ incoterm: 'FOB', namedPlace: '   ' }, 'invalid_market'],
    [{ incoterm: 'FOB', namedPlace: 'Bar' }, 'passes'],
    [{ namedPlace: 'x'.repeat(11) }, 'invalid_market'],
    [{ namedPlace: 7 }, 'invalid_market'],
    [{ count: 0 }, 'invalid_market'],
    [{ count: 2.5 }, 'invalid_market'],
    [{ count: '2' }, 'invalid_market'],
    [{ rate: 1_000_000.01 }, 'invalid_market'],
    [{ rate: -0.5 }, 'invalid_market'],
    [{ etd: '2026-13-01' }, 'invalid_market'],
    [{ etd: '2026-02-30' }, 'invalid_market'],
    [{ etd: '10.03.2026' }, 'invalid_market'],
    [{ etd: ' 2026-03-10 ' }, 'passes'],
    [{ memo: 'x'.repeat(300) }, 'passes'],
    [{ memo: 'x'.repeat(301) }, 'invalid_market'],
  ])('%o: %s', (value, expected) => {
    expect(failureCode(() => validateFieldSchema(value, schema))).toBe(expected);
  });
});

describe('validateForwardingRequest', () => {
  it('gives every schema key a default, then packages and documents', () => {
    const result = validateForwardingRequest({}, 'road');
    expect(Object.keys(result)).toEqual([
      ...FORWARDING_REQUEST_FIELDS.map((field) => field.key),
      'packages',
      'documents',
    ]);
    expect(result).toMatchObject({
      incoterm: '',
      scope: 'door_door',
      modeChoice: 'fixed_mode',
      shipment: 'general',
      wagonCount: null,
      packages: [],
      documents: [],
    });
  });

  it('stores packages with their four fields only', () => {
    const result = validateForwardingRequest(
      { pieces: 3, packages: [{ ...pkg(3), label: 'x' }], documents: ['invoice', 'vgm'] },
      'road',
    );
    expect(result.packages).toStrictEqual([pkg(3)]);
    expect(result.documents).toEqual(['invoice', 'vgm']);
  });

  type Case = [string, object, ModeInput, ListingKind?, (number | null)?, (number | null)?];
  const cargoByAir = { pieces: 2 };

  it.each<[...Case, string]>([
    [
      'FOB on road',
      { incoterm: 'FOB', namedPlace: 'Bar' },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    ['FOB by sea', { incoterm: 'FOB', namedPlace: 'Bar' }, 'sea', undefined, null, null, 'passes'],
    [
      'FOB multimodal',
      { incoterm: 'FOB', namedPlace: 'Bar' },
      'multimodal',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      'FOB without a named place',
      { incoterm: 'FOB' },
      'sea',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'DAP on road',
      { incoterm: 'DAP', namedPlace: 'Novi Sad' },
      'road',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      'unknown key with empty value',
      { colour: '' },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'agent proposal on road',
      { modeChoice: 'agent_proposal' },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'agent proposal multimodal',
      { modeChoice: 'agent_proposal' },
      'multimodal',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      'pieces 10, packages 4 + 5',
      { pieces: 10, packages: [pkg(4), pkg(5)] },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'pieces 10, packages 4 + 6',
      { pieces: 10, packages: [pkg(4), pkg(6)] },
      'road',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      '21 packages',
      { packages: Array.from({ length: 21 }, () => pkg(1)) },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'package without height',
      { packages: [{ count: 1, lengthCm: 1, widthCm: 1 }] },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'package of 0.001 cm',
      { packages: [pkg(1, 0.001)] },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    ['package count 0', { packages: [pkg(0)] }, 'road', undefined, null, null, 'invalid_market'],
    [
      'packages not a list',
      { packages: { count: 1 } },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'repeated document',
      { documents: ['bl', 'bl'] },
      'sea',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'unknown document',
      { documents: ['passport'] },
      'sea',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'tempMin above tempMax',
      { tempMin: 5, tempMax: 2 },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    ['one temperature only', { tempMin: 5 }, 'road', undefined, null, null, 'passes'],
    ['UN number', { unNumber: 'UN1203' }, 'road', undefined, null, null, 'passes'],
    ['bad UN number', { unNumber: '1203' }, 'road', undefined, null, null, 'invalid_market'],
    ['rail station number', { originCode: '1234567' }, 'rail', undefined, null, null, 'passes'],
    ['rail location code', { originCode: 'RSBEG' }, 'rail', undefined, null, null, 'passes'],
    ['rail airport code', { originCode: 'BEG' }, 'rail', undefined, null, null, 'invalid_market'],
    [
      'air airport code',
      { ...cargoByAir, destinationCode: 'BEG' },
      'air',
      'cargo',
      100,
      null,
      'passes',
    ],
    [
      'air location code',
      { ...cargoByAir, destinationCode: 'RSBEG' },
      'air',
      'cargo',
      100,
      null,
      'invalid_market',
    ],
    ['lower-case code', { originCode: 'rsbeg' }, 'road', undefined, null, null, 'invalid_market'],
    ['fcl without container', { shipment: 'fcl' }, 'sea', undefined, null, null, 'invalid_market'],
    [
      'fcl with container',
      { shipment: 'fcl', containerType: '40HC', containerCount: 2 },
      'sea',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      'lcl by air',
      { ...cargoByAir, shipment: 'lcl' },
      'air',
      'capacity',
      null,
      null,
      'invalid_market',
    ],
    ['charter by sea', { shipment: 'charter' }, 'sea', undefined, null, null, 'invalid_market'],
    ['charter by air', { shipment: 'charter' }, 'air', 'capacity', null, null, 'passes'],
    ['air cargo without weight', cargoByAir, 'air', 'cargo', null, null, 'invalid_market'],
    ['air cargo without pieces', {}, 'air', 'cargo', 100, null, 'invalid_market'],
    ['air cargo with packages', { packages: [pkg(1)] }, 'air', 'cargo', 100, null, 'passes'],
    ['lcl cargo without volume', { shipment: 'lcl' }, 'sea', 'cargo', 100, null, 'invalid_market'],
    ['lcl cargo with volume', { shipment: 'lcl' }, 'sea', 'cargo', 100, 3, 'passes'],
    ['lcl capacity', { shipment: 'lcl' }, 'sea', 'capacity', null, null, 'passes'],
    [
      'terminal_door without origin',
      { scope: 'terminal_door' },
      'sea',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'door_terminal without destination',
      { scope: 'door_terminal', originCode: 'RSBEG' },
      'sea',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'terminal_terminal with both',
      { scope: 'terminal_terminal', originCode: 'RSBEG', destinationCode: 'DEHAM' },
      'sea',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      'declared value without currency',
      { declaredValueMinor: 1000 },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
    [
      'declared value with currency',
      { declaredValueMinor: 1000, valueCurrency: 'EUR' },
      'road',
      undefined,
      null,
      null,
      'passes',
    ],
    [
      'lower-case currency',
      { valueCurrency: 'eur' },
      'road',
      undefined,
      null,
      null,
      'invalid_market',
    ],
  ])('%s', (_name, value, mode, kind, kg, volume, expected) => {
    expect(
      failureCode(() =>
        validateForwardingRequest(value, mode, kind ?? 'cargo', kg ?? null, volume ?? null),
      ),
    ).toBe(expected);
  });
});

describe('validateForwardingQuote', () => {
  it('orders the schema keys and stores charges with three fields', () => {
    const result = validateForwardingQuote(
      { charges: [{ kind: 'main', status: 'included', amountMinor: null, note: 'x' }] },
      'sea',
    );
    expect(Object.keys(result)).toEqual([
      ...FORWARDING_QUOTE_FIELDS.map((field) => field.key),
      'charges',
    ]);
    expect(result.charges).toStrictEqual([{ kind: 'main', status: 'included', amountMinor: null }]);
    expect(result.actualMode).toBe('agreement');
  });

  const charge = (status: string, amountMinor: number | null) => ({
    kind: 'main',
    status,
    amountMinor,
  });

  it.each<[string, object, ModeInput, number | undefined, string]>([
    ['bl by air', { documentType: 'bl' }, 'air', undefined, 'invalid_market'],
    ['seawaybill by air', { documentType: 'seawaybill' }, 'air', undefined, 'invalid_market'],
    ['telex release by air', { documentRelease: 'telex' }, 'air', undefined, 'invalid_market'],
    ['awb by air', { documentType: 'awb' }, 'air', undefined, 'passes'],
    ['road carriage on a sea listing', { actualMode: 'road' }, 'sea', undefined, 'invalid_market'],
    ['sea carriage on a sea listing', { actualMode: 'sea' }, 'sea', undefined, 'passes'],
    ['road carriage multimodal', { actualMode: 'road' }, 'multimodal', undefined, 'passes'],
    ['rail carriage without a mode', { actualMode: 'rail' }, '', undefined, 'passes'],
    [
      'FOB by road carriage',
      { incoterm: 'FOB', namedPlace: 'Bar', actualMode: 'road' },
      'multimodal',
      undefined,
      'invalid_market',
    ],
    [
      'FOB by sea carriage',
      { incoterm: 'FOB', namedPlace: 'Bar', actualMode: 'sea' },
      'multimodal',
      undefined,
      'passes',
    ],
    [
      'cut-off after departure',
      { etd: '2026-03-10', cutoffDate: '2026-03-11' },
      'sea',
      undefined,
      'invalid_market',
    ],
    [
      'cut-off on departure day',
      { etd: '2026-03-10', cutoffDate: '2026-03-10' },
      'sea',
      undefined,
      'passes',
    ],
    [
      'documents after departure',
      { etd: '2026-03-10', documentsDate: '2026-04-01' },
      'sea',
      undefined,
      'invalid_market',
    ],
    ['cut-off without departure', { cutoffDate: '2026-03-11' }, 'sea', undefined, 'passes'],
    ['invalid date', { eta: '2026-02-30' }, 'sea', undefined, 'invalid_market'],
    [
      'included charges over the offer',
      { charges: [charge('included', 600), charge('included', 500)] },
      'sea',
      1000,
      'invalid_market',
    ],
    [
      'included charges equal to the offer',
      { charges: [charge('included', 600), charge('included', 400)] },
      'sea',
      1000,
      'passes',
    ],
    [
      'excluded and estimated do not count',
      { charges: [charge('included', 600), charge('excluded', 500), charge('estimated', 900)] },
      'sea',
      1000,
      'passes',
    ],
    [
      'charges without an offer amount',
      { charges: [charge('included', 5000)] },
      'sea',
      undefined,
      'passes',
    ],
    [
      '13 charges',
      { charges: Array.from({ length: 13 }, () => charge('excluded', null)) },
      'sea',
      undefined,
      'invalid_market',
    ],
    [
      'unknown charge kind',
      { charges: [{ kind: 'tip', status: 'included', amountMinor: 1 }] },
      'sea',
      undefined,
      'invalid_market',
    ],
    [
      'fractional charge',
      { charges: [charge('included', 1.5)] },
      'sea',
      undefined,
      'invalid_market',
    ],
    ['deposit over 100 %', { depositPercent: 101 }, 'sea', undefined, 'invalid_market'],
    ['rated quantity 0', { ratedQuantity: 0 }, 'sea', undefined, 'invalid_market'],
    [
      'terminal origin without code',
      { scope: 'terminal_door' },
      'sea',
      undefined,
      'invalid_market',
    ],
    ['request key on a quote', { pieces: 3 }, 'sea', undefined, 'invalid_market'],
  ])('%s', (_name, value, mode, amount, expected) => {
    expect(failureCode(() => validateForwardingQuote(value, mode, amount))).toBe(expected);
  });
});

describe('checkQuoteAgainstRequest', () => {
  const agent = validateForwardingRequest({ modeChoice: 'agent_proposal' }, 'multimodal');
  const fixed = validateForwardingRequest({}, 'sea');

  it.each([
    ['agent proposal without quote', agent, null, 'multimodal', 'invalid_market'],
    [
      'agent proposal, mode left open',
      agent,
      { routePlan: 'Bar–Beograd' },
      'multimodal',
      'invalid_market',
    ],
    [
      'agent proposal, blank plan',
      agent,
      { actualMode: 'rail', routePlan: '  ' },
      'multimodal',
      'invalid_market',
    ],
    [
      'agent proposal answered',
      agent,
      { actualMode: 'rail', routePlan: 'Bar–Beograd' },
      'multimodal',
      'passes',
    ],
    ['fixed mode without quote', fixed, undefined, 'sea', 'passes'],
    ['fixed mode, quote for another mode', fixed, { actualMode: 'air' }, 'sea', 'invalid_market'],
    ['no request, invalid quote', null, { documentType: 'bl' }, 'air', 'invalid_market'],
  ] as const)('%s: %s', (_name, request, quote, mode, expected) => {
    expect(failureCode(() => checkQuoteAgainstRequest(request, quote, mode))).toBe(expected);
  });
});

describe('modes and codes', () => {
  it.each([
    ['road', 'FOB', 'invalid_market'],
    ['air', 'CIF', 'invalid_market'],
    ['rail', 'FAS', 'invalid_market'],
    ['sea', 'CFR', 'passes'],
    ['multimodal', 'FOB', 'passes'],
    ['', 'FOB', 'passes'],
    ['road', 'EXW', 'passes'],
    ['road', '', 'passes'],
  ])('%o with %o: %s', (mode, incoterm, expected) => {
    expect(failureCode(() => checkIncotermMode(mode, incoterm))).toBe(expected);
  });

  it.each([
    ['air', 'BEG', true],
    ['air', 'RSBEG', false],
    ['rail', '12345', true],
    ['rail', '1234', false],
    ['rail', '12345678', false],
    ['rail', 'RSBE1', true],
    ['multimodal', 'BEG', true],
    ['multimodal', 'RSBEG', true],
    ['multimodal', '1234567', true],
    ['sea', 'BEG', false],
    ['sea', 'DEHAM', true],
    ['road', 'RS1BG', true],
    ['road', '1SBEG', false],
    ['', 'RSBEG', true],
  ])('%o code %o: %s', (mode, code, expected) => {
    expect(locationCodeValid(mode, code)).toBe(expected);
  });
});

describe('chargeableWeight', () => {
  it.each([
    [
      [pkg(2)],
      300,
      6000,
      { volumeM3: 1.92, volumetricKg: 320, chargeableKg: 320, revenueTons: 1.92 },
    ],
    [
      [pkg(2)],
      3000,
      6000,
      { volumeM3: 1.92, volumetricKg: 320, chargeableKg: 3000, revenueTons: 3 },
    ],
    [
      [pkg(2)],
      null,
      5000,
      { volumeM3: 1.92, volumetricKg: 384, chargeableKg: 384, revenueTons: 1.92 },
    ],
    [[], 250, 6000, { volumeM3: 0, volumetricKg: 0, chargeableKg: 250, revenueTons: 0.25 }],
  ] as const)('%o with %o kg and divisor %i', (packages, kg, divisor, expected) => {
    const result = chargeableWeight(packages, kg, divisor);
    for (const [key, value] of Object.entries(expected)) {
      expect(result[key as keyof typeof result]).toBeCloseTo(value, 9);
    }
  });

  it('refuses a divisor that is not positive', () => {
    expect(failureCode(() => chargeableWeight([pkg(1)], 1, 0))).toBe('invalid_market');
  });
});
