/**
 * Forwarding terms: what a customer asks of a forwarding agent (a request on a listing) and the
 * agent's answer (a quote on an offer). Both are field schemas that the forms render in schema
 * order and that the validators enforce, plus cross-field rules that depend on the transport
 * mode. Every failure raises `invalid_market`.
 */
import type { ListingKind, TransportMode } from './enums';
import { fail } from './errors';
import {
  MAX_AMOUNT_MINOR,
  MAX_QUANTITY,
  isBlank,
  isDay,
  isFiniteNumber,
  isRecord,
  own,
  requireChoice,
  requireList,
  requireNumberIn,
  requireUnique,
  requireWhole,
  exceedsLength,
  type JsonRecord,
} from './validate';

export const INCOTERMS = [
  'EXW',
  'FCA',
  'CPT',
  'CIP',
  'DAP',
  'DPU',
  'DDP',
  'FAS',
  'FOB',
  'CFR',
  'CIF',
] as const;
export type Incoterm = (typeof INCOTERMS)[number];

/** Incoterms allowed only with the modes `sea` and `multimodal`. */
export const SEA_INCOTERMS = ['FAS', 'FOB', 'CFR', 'CIF'] as const;

export const FORWARDING_SCOPES = [
  'door_door',
  'door_terminal',
  'terminal_door',
  'terminal_terminal',
] as const;
export type ForwardingScope = (typeof FORWARDING_SCOPES)[number];

export const FORWARDING_DOCUMENTS = [
  'invoice',
  'packing_list',
  'origin_certificate',
  'export_documents',
  'awb',
  'bl',
  'insurance',
  'dg_declaration',
  'vgm',
  'cim',
  'smgs',
  'cim_smgs',
] as const;
export type ForwardingDocument = (typeof FORWARDING_DOCUMENTS)[number];

export const CHARGE_KINDS = [
  'origin',
  'main',
  'destination',
  'customs',
  'insurance',
  'fuel',
  'security',
  'storage',
  'documents',
  'other',
] as const;
export type ChargeKind = (typeof CHARGE_KINDS)[number];

export const CHARGE_STATUSES = ['included', 'excluded', 'estimated'] as const;
export type ChargeStatus = (typeof CHARGE_STATUSES)[number];

export const MAX_PACKAGES = 20;
export const MAX_DOCUMENTS = 12;
export const MAX_CHARGES = 12;
export const DEFAULT_VOLUME_DIVISOR = 6000;

export const DEFAULT_TEXT_FIELD_LIMIT = 300;
export const DEFAULT_NUMBER_MAX = MAX_QUANTITY;

export type FieldDescriptor =
  | { readonly key: string; readonly kind: 'choice'; readonly choices: readonly string[] }
  | { readonly key: string; readonly kind: 'text'; readonly limit?: number }
  | {
      readonly key: string;
      readonly kind: 'number';
      readonly min?: number;
      readonly max?: number;
      readonly integer?: boolean;
    }
  | { readonly key: string; readonly kind: 'date' };

export type FieldValue = string | number | null;

const choice = (key: string, choices: readonly string[]): FieldDescriptor => ({
  key,
  kind: 'choice',
  choices,
});
const text = (key: string, limit?: number): FieldDescriptor =>
  limit === undefined ? { key, kind: 'text' } : { key, kind: 'text', limit };
const number = (key: string, min: number, max: number, integer = false): FieldDescriptor => ({
  key,
  kind: 'number',
  min,
  max,
  integer,
});
const date = (key: string): FieldDescriptor => ({ key, kind: 'date' });

