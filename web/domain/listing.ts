/**
 * Listings (cargo looking for transport, capacity looking for cargo), their places and photos,
 * asking prices, typed price texts and offers. Every validator accepts any JSON value and either
 * returns a fresh record with its keys in a fixed order or throws a `DomainError`; unless a rule
 * names another code the code is `invalid_market`.
 */
import {
  CARGO_CATEGORIES,
  CUSTOMS_OPTIONS,
  CUSTOMS_PARTIES,
  LISTING_KINDS,
  PAYMENT_TRIGGERS,
  SERVICES,
  TRANSPORT_MODES,
  VEHICLE_TYPES,
  type CargoCategory,
  type CustomsOption,
  type CustomsParty,
  type ListingKind,
  type PaymentTrigger,
  type Service,
  type TransportMode,
  type VehicleType,
} from './enums';
import { fail } from './errors';
import { currencyMinorDigits } from './format';
import {
  validateForwardingQuote,
  validateForwardingRequest,
  type ForwardingQuote,
  type ForwardingRequest,
} from './forwarding';
import { optionalText, requiredText } from './workspace-fields';
import {
  normalizeLoadSpace,
  normalizeRoadRequirements,
  type LoadSpace,
  type RoadRequirements,
} from './space';
import {
  MAX_AMOUNT_MINOR,
  hasKey,
  hasKeysInOrder,
  readAll,
  instantTime,
  isMissing,
  isRecord,
  own,
  requireAmountMinor,
  requireBoolean,
  requireChoice,
  requireChoiceList,
  requireDay,
  requireEmail,
  requireIdentifier,
  requireInstant,
  requireList,
  requirePhone,
  requireQuantity,
  requireRecord,
  requireUnique,
  requireWhole,
  type JsonRecord,
} from './validate';

export const PLACE_KINDS = ['address', 'terminal'] as const;
export type PlaceKind = (typeof PLACE_KINDS)[number];

export const PAYMENT_METHODS = ['bank', 'cash'] as const;
export type PaymentMethod = (typeof PAYMENT_METHODS)[number];

export const OFFER_DIRECTIONS = ['outgoing', 'received'] as const;
export type OfferDirection = (typeof OFFER_DIRECTIONS)[number];

export const TAX_OPTIONS = ['included', 'excluded', 'not_applicable'] as const;
export type TaxOption = (typeof TAX_OPTIONS)[number];

/** Most photos a listing carries. */
export const MAX_LISTING_PHOTOS = 4;
/** Longest side of a listing photo in pixels. */
export const MAX_PHOTO_SIDE = 1600;
/** Longest data address of a listing photo, in characters. */
export const MAX_PHOTO_DATA_URL = 350_000;

export interface Place {
  place: string;
  country: string;
  postalCode?: string;
  kind: PlaceKind;
  contactName: string;
  phone: string;
  reference: string;
  notes: string;
}

export interface ListingPhoto {
  id: string;
  dataUrl: string;
  width: number;
  height: number;
}

export interface Price {
  amountMinor: number;
  currency: string;
  paymentDays?: number;
  paymentTrigger?: PaymentTrigger;
  paymentMethod?: PaymentMethod;
}

export interface Listing {
  id: string;
  vehicleType?: VehicleType;
  space?: LoadSpace;
  roadRequirements?: RoadRequirements;
  forwarding?: ForwardingRequest;
  kind: ListingKind;
  title: string;
  origin: Place;
  destination: Place;
  fromDate: string;
  untilDate: string;
  mode: TransportMode;
  service: Service;
  categories: CargoCategory[];
  askingPrice?: Price | null;
  kg: number | null;
  pallets: number | null;
  volumeM3: number | null;
  customs: CustomsOption;
  customsParty: CustomsParty;
  vehicleId: string | null;
  contactName: string;
  contactPhone: string;
  contactEmail: string;
  container: string;
  notes: string;
  photos: ListingPhoto[];
  version: number;
  archived: boolean;
  createdAt: string;
  updatedAt: string;
}

export interface Offer {
  id: string;
  listingId: string;
  forwardingQuote?: ForwardingQuote;
  listingVersion: number;
  previousId: string | null;
  direction: OfferDirection;
  counterparty: string;
  amountMinor: number;
  currency: string;
  tax: TaxOption;
  paymentMethod: PaymentMethod;
  paymentTrigger: PaymentTrigger;
  paymentDays: number;
  payer: string;
  payee: string;
  cashDetails: string;
  validUntil: string;
  scope: string;
  excluded: string;
  notes: string;
  version: number;
  createdAt: string;
}

