/**
 * Reading the listing draft form into a listing, and the choices the form offers to an account.
 * Kept apart from the component so the whole reading can be checked on a plain `FormData`.
 */
import {
  CARGO_CATEGORIES,
  SERVICES,
  TRANSPORT_MODES,
  VEHICLE_TYPES,
  normalizePostalCode,
  parsePriceText,
  type CargoCategory,
  type CustomsOption,
  type CustomsParty,
  type Listing,
  type ListingKind,
  type ListingPhoto,
  type PaymentMethod,
  type PaymentTrigger,
  type Place,
  type PlaceKind,
  type Price,
  type Service,
  type TransportMode,
  type Vehicle,
  type VehicleType,
} from '../../domain';
import { formNumber, formText } from '../../shell/ui/form-values';
import { readForwardingRequestForm } from '../forwarding';
import { readLoadSpaceForm } from '../LoadSpaceFields';
import { readRoadRequirementsForm } from '../read-road-requirements';

/** A listing as the forms hand it over: the workspace command adds version, state and times. */
export type ListingDraft = Omit<Listing, 'version' | 'archived' | 'createdAt' | 'updatedAt'>;

/** Fields suggested for a new cargo draft (by the listing assistant); any of them may be missing. */
export type ListingPrefill = Partial<Omit<ListingDraft, 'id' | 'kind'>>;

/** What the form offers to choose from; an individual account moves small loads by road only. */
export interface ListingChoices {
  vehicleTypes: readonly VehicleType[];
  modes: readonly TransportMode[];
  services: readonly Service[];
  categories: readonly CargoCategory[];
}

const INDIVIDUAL_CHOICES: ListingChoices = {
  vehicleTypes: ['van'],
  modes: ['road'],
  services: SERVICES.filter((service) => service === 'parcel' || service === 'groupage'),
  categories: CARGO_CATEGORIES.filter(
    (category) => category !== 'vehicles' && category !== 'machines',
  ),
};

const ALL_CHOICES: ListingChoices = {
  vehicleTypes: VEHICLE_TYPES,
  modes: TRANSPORT_MODES,
  services: SERVICES,
  categories: CARGO_CATEGORIES,
};

export function listingChoices(individual: boolean): ListingChoices {
  return individual ? INDIVIDUAL_CHOICES : ALL_CHOICES;
}

export const PLACE_PREFIXES = ['origin_', 'destination_'] as const;
export type PlacePrefix = (typeof PLACE_PREFIXES)[number];

/** What the form itself knows besides its fields. */
export interface ListingFormContext {
  id: string;
  kind: ListingKind;
  vehicles: readonly Vehicle[];
  /** The photos of the edited draft or of the prefill; the form does not change them. */
  photos: readonly ListingPhoto[];
}

function readPlace(form: FormData, prefix: PlacePrefix): Place {
  const postalCode = normalizePostalCode(formText(form, `${prefix}postalCode`));
  return {
    place: formText(form, `${prefix}place`),
    country: formText(form, `${prefix}country`).toUpperCase(),
    ...(postalCode === '' ? {} : { postalCode }),
    kind: formText(form, `${prefix}kind`) as PlaceKind,
    contactName: formText(form, `${prefix}contactName`),
    phone: formText(form, `${prefix}phone`),
    reference: formText(form, `${prefix}reference`),
    notes: formText(form, `${prefix}notes`),
  };
}

/**
 * The container text: what was typed, or else what the forwarding request says about its
 * containers ("2 × 40HC" for a full-container shipment, "LCL" for a shared one).
 */
function containerText(form: FormData): string {
  const typed = formText(form, 'container');
  if (typed !== '') return typed;
  const shipment = formText(form, 'fr_shipment');
  if (shipment === 'lcl') return 'LCL';
  if (shipment !== 'fcl') return '';
  return [formText(form, 'fr_containerCount'), formText(form, 'fr_containerType')]
    .filter((part) => part !== '')
    .join(' × ');
}

/** The asking price; none when the amount is blank, payment terms only when days are given. */
function readAskingPrice(form: FormData): Price | null {
  const amount = formText(form, 'askingPrice');
  if (amount === '') return null;
  const currency = formText(form, 'askingCurrency').toUpperCase();
  const price: Price = { amountMinor: parsePriceText(amount, currency), currency };
  const days = formText(form, 'askingPaymentDays');
  if (days !== '') {
    price.paymentDays = Number(days);
    price.paymentTrigger = formText(form, 'askingPaymentTrigger') as PaymentTrigger;
    price.paymentMethod = formText(form, 'askingPaymentMethod') as PaymentMethod;
  }
  return price;
}

function readCategories(form: FormData): CargoCategory[] {
  const chosen = new Set(form.getAll('categories'));
  return CARGO_CATEGORIES.filter((category) => chosen.has(category));
}

/**
 * The listing draft in the submitted form. Readers of the widgets raise a `DomainError` for a
 * value they refuse (`invalid_postal_code`, `invalid_price`, `invalid_number`, ...); everything
 * else is left to `validateListing`.
 */
export function readListingForm(form: FormData, context: ListingFormContext): ListingDraft {
  const origin = readPlace(form, 'origin_');
  const destination = readPlace(form, 'destination_');
  const mode = formText(form, 'mode') as TransportMode;
  const road = mode === 'road';
  const capacityByRoad = context.kind === 'capacity' && road;
  const vehicleId = capacityByRoad ? formText(form, 'vehicleId') : '';
  const vehicle =
    vehicleId === '' ? undefined : context.vehicles.find((entry) => entry.id === vehicleId);

  let vehicleType = formText(form, 'vehicleType') as VehicleType | '';
  let roadRequirements = road ? readRoadRequirementsForm(form) : null;
  if (vehicle) {
    // A capacity of a known vehicle offers what that vehicle is and carries.
    vehicleType = vehicle.type;
    roadRequirements = vehicle.roadRequirements ?? null;
  }
  const space = readLoadSpaceForm(form) ?? null;
  const forwarding = readForwardingRequestForm(form) ?? null;

  return {
    id: context.id,
    ...(vehicleType === '' ? {} : { vehicleType }),
    ...(space === null ? {} : { space }),
    ...(roadRequirements === null ? {} : { roadRequirements }),
    ...(forwarding === null ? {} : { forwarding }),
    kind: context.kind,
    title: formText(form, 'title'),
    origin,
    destination,
    fromDate: formText(form, 'fromDate'),
    untilDate: formText(form, 'untilDate'),
    mode,
    service: formText(form, 'service') as Service,
    categories: readCategories(form),
    askingPrice: readAskingPrice(form),
    kg: formNumber(form, 'kg'),
    pallets: formNumber(form, 'pallets'),
    volumeM3: formNumber(form, 'volumeM3'),
    customs: formText(form, 'customs') as CustomsOption,
    customsParty: formText(form, 'customsParty') as CustomsParty,
    vehicleId: vehicleId === '' ? null : vehicleId,
    contactName: formText(form, 'contactName'),
    contactPhone: formText(form, 'contactPhone'),
    contactEmail: formText(form, 'contactEmail'),
    container: containerText(form),
    notes: formText(form, 'notes'),
    photos: [...context.photos],
  };
}