export const FORWARDING_REQUEST_FIELDS: readonly FieldDescriptor[] = [
  choice('incoterm', ['', ...INCOTERMS]),
  text('namedPlace'),
  choice('scope', FORWARDING_SCOPES),
  choice('modeChoice', ['fixed_mode', 'agent_proposal']),
  choice('priority', ['agreement', 'lowest_total', 'fastest', 'balanced']),
  choice('railService', ['agreement', 'wagon', 'block_train', 'intermodal']),
  choice('wagonType', [
    'agreement',
    'covered',
    'open_wagon',
    'flat_wagon',
    'tank_wagon',
    'hopper',
    'other',
  ]),
  number('wagonCount', 1, 1000, true),
  choice('loadingUnit', [
    'agreement',
    'container_unit',
    'swap_body',
    'semitrailer',
    'bulk_unit',
    'pallet_unit',
  ]),
  choice('railAccess', ['agreement', 'siding', 'freight_terminal', 'both']),
  text('routeNotes', 1500),
  choice('shipment', ['general', 'fcl', 'lcl', 'express', 'consolidated', 'charter', 'breakbulk']),
  text('originCode', 12),
  text('destinationCode', 12),
  choice('containerType', [
    '',
    '20GP',
    '40GP',
    '40HC',
    '45HC',
    '20RF',
    '40RF',
    '20OT',
    '40OT',
    '20FR',
    '40FR',
    'tank',
    'other',
  ]),
  number('containerCount', 1, 1000, true),
  choice('containerOwner', ['agreement', 'carrier', 'shipper']),
  number('pieces', 1, MAX_QUANTITY, true),
  choice('packaging', ['carton', 'pallet', 'crate', 'drum', 'loose', 'other']),
  choice('stackable', ['unknown', 'yes', 'no']),
  choice('dg', ['unknown', 'no', 'yes']),
  text('unNumber', 6),
  choice('lithium', ['unknown', 'no', 'yes']),
  number('tempMin', -273, 300),
  number('tempMax', -273, 300),
  choice('insurance', ['agreement', 'yes', 'no']),
  number('declaredValueMinor', 0, MAX_AMOUNT_MINOR, true),
  text('valueCurrency', 3),
  choice('routing', ['allowed', 'direct']),
  number('maxTransitDays', 1, 365, true),
  number('volumeDivisor', 1, 100_000, true),
  text('notes', 1500),
];

export const FORWARDING_QUOTE_FIELDS: readonly FieldDescriptor[] = [
  choice('incoterm', ['', ...INCOTERMS]),
  text('namedPlace'),
  choice('scope', FORWARDING_SCOPES),
  text('originCode', 12),
  text('destinationCode', 12),
  choice('priceStatus', ['fixed', 'indicative']),
  choice('basis', ['total', 'kg', 'wm', 'container']),
  number('unitRateMinor', 0, MAX_AMOUNT_MINOR, true),
  number('ratedQuantity', 0.001, MAX_QUANTITY),
  number('chargeableKg', 0.001, MAX_QUANTITY),
  choice('freightPayment', ['agreement', 'prepaid', 'collect', 'split']),
  number('depositPercent', 0, 100),
  choice('balanceEvent', ['invoice', 'booking', 'departure', 'arrival', 'delivery', 'documents']),
  date('etd'),
  date('eta'),
  date('cutoffDate'),
  date('documentsDate'),
  number('freeStorageDays', 0, 365, true),
  number('freeDemurrageDays', 0, 365, true),
  number('freeDetentionDays', 0, 365, true),
  number('storageDailyMinor', 0, MAX_AMOUNT_MINOR, true),
  number('demurrageDailyMinor', 0, MAX_AMOUNT_MINOR, true),
  number('detentionDailyMinor', 0, MAX_AMOUNT_MINOR, true),
  choice('spaceStatus', ['on_request', 'pending', 'confirmed']),
  choice('documentType', [
    'agreement',
    'awb',
    'hawb',
    'mawb',
    'bl',
    'seawaybill',
    'cim',
    'smgs',
    'cim_smgs',
  ]),
  choice('documentRelease', ['agreement', 'original', 'electronic', 'telex']),
  text('cancellation', 1500),
  text('notes', 1500),
  choice('actualMode', ['agreement', 'road', 'rail', 'sea', 'air', 'multimodal']),
  text('routePlan', 1500),
];

export interface ForwardingPackage {
  count: number;
  lengthCm: number;
  widthCm: number;
  heightCm: number;
}

export interface ForwardingCharge {
  kind: ChargeKind;
  status: ChargeStatus;
  amountMinor: number | null;
}

/** The forwarding terms of a listing: the schema fields in order, then packages and documents. */
export interface ForwardingRequest {
  incoterm: Incoterm | '';
  namedPlace: string;
  scope: ForwardingScope;
  modeChoice: 'fixed_mode' | 'agent_proposal';
  priority: 'agreement' | 'lowest_total' | 'fastest' | 'balanced';
  railService: 'agreement' | 'wagon' | 'block_train' | 'intermodal';
  wagonType: string;
  wagonCount: number | null;
  loadingUnit: string;
  railAccess: 'agreement' | 'siding' | 'freight_terminal' | 'both';
  routeNotes: string;
  shipment: 'general' | 'fcl' | 'lcl' | 'express' | 'consolidated' | 'charter' | 'breakbulk';
  originCode: string;
  destinationCode: string;
  containerType: string;
  containerCount: number | null;
  containerOwner: 'agreement' | 'carrier' | 'shipper';
  pieces: number | null;
  packaging: 'carton' | 'pallet' | 'crate' | 'drum' | 'loose' | 'other';
  stackable: 'unknown' | 'yes' | 'no';
  dg: 'unknown' | 'no' | 'yes';
  unNumber: string;
  lithium: 'unknown' | 'no' | 'yes';
  tempMin: number | null;
  tempMax: number | null;
  insurance: 'agreement' | 'yes' | 'no';
  declaredValueMinor: number | null;
  valueCurrency: string;
  routing: 'allowed' | 'direct';
  maxTransitDays: number | null;
  volumeDivisor: number | null;
  notes: string;
  packages: ForwardingPackage[];
  documents: ForwardingDocument[];
}