const M = 'invalid_market';
const COUNTRY_PATTERN = /^[A-Z]{2}$/;
const POSTAL_CODE_PATTERN = /^[A-Z0-9][A-Z0-9 -]*$/;
const PHOTO_PATTERN = /^data:image\/jpeg;base64,\/9j\/[A-Za-z0-9+/]*={0,2}$/;
const PRICE_TEXT_PATTERN = /^(\d{1,10})(?:\.(\d{1,4}))?$/;
const MAX_VERSION = 1_000_000;

function text(record: JsonRecord, key: string, limit = 500): string {
  return requiredText(own(record, key), M, limit);
}

function optionalField(record: JsonRecord, key: string, limit = 500): string {
  return optionalText(own(record, key), M, limit);
}

/** Runs a check whose failure is reported later, by the field that owns the value. */
function quietly<T>(check: () => T): T | undefined {
  try {
    return check();
  } catch {
    return undefined;
  }
}

/** A currency code known to the runtime; anything else fails with `invalid_price`. */
function requireCurrency(value: unknown): string {
  const code = requiredText(value, 'invalid_price', 3);
  currencyMinorDigits(code);
  return code;
}

/** Trimmed, upper-case postal code; the empty text when there is none. */
export function normalizePostalCode(value: unknown): string {
  if (value === undefined || value === null || value === '') return '';
  if (typeof value !== 'string') fail('invalid_postal_code');
  const code = value.trim().toUpperCase();
  if (code === '') return '';
  if (code.length > 20 || !POSTAL_CODE_PATTERN.test(code)) fail('invalid_postal_code');
  return code;
}

const PLACE_KEYS = [
  'place',
  'country',
  'postalCode',
  'kind',
  'contactName',
  'phone',
  'reference',
  'notes',
] as const;
const PHOTO_KEYS = ['id', 'dataUrl', 'width', 'height'] as const;
const PRICE_KEYS = [
  'amountMinor',
  'currency',
  'paymentDays',
  'paymentTrigger',
  'paymentMethod',
] as const;
/** The listing's own keys in order; with `vehicleType`, `space`, `roadRequirements` or `forwarding` it is copied. */
const LISTING_KEYS = [
  'id',
  'kind',
  'title',
  'origin',
  'destination',
  'fromDate',
  'untilDate',
  'mode',
  'service',
  'categories',
  'askingPrice',
  'kg',
  'pallets',
  'volumeM3',
  'customs',
  'customsParty',
  'vehicleId',
  'contactName',
  'contactPhone',
  'contactEmail',
  'container',
  'notes',
  'photos',
  'version',
  'archived',
  'createdAt',
  'updatedAt',
] as const;
/** An offer with a forwarding quote is copied. */
const OFFER_KEYS = [
  'id',
  'listingId',
  'listingVersion',
  'previousId',
  'direction',
  'counterparty',
  'amountMinor',
  'currency',
  'tax',
  'paymentMethod',
  'paymentTrigger',
  'paymentDays',
  'payer',
  'payee',
  'cashDetails',
  'validUntil',
  'scope',
  'excluded',
  'notes',
  'version',
  'createdAt',
] as const;

/*
 * With `adopt` (reading a backup text, whose parsed records nobody else holds), a record already
 * in normal form is handed back as it is instead of as an equal copy; see the workspace records.
 */

export function validatePlace(value: unknown): Place {
  return readPlace(value, false);
}

function readPlace(value: unknown, adopt: boolean): Place {
  const input = requireRecord(value, M);
  const country = requiredText(own(input, 'country'), M, 2);
  if (!COUNTRY_PATTERN.test(country)) fail(M);
  const place = text(input, 'place');
  const postalCode = normalizePostalCode(own(input, 'postalCode'));
  const kind = requireChoice(own(input, 'kind'), PLACE_KINDS, M);
  const contactName = optionalField(input, 'contactName');
  const phone = requirePhone(own(input, 'phone'), M);
  const reference = optionalField(input, 'reference');
  const notes = optionalField(input, 'notes', 3000);
  if (
    adopt &&
    hasKeysInOrder(input, PLACE_KEYS, 0b100) &&
    (postalCode === '' ? !hasKey(input, 'postalCode') : own(input, 'postalCode') === postalCode)
  ) {
    return input as unknown as Place;
  }
  return postalCode === ''
    ? { place, country, kind, contactName, phone, reference, notes }
    : { place, country, postalCode, kind, contactName, phone, reference, notes };
}

