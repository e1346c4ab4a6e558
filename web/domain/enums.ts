/**
 * Ordered value lists of the domain. The order of each list is also the order of the choices that
 * the pages offer.
 */

export const TRANSPORT_MODES = ['road', 'sea', 'air', 'rail', 'multimodal'] as const;
export type TransportMode = (typeof TRANSPORT_MODES)[number];

export const SERVICES = [
  'groupage',
  'full_load',
  'parcel',
  'moving',
  'vehicle',
  'container',
  'special',
] as const;
export type Service = (typeof SERVICES)[number];

export const CARGO_CATEGORIES = [
  'parcels',
  'pallets',
  'vehicles',
  'furniture',
  'appliances',
  'machines',
  'other',
] as const;
export type CargoCategory = (typeof CARGO_CATEGORIES)[number];

export const VEHICLE_TYPES = [
  'van',
  'rigid',
  'tractor',
  'car_transporter',
  'refrigerated',
  'other',
] as const;
export type VehicleType = (typeof VEHICLE_TYPES)[number];

export const CUSTOMS_OPTIONS = ['non_customs', 'customs', 'by_agreement'] as const;
export type CustomsOption = (typeof CUSTOMS_OPTIONS)[number];

export const CUSTOMS_PARTIES = ['carrier', 'customer', 'agent', 'by_agreement'] as const;
export type CustomsParty = (typeof CUSTOMS_PARTIES)[number];

export const PAYMENT_TRIGGERS = ['pickup', 'delivery', 'invoice', 'invoice_and_pod'] as const;
export type PaymentTrigger = (typeof PAYMENT_TRIGGERS)[number];

/** Listing kinds: a load looking for transport, or free capacity looking for a load. */
export const LISTING_KINDS = ['cargo', 'capacity'] as const;
export type ListingKind = (typeof LISTING_KINDS)[number];

/** The largest workspace document and backup text, in UTF-8 bytes of its JSON text. */
export const MAX_WORKSPACE_BYTES = 20_000_000;

/** True when `value` is one of `list` (exact, case-sensitive comparison). */
export function isOneOf<T extends string>(list: readonly T[], value: unknown): value is T {
  return typeof value === 'string' && (list as readonly string[]).includes(value);
}