/** The forwarding quote of an offer: the schema fields in order, then the charges. */
export interface ForwardingQuote {
  incoterm: Incoterm | '';
  namedPlace: string;
  scope: ForwardingScope;
  originCode: string;
  destinationCode: string;
  priceStatus: 'fixed' | 'indicative';
  basis: 'total' | 'kg' | 'wm' | 'container';
  unitRateMinor: number | null;
  ratedQuantity: number | null;
  chargeableKg: number | null;
  freightPayment: 'agreement' | 'prepaid' | 'collect' | 'split';
  depositPercent: number | null;
  balanceEvent: 'invoice' | 'booking' | 'departure' | 'arrival' | 'delivery' | 'documents';
  etd: string;
  eta: string;
  cutoffDate: string;
  documentsDate: string;
  freeStorageDays: number | null;
  freeDemurrageDays: number | null;
  freeDetentionDays: number | null;
  storageDailyMinor: number | null;
  demurrageDailyMinor: number | null;
  detentionDailyMinor: number | null;
  spaceStatus: 'on_request' | 'pending' | 'confirmed';
  documentType: string;
  documentRelease: 'agreement' | 'original' | 'electronic' | 'telex';
  cancellation: string;
  notes: string;
  actualMode: 'agreement' | TransportMode;
  routePlan: string;
  charges: ForwardingCharge[];
}

export interface ChargeableWeight {
  volumeM3: number;
  volumetricKg: number;
  chargeableKg: number;
  revenueTons: number;
}

/** A listing's transport mode; empty or absent means none is known. */
export type ModeInput = TransportMode | '' | null | undefined;

/**
 * Validates a value against a field schema: no keys outside the schema and `extraKeys`, each
 * field by its descriptor, and a named place whenever an Incoterm is chosen. The result holds
 * the schema keys in schema order (callers add the extra keys).
 */
export function validateFieldSchema(
  value: unknown,
  schema: readonly FieldDescriptor[],
  extraKeys: readonly string[] = [],
): Record<string, FieldValue> {
  if (!isRecord(value)) fail('invalid_market');
  const allowed = new Set<string>([...schema.map((field) => field.key), ...extraKeys]);
  for (const key of Object.keys(value)) {
    if (!allowed.has(key)) fail('invalid_market');
  }
  const result: Record<string, FieldValue> = {};
  for (const field of schema) {
    Object.defineProperty(result, field.key, {
      value: fieldValue(value, field),
      enumerable: true,
      writable: true,
      configurable: true,
    });
  }
  if (result.incoterm && !result.namedPlace) fail('invalid_market');
  return result;
}

function fieldValue(record: JsonRecord, field: FieldDescriptor): FieldValue {
  const raw = own(record, field.key);
  if (field.kind === 'number') {
    if (raw === undefined || raw === null) return null;
    const checked = requireNumberIn(
      raw,
      field.min ?? 0,
      field.max ?? DEFAULT_NUMBER_MAX,
      'invalid_market',
    );
    if (field.integer && !Number.isSafeInteger(checked)) fail('invalid_market');
    return checked;
  }
  if (raw === undefined || raw === null) {
    return field.kind === 'choice' ? (field.choices[0] ?? '') : '';
  }
  const limit =
    field.kind === 'text' ? (field.limit ?? DEFAULT_TEXT_FIELD_LIMIT) : DEFAULT_TEXT_FIELD_LIMIT;
  if (typeof raw !== 'string' || exceedsLength(raw, limit)) fail('invalid_market');
  if (field.kind === 'choice' && !field.choices.includes(raw)) fail('invalid_market');
  const trimmed = raw.trim();
  if (field.kind === 'date' && trimmed !== '' && !isDay(trimmed)) fail('invalid_market');
  return trimmed;
}

/** Fails when a sea-only Incoterm is used with a known mode other than sea or multimodal. */
export function checkIncotermMode(mode: ModeInput | string, incoterm: string): void {
  if (!mode || mode === 'sea' || mode === 'multimodal') return;
  if ((SEA_INCOTERMS as readonly string[]).includes(incoterm)) fail('invalid_market');
}