export function validatePhoto(value: unknown): ListingPhoto {
  return readPhoto(value, false);
}

function readPhoto(value: unknown, adopt: boolean): ListingPhoto {
  const input = requireRecord(value, M);
  const dataUrl = requiredText(own(input, 'dataUrl'), M, MAX_PHOTO_DATA_URL);
  if (!PHOTO_PATTERN.test(dataUrl)) fail(M);
  const width = requireWhole(own(input, 'width'), M, 1, Number.MAX_SAFE_INTEGER);
  const height = requireWhole(own(input, 'height'), M, 1, Number.MAX_SAFE_INTEGER);
  if (width > MAX_PHOTO_SIDE || height > MAX_PHOTO_SIDE) fail(M);
  const id = requireIdentifier(own(input, 'id'), M);
  if (adopt && hasKeysInOrder(input, PHOTO_KEYS)) return input as unknown as ListingPhoto;
  return { id, dataUrl, width, height };
}

export function validatePrice(value: unknown): Price {
  return readPrice(value, false);
}

function readPrice(value: unknown, adopt: boolean): Price {
  const input = requireRecord(value, M);
  const currency = requireCurrency(own(input, 'currency'));
  const price: Price = {
    amountMinor: requireAmountMinor(own(input, 'amountMinor'), M, 1),
    currency,
  };
  if (!isMissing(input, 'paymentDays')) {
    price.paymentDays = requireWhole(own(input, 'paymentDays'), M, 0, 365);
  }
  if (!isMissing(input, 'paymentTrigger')) {
    price.paymentTrigger = requireChoice(own(input, 'paymentTrigger'), PAYMENT_TRIGGERS, M);
  }
  if (!isMissing(input, 'paymentMethod')) {
    price.paymentMethod = requireChoice(own(input, 'paymentMethod'), PAYMENT_METHODS, M);
  }
  // A payment term given as null is left out of the normal form.
  if (
    adopt &&
    hasKeysInOrder(input, PRICE_KEYS, 0b11100) &&
    hasKey(input, 'paymentDays') === (price.paymentDays !== undefined) &&
    hasKey(input, 'paymentTrigger') === (price.paymentTrigger !== undefined) &&
    hasKey(input, 'paymentMethod') === (price.paymentMethod !== undefined)
  ) {
    return input as unknown as Price;
  }
  return price;
}

/**
 * A price typed by the user (`12,5`, ` 1250 `, `99.99`) in minor units of `currency`. The first
 * comma is read as the decimal point; thousands separators are not accepted.
 */
export function parsePriceText(value: unknown, currency: string): number {
  const digits = currencyMinorDigits(currency);
  if (typeof value !== 'string') fail('invalid_price');
  const match = PRICE_TEXT_PATTERN.exec(value.trim().replace(',', '.'));
  if (!match) fail('invalid_price');
  const whole = match[1] ?? '';
  const fraction = match[2] ?? '';
  if (fraction.length > digits) fail('invalid_price');
  const amount = Number(whole + fraction.padEnd(digits, '0'));
  if (!Number.isSafeInteger(amount) || amount < 1 || amount > MAX_AMOUNT_MINOR) {
    fail('invalid_price');
  }
  return amount;
}

function optionalVehicleType(input: JsonRecord): VehicleType | undefined {
  const value = own(input, 'vehicleType');
  if (value === undefined || value === null || value === '') return undefined;
  return requireChoice(value, VEHICLE_TYPES, M);
}

function requireVersion(value: unknown): number {
  return requireWhole(value, M, 1, MAX_VERSION);
}

export function validateListing(value: unknown): Listing {
  return readListing(value, false);
}

