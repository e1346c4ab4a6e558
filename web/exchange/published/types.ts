/**
 * The shapes of a published listing as the exchange's backend hands them to the pages: the public
 * details every signed-in user reads, the private details only the owner (and later the booking's
 * participants) read, and the row of the board relations. Shared by the board query, the
 * published exchange, the standing services and the detail view.
 */
import type {
  CargoCategory,
  CustomsOption,
  CustomsParty,
  ForwardingRequest,
  ListingKind,
  LoadSpace,
  Place,
  Price,
  RoadRequirements,
  Service,
  TransportMode,
  VehicleType,
} from '../../domain';

/** Sent as `p_public`, read back as `public_details`; keys in this order. */
export interface PublicListingDetails {
  forwarding: ForwardingRequest | null;
  roadRequirements: RoadRequirements | null;
  askingPrice: Price | null;
  mode: TransportMode;
  vehicleType: VehicleType | '';
  service: Service;
  categories: CargoCategory[];
  customs: CustomsOption;
  customsParty: CustomsParty;
  fromDate: string;
  untilDate: string;
  space: LoadSpace | null;
  kg: number | null;
  pallets: number | null;
  volumeM3: number | null;
  container: string;
  description: string;
  originCountry: string;
  originPostalCode: string;
  destinationPostalCode: string;
  destinationCountry: string;
}

/** Sent as `p_private`: never part of a board row or of what other organisations read. */
export interface PrivateListingDetails {
  sourceDraftId: string;
  origin: Place;
  destination: Place;
  contactName: string;
  contactPhone: string;
  contactEmail: string;
  notes: string;
}

export type ServiceBasis = 'total' | 'kg' | 'pallet' | 'container' | 'unit' | 'wm';
export type ServicePricing = 'fixed' | 'from' | 'on_request';

/** A row of `lq_exchange_listings` / `lq_exchange_rows` (and the public part of `lq_listings`). */
export interface PublishedListingRow {
  id: string;
  created_at: string;
  org_id: string;
  advertiser: string;
  advertiser_country: string;
  advertiser_account_type: 'business' | 'individual' | null;
  kind: ListingKind;
  title: string;
  origin_city: string;
  destination_city: string;
  /** `open`; anything else shows as closed. */
  status: string;
  version: number;
  public_details: PublicListingDetails;
  standing: boolean;
  service_expires_at: string | null;
  service_confirmed_at: string | null;
  service_paused: boolean;
  service_basis: ServiceBasis | null;
  service_pricing: ServicePricing | null;
  service_source_id: string | null;
}

/** A row of `lq_cargo_photos`. */
export interface CargoPhotoRow {
  id: string;
  listing_id: string;
  path: string;
  width: number;
  height: number;
  created_at: string;
}