const UN_LOCODE = /^[A-Z]{2}[A-Z0-9]{3}$/;
const AIRPORT = /^[A-Z]{3}$/;
const RAIL_LOCATION = /^(?:[A-Z]{2}[A-Z0-9]{3}|[0-9]{5,7})$/;
const MULTIMODAL_LOCATION = /^(?:[A-Z]{3}|[A-Z]{2}[A-Z0-9]{3}|[0-9]{5,7})$/;

/** Whether a location code has the form that the transport mode uses. */
export function locationCodeValid(mode: ModeInput | string, code: string): boolean {
  switch (mode) {
    case 'air':
      return AIRPORT.test(code);
    case 'rail':
      return RAIL_LOCATION.test(code);
    case 'multimodal':
      return MULTIMODAL_LOCATION.test(code);
    default:
      return UN_LOCODE.test(code);
  }
}

function checkLocationCodes(mode: ModeInput, origin: string, destination: string): void {
  if (origin !== '' && !locationCodeValid(mode, origin)) fail('invalid_market');
  if (destination !== '' && !locationCodeValid(mode, destination)) fail('invalid_market');
}

function checkTerminalCodes(scope: string, origin: string, destination: string): void {
  if (scope.startsWith('terminal_') && origin === '') fail('invalid_market');
  if (scope.endsWith('_terminal') && destination === '') fail('invalid_market');
}

function listOf(record: JsonRecord, key: string, max: number): readonly unknown[] {
  const value = own(record, key);
  if (value === undefined || value === null) return [];
  return requireList(value, max, 'invalid_market');
}

function packageDimension(record: JsonRecord, key: string): number {
  return requireNumberIn(own(record, key), 0.01, 100_000, 'invalid_market');
}

function normalizePackage(value: unknown): ForwardingPackage {
  if (!isRecord(value)) fail('invalid_market');
  return {
    count: requireWhole(own(value, 'count'), 'invalid_market', 1, MAX_QUANTITY),
    lengthCm: packageDimension(value, 'lengthCm'),
    widthCm: packageDimension(value, 'widthCm'),
    heightCm: packageDimension(value, 'heightCm'),
  };
}

function normalizeCharge(value: unknown): ForwardingCharge {
  if (!isRecord(value)) fail('invalid_market');
  const amount = own(value, 'amountMinor');
  return {
    kind: requireChoice(own(value, 'kind'), CHARGE_KINDS, 'invalid_market'),
    status: requireChoice(own(value, 'status'), CHARGE_STATUSES, 'invalid_market'),
    amountMinor:
      amount === undefined || amount === null
        ? null
        : requireWhole(amount, 'invalid_market', 0, MAX_AMOUNT_MINOR),
  };
}

function hasWeight(kg: number | null | undefined): boolean {
  return isFiniteNumber(kg) && kg > 0;
}

/**
 * Validates the forwarding terms of a listing with the listing's mode, kind, weight (kg) and
 * volume (m³).
 */
export function validateForwardingRequest(
  value: unknown,
  mode: ModeInput,
  kind: ListingKind = 'cargo',
  kg: number | null = null,
  volumeM3: number | null = null,
): ForwardingRequest {
  const fields = validateFieldSchema(value, FORWARDING_REQUEST_FIELDS, [
    'packages',
    'documents',
  ]) as unknown as Omit<ForwardingRequest, 'packages' | 'documents'>;
  const record = value as JsonRecord;
  checkIncotermMode(mode, fields.incoterm);
  if (fields.modeChoice === 'agent_proposal' && mode !== 'multimodal') fail('invalid_market');

  const packages = listOf(record, 'packages', MAX_PACKAGES).map(normalizePackage);
  if (fields.pieces !== null && packages.length > 0) {
    const counted = packages.reduce((sum, entry) => sum + entry.count, 0);
    if (counted !== fields.pieces) fail('invalid_market');
  }
  const documents = listOf(record, 'documents', MAX_DOCUMENTS).map((entry) =>
    requireChoice(entry, FORWARDING_DOCUMENTS, 'invalid_market'),
  );
  requireUnique(documents, 'invalid_market');

  if (fields.tempMin !== null && fields.tempMax !== null && fields.tempMin > fields.tempMax) {
    fail('invalid_market');
  }
  if (fields.unNumber !== '' && !/^UN[0-9]{4}$/.test(fields.unNumber)) fail('invalid_market');
  checkLocationCodes(mode, fields.originCode, fields.destinationCode);
  if (
    fields.shipment === 'fcl' &&
    (fields.containerType === '' || fields.containerCount === null)
  ) {
    fail('invalid_market');
  }
  if (mode === 'air' && ['fcl', 'lcl', 'breakbulk'].includes(fields.shipment)) {
    fail('invalid_market');
  }
  if (mode === 'sea' && ['express', 'consolidated', 'charter'].includes(fields.shipment)) {
    fail('invalid_market');
  }
  if (kind === 'cargo' && mode === 'air') {
    if (!hasWeight(kg) || (fields.pieces === null && packages.length === 0)) {
      fail('invalid_market');
    }
  }
  if (kind === 'cargo' && fields.shipment === 'lcl') {
    if (!hasWeight(kg) || (!hasWeight(volumeM3) && packages.length === 0)) fail('invalid_market');
  }
  checkTerminalCodes(fields.scope, fields.originCode, fields.destinationCode);
  if (fields.valueCurrency !== '' && !/^[A-Z]{3}$/.test(fields.valueCurrency)) {
    fail('invalid_market');
  }
  if (fields.declaredValueMinor !== null && fields.valueCurrency === '') fail('invalid_market');
  return { ...fields, packages, documents };
}