/** `validateListing`; see above for `adopt`. */
export function readListing(value: unknown, adopt: boolean): Listing {
  const input = requireRecord(value, M);
  const categories = requireChoiceList(own(input, 'categories'), CARGO_CATEGORIES, 7, M);
  if (categories.length === 0) fail(M);
  const contactEmail = requireEmail(own(input, 'contactEmail'), M);
  const contactPhone = requirePhone(own(input, 'contactPhone'), M);
  if (contactEmail === '' && contactPhone === '') fail(M);
  const archived = requireBoolean(own(input, 'archived'), M);

  const id = requireIdentifier(own(input, 'id'), M);
  const vehicleType = optionalVehicleType(input);
  const space = isMissing(input, 'space') ? undefined : normalizeLoadSpace(own(input, 'space'));
  const roadRequirements = isMissing(input, 'roadRequirements')
    ? undefined
    : normalizeRoadRequirements(own(input, 'roadRequirements'));
  // The forwarding request depends on fields stored after it. When one of those is broken the
  // request waits, and the broken field fails in its own place below.
  let forwarding: ForwardingRequest | undefined;
  let forwardingPending = false;
  if (!isMissing(input, 'forwarding')) {
    const mode = quietly(() => requireChoice(own(input, 'mode'), TRANSPORT_MODES, M));
    const kind = quietly(() => requireChoice(own(input, 'kind'), LISTING_KINDS, M));
    const kg = quietly(() => requireQuantity(own(input, 'kg'), M));
    const volume = quietly(() => requireQuantity(own(input, 'volumeM3'), M));
    if (mode === undefined || kind === undefined || kg === undefined || volume === undefined) {
      forwardingPending = true;
    } else {
      forwarding = validateForwardingRequest(own(input, 'forwarding'), mode, kind, kg, volume);
    }
  }
  const kind = requireChoice(own(input, 'kind'), LISTING_KINDS, M);
  const title = text(input, 'title', 160);
  const origin = readPlace(own(input, 'origin'), adopt);
  const destination = readPlace(own(input, 'destination'), adopt);
  const fromDate = requireDay(own(input, 'fromDate'), M);
  const untilDate = requireDay(own(input, 'untilDate'), M);
  const mode = requireChoice(own(input, 'mode'), TRANSPORT_MODES, M);
  const service = requireChoice(own(input, 'service'), SERVICES, M);
  const price = own(input, 'askingPrice');
  const askingPrice =
    price === undefined ? undefined : price === null ? null : readPrice(price, adopt);
  const kg = requireQuantity(own(input, 'kg'), M);
  const pallets = requireQuantity(own(input, 'pallets'), M, true);
  const volumeM3 = requireQuantity(own(input, 'volumeM3'), M);
  if (forwardingPending) fail(M);
  const customs = requireChoice(own(input, 'customs'), CUSTOMS_OPTIONS, M);
  const customsParty = requireChoice(own(input, 'customsParty'), CUSTOMS_PARTIES, M);
  if (!hasKey(input, 'vehicleId')) fail(M);
  const rawVehicleId = own(input, 'vehicleId');
  const vehicleId = rawVehicleId === null ? null : requireIdentifier(rawVehicleId, M);
  const contactName = text(input, 'contactName');
  const container = optionalField(input, 'container');
  const notes = optionalField(input, 'notes', 5000);
  const rawPhotos = own(input, 'photos');
  const photos =
    rawPhotos === undefined
      ? []
      : readAll(requireList(rawPhotos, MAX_LISTING_PHOTOS, M), readPhoto, adopt);
  const version = requireVersion(own(input, 'version'));
  const createdAt = requireInstant(own(input, 'createdAt'), M);
  const updatedAt = requireInstant(own(input, 'updatedAt'), M);

  requireUnique(photos, M, (photo) => photo.id);
  if (untilDate < fromDate) fail(M);
  if (kind === 'cargo' && categories.length !== 1) fail(M);
  if (instantTime(updatedAt) < instantTime(createdAt)) fail(M);
  if (vehicleId !== null && (kind !== 'capacity' || mode !== 'road')) fail(M);
  if (service === 'container' && container.trim() === '') fail(M);

  if (
    adopt &&
    vehicleType === undefined &&
    space === undefined &&
    roadRequirements === undefined &&
    forwarding === undefined &&
    origin === own(input, 'origin') &&
    destination === own(input, 'destination') &&
    askingPrice === price &&
    photos === rawPhotos &&
    hasKeysInOrder(input, LISTING_KEYS, 1 << LISTING_KEYS.indexOf('askingPrice'))
  ) {
    // Its categories are the given list, whose values the rules return unchanged.
    return input as unknown as Listing;
  }
  return {
    id,
    ...(vehicleType === undefined ? {} : { vehicleType }),
    ...(space === undefined ? {} : { space }),
    ...(roadRequirements === undefined ? {} : { roadRequirements }),
    ...(forwarding === undefined ? {} : { forwarding }),
    kind,
    title,
    origin,
    destination,
    fromDate,
    untilDate,
    mode,
    service,
    categories,
    ...(askingPrice === undefined ? {} : { askingPrice }),
    kg,
    pallets,
    volumeM3,
    customs,
    customsParty,
    vehicleId,
    contactName,
    contactPhone,
    contactEmail,
    container,
    notes,
    photos,
    version,
    archived,
    createdAt,
    updatedAt,
  };
}

export function validateOffer(value: unknown): Offer {
  return readOffer(value, false);
}

/** `validateOffer`; see above for `adopt`. */
export function readOffer(value: unknown, adopt: boolean): Offer {
  const input = requireRecord(value, M);
  const currency = requireCurrency(own(input, 'currency'));

  const id = requireIdentifier(own(input, 'id'), M);
  const listingId = requireIdentifier(own(input, 'listingId'), M);
  // The quote is checked against the offer's amount, which is stored after it; a broken amount
  // fails in its own place.
  let forwardingQuote: ForwardingQuote | undefined;
  if (!isMissing(input, 'forwardingQuote')) {
    const amount = quietly(() => requireAmountMinor(own(input, 'amountMinor'), M, 1));
    if (amount !== undefined) {
      forwardingQuote = validateForwardingQuote(
        own(input, 'forwardingQuote'),
        'multimodal',
        amount,
      );
    }
  }
  const listingVersion = requireVersion(own(input, 'listingVersion'));
  if (!hasKey(input, 'previousId')) fail(M);
  const rawPreviousId = own(input, 'previousId');
  const previousId = rawPreviousId === null ? null : requireIdentifier(rawPreviousId, M);
  const direction = requireChoice(own(input, 'direction'), OFFER_DIRECTIONS, M);
  const counterparty = text(input, 'counterparty');
  const amountMinor = requireAmountMinor(own(input, 'amountMinor'), M, 1);
  if (!isMissing(input, 'forwardingQuote') && forwardingQuote === undefined) fail(M);
  const tax = requireChoice(own(input, 'tax'), TAX_OPTIONS, M);
  const paymentMethod = requireChoice(own(input, 'paymentMethod'), PAYMENT_METHODS, M);
  const paymentTrigger = requireChoice(own(input, 'paymentTrigger'), PAYMENT_TRIGGERS, M);
  const paymentDays = requireWhole(own(input, 'paymentDays'), M, 0, 365);
  const payer = text(input, 'payer');
  const payee = text(input, 'payee');
  const cashDetails = optionalField(input, 'cashDetails', 2000);
  const validUntil = requireInstant(own(input, 'validUntil'), M);
  const scope = text(input, 'scope', 3000);
  const excluded = optionalField(input, 'excluded', 3000);
  const notes = optionalField(input, 'notes', 5000);
  const version = requireVersion(own(input, 'version'));
  const createdAt = requireInstant(own(input, 'createdAt'), M);

  if (paymentMethod === 'cash' && cashDetails.trim() === '') fail(M);
  if (instantTime(validUntil) <= instantTime(createdAt)) fail('offer_expired');

  if (adopt && forwardingQuote === undefined && hasKeysInOrder(input, OFFER_KEYS)) {
    return input as unknown as Offer;
  }
  return {
    id,
    listingId,
    ...(forwardingQuote === undefined ? {} : { forwardingQuote }),
    listingVersion,
    previousId,
    direction,
    counterparty,
    amountMinor,
    currency,
    tax,
    paymentMethod,
    paymentTrigger,
    paymentDays,
    payer,
    payee,
    cashDetails,
    validUntil,
    scope,
    excluded,
    notes,
    version,
    createdAt,
  };
}

const INDIVIDUAL_CATEGORIES: readonly string[] = [
  'parcels',
  'pallets',
  'furniture',
  'appliances',
  'other',
];

function withinLimit(value: unknown, limit: number): boolean {
  return value === null || value === undefined || (typeof value === 'number' && value <= limit);
}

/**
 * True when a listing stays within what an individual (non-business) account may publish: a small
 * road transport of parcels or groupage in a van, of at most 1500 kg, 6 pallets and 20 m³.
 */
export function fitsIndividualLimits(listing: unknown): boolean {
  if (!isRecord(listing)) return false;
  const vehicleType = own(listing, 'vehicleType');
  const service = own(listing, 'service');
  const categories = own(listing, 'categories');
  return (
    own(listing, 'mode') === 'road' &&
    (service === 'parcel' || service === 'groupage') &&
    (vehicleType === undefined ||
      vehicleType === null ||
      vehicleType === '' ||
      vehicleType === 'van') &&
    Array.isArray(categories) &&
    categories.length > 0 &&
    categories.every((category) => INDIVIDUAL_CATEGORIES.includes(category as string)) &&
    withinLimit(own(listing, 'kg'), 1500) &&
    withinLimit(own(listing, 'pallets'), 6) &&
    withinLimit(own(listing, 'volumeM3'), 20)
  );
}