/**
 * Validates a forwarding quote for a listing of `mode` (empty: no mode known); with an offer
 * amount, the included charges must not exceed it.
 */
export function validateForwardingQuote(
  value: unknown,
  mode: ModeInput = '',
  offerAmountMinor?: number | null,
): ForwardingQuote {
  const fields = validateFieldSchema(value, FORWARDING_QUOTE_FIELDS, [
    'charges',
  ]) as unknown as Omit<ForwardingQuote, 'charges'>;
  const record = value as JsonRecord;
  checkIncotermMode(mode, fields.incoterm);
  if (fields.actualMode !== 'agreement') checkIncotermMode(fields.actualMode, fields.incoterm);
  if (mode && mode !== 'multimodal' && fields.actualMode !== 'agreement') {
    if (fields.actualMode !== mode) fail('invalid_market');
  }
  if (mode === 'air') {
    if (fields.documentType === 'bl' || fields.documentType === 'seawaybill') {
      fail('invalid_market');
    }
    if (fields.documentRelease === 'telex') fail('invalid_market');
  }
  checkLocationCodes(mode, fields.originCode, fields.destinationCode);
  checkTerminalCodes(fields.scope, fields.originCode, fields.destinationCode);
  const charges = listOf(record, 'charges', MAX_CHARGES).map(normalizeCharge);
  if (fields.etd !== '') {
    if (fields.cutoffDate !== '' && fields.cutoffDate > fields.etd) fail('invalid_market');
    if (fields.documentsDate !== '' && fields.documentsDate > fields.etd) fail('invalid_market');
  }
  if (offerAmountMinor !== undefined && offerAmountMinor !== null) {
    const included = charges
      .filter((charge) => charge.status === 'included')
      .reduce((sum, charge) => sum + (charge.amountMinor ?? 0), 0);
    if (included > offerAmountMinor) fail('invalid_market');
  }
  return { ...fields, charges };
}

/**
 * Checks a quote against the listing's request: the quote must hold for the listing's mode, and
 * a request that leaves the mode to the agent needs a quote naming the mode and a route plan.
 */
export function checkQuoteAgainstRequest(
  request: Pick<ForwardingRequest, 'modeChoice'> | null | undefined,
  quote: unknown,
  mode: ModeInput,
): void {
  const checked =
    quote === undefined || quote === null ? null : validateForwardingQuote(quote, mode);
  if (request?.modeChoice === 'agent_proposal') {
    if (!checked || checked.actualMode === 'agreement' || isBlank(checked.routePlan)) {
      fail('invalid_market');
    }
  }
}

/**
 * Volume, volumetric weight, chargeable weight and revenue tons of a set of packages with an
 * actual weight (kg, null when unknown); unrounded.
 */
export function chargeableWeight(
  packages: readonly ForwardingPackage[],
  kg: number | null,
  divisor: number = DEFAULT_VOLUME_DIVISOR,
): ChargeableWeight {
  if (!isFiniteNumber(divisor) || divisor <= 0) fail('invalid_market');
  const cubicCm = packages.reduce(
    (sum, entry) => sum + entry.count * entry.lengthCm * entry.widthCm * entry.heightCm,
    0,
  );
  const actualKg = kg ?? 0;
  const volumeM3 = cubicCm / 1_000_000;
  const volumetricKg = cubicCm / divisor;
  return {
    volumeM3,
    volumetricKg,
    chargeableKg: Math.max(actualKg, volumetricKg),
    revenueTons: Math.max(volumeM3, actualKg / 1000),
  };
}
