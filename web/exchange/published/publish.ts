/**
 * The rules behind publishing a local draft: which drafts may be published, the vehicle type the
 * form offers, the public and private details sent for a draft, the kept publish request, and the
 * text an exchange action shows when it fails.
 */
import {
  normalizePostalCode,
  type Listing,
  type ListingKind,
  type Place,
  type VehicleType,
  type WorkspaceDocument,
} from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { memberTypeTexts } from '../../account/member-texts';
import type { AccountType, MemberRole } from '../../account/organization';
import { DurableRequest } from '../../shell/backend';
import { PUBLISHED_EXCHANGE_TEXTS } from './texts';
import type {
  PrivateListingDetails,
  PublicListingDetails,
  ServiceBasis,
  ServicePricing,
} from './types';

/** Owners and dispatchers publish and negotiate; every other role only browses. */
export function isActingRole(role: MemberRole | ''): boolean {
  return role === 'owner' || role === 'dispatcher';
}

/** A listing id as alert routes carry it: 36 hexadecimal digits and hyphens. */
export function isListingId(value: string): boolean {
  return /^[0-9a-f-]{36}$/i.test(value);
}

const DEMO_DRAFT_PREFIX = 'demo-listing-';
export const MAX_DRAFT_FILTER = 160;
export const DRAFT_CHOICES = 50;
export const MAX_PUBLIC_PLACE = 200;
export const MAX_PUBLIC_POSTAL = 20;
export const MAX_PUBLIC_DESCRIPTION = 3000;

/** The workspace's drafts that may be published: no archived draft and no demonstration draft. */
export function publishableDrafts(document: Pick<WorkspaceDocument, 'market'>): Listing[] {
  return document.market.listings.filter(
    (listing) => !listing.archived && !listing.id.startsWith(DEMO_DRAFT_PREFIX),
  );
}

/** The drafts offered for `filter`: titles containing it, the chosen draft always, first 50. */
export function draftChoices(drafts: readonly Listing[], filter: string, chosenId: string) {
  const needle = filter.trim().toLocaleLowerCase();
  return drafts
    .filter((draft) => draft.id === chosenId || draft.title.toLocaleLowerCase().includes(needle))
    .slice(0, DRAFT_CHOICES);
}

/** Vehicle types of the publish form; '' is "not specified / other type". */
export function vehicleChoices(accountType: AccountType): Array<VehicleType | ''> {
  if (accountType === 'individual') return ['van'];
  return ['', 'van', 'car_transporter', 'rigid', 'tractor', 'refrigerated', 'other'];
}

/** Vehicle types of the workspace's vehicles by id. */
export type VehicleTypes = ReadonlyMap<string, VehicleType>;

export function vehicleTypesOf(document: Pick<WorkspaceDocument, 'vehicles'>): VehicleTypes {
  return new Map(document.vehicles.map((vehicle) => [vehicle.id, vehicle.type]));
}

/** The current type of the vehicle a capacity draft is linked to, when there is one. */
export function linkedVehicleType(draft: Listing, vehicles: VehicleTypes): VehicleType | null {
  if (draft.kind !== 'capacity' || !draft.vehicleId) return null;
  return vehicles.get(draft.vehicleId) ?? null;
}

/** The vehicle type the form starts with for a draft. */
export function defaultVehicleType(
  draft: Listing,
  vehicles: VehicleTypes,
  accountType: AccountType,
): VehicleType | '' {
  const linked = linkedVehicleType(draft, vehicles);
  if (linked) return linked;
  if (draft.vehicleType) return draft.vehicleType;
  return accountType === 'individual' ? 'van' : '';
}

/** What the publish form adds to the draft. */
export interface PublishForm {
  vehicleType: VehicleType | '';
  publicOrigin: string;
  publicDestination: string;
  originPostalCode: string;
  destinationPostalCode: string;
  description: string;
  /** For a capacity published as a standing service offer. */
  standing: { basis: ServiceBasis; pricing: ServicePricing } | null;
}

export interface PublishArgs {
  p_basis?: ServiceBasis;
  p_pricing?: ServicePricing;
  p_org: string;
  p_kind: ListingKind;
  p_title: string;
  p_origin: string;
  p_destination: string;
  p_public: PublicListingDetails;
  p_private: PrivateListingDetails;
}

/**
 * A publication as it is kept until the backend answers for good. The request id (`p_id`) is the
 * kept entry's own; the photos are named by id and taken from the draft after publishing, so
 * the kept entry stays small enough for the page's storage.
 */
export interface PublishRequest {
  args: PublishArgs;
  photoIds: string[];
}

function publishedPlace(place: Place, postalCode: string): Place {
  const copy: Place = { ...place };
  delete copy.postalCode;
  const code = normalizePostalCode(postalCode);
  return code ? { ...copy, postalCode: code } : copy;
}

/**
 * The request for publishing `draft` as the form describes it. Throws the domain's
 * `invalid_postal_code` when a postal code is malformed. The result shares nothing with the draft.
 */
export function buildPublishRequest(
  draft: Listing,
  form: PublishForm,
  vehicles: VehicleTypes,
  orgId: string,
): PublishRequest {
  const linked = linkedVehicleType(draft, vehicles);
  const vehicleType =
    draft.kind === 'capacity' && draft.vehicleId
      ? (linked ?? draft.vehicleType ?? form.vehicleType)
      : form.vehicleType;
  const origin = publishedPlace(draft.origin, form.originPostalCode);
  const destination = publishedPlace(draft.destination, form.destinationPostalCode);
  const details: PublicListingDetails = {
    forwarding: draft.forwarding ?? null,
    roadRequirements: draft.roadRequirements ?? null,
    askingPrice: draft.askingPrice ?? null,
    mode: draft.mode,
    vehicleType,
    service: draft.service,
    categories: [...draft.categories],
    customs: draft.customs,
    customsParty: draft.customsParty,
    fromDate: draft.fromDate,
    untilDate: draft.untilDate,
    space: draft.space ?? null,
    kg: draft.kg,
    pallets: draft.pallets,
    volumeM3: draft.volumeM3,
    container: draft.container,
    description: form.description.trim(),
    originCountry: draft.origin.country,
    originPostalCode: origin.postalCode ?? '',
    destinationPostalCode: destination.postalCode ?? '',
    destinationCountry: draft.destination.country,
  };
  const standing = draft.kind === 'capacity' ? form.standing : null;
  const args: PublishArgs = {
    ...(standing ? { p_basis: standing.basis, p_pricing: standing.pricing } : {}),
    p_org: orgId,
    p_kind: draft.kind,
    p_title: draft.title,
    p_origin: form.publicOrigin.trim(),
    p_destination: form.publicDestination.trim(),
    p_public: details,
    p_private: {
      sourceDraftId: draft.id,
      origin,
      destination,
      contactName: draft.contactName,
      contactPhone: draft.contactPhone,
      contactEmail: draft.contactEmail,
      notes: draft.notes,
    },
  };
  return structuredClone({ args, photoIds: draft.photos.map((photo) => photo.id) });
}

/** The backend function that publishes a kept request. */
export function publishFunction(
  request: PublishRequest,
): 'lq_publish_service' | 'lq_publish_draft' {
  return request.args.p_basis ? 'lq_publish_service' : 'lq_publish_draft';
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  value !== null && typeof value === 'object' && !Array.isArray(value);

/** Whether a stored entry is a publication of this organisation's draft. */
export function isPublishRequestFor(orgId: string, draftId: string) {
  return (value: unknown): value is PublishRequest => {
    if (!isObject(value) || !isObject(value.args)) return false;
    const { args, photoIds } = value;
    return (
      Array.isArray(photoIds) &&
      photoIds.every((id) => typeof id === 'string') &&
      args.p_org === orgId &&
      (args.p_kind === 'cargo' || args.p_kind === 'capacity') &&
      typeof args.p_title === 'string' &&
      typeof args.p_origin === 'string' &&
      typeof args.p_destination === 'string' &&
      isObject(args.p_public) &&
      isObject(args.p_private) &&
      args.p_private.sourceDraftId === draftId
    );
  };
}

/** Longest kept publication in storage, in characters. */
export const MAX_KEPT_PUBLISH_REQUEST = 64_000;
/** A publication whose answer was lost is offered for checking for a week. */
export const KEPT_PUBLISH_REQUEST_MS = 7 * 86_400_000;

export interface PublishRequestOptions {
  storage?: () => Storage;
  now?: () => number;
  newRequestId?: () => string;
}

/**
 * The kept publication of one draft. It survives a reload, so a publication whose answer was
 * lost is checked with the same `p_id` instead of being published a second time.
 */
export function publishRequestStore(
  userId: string,
  orgId: string,
  draftId: string,
  options: PublishRequestOptions = {},
): DurableRequest<PublishRequest> {
  return new DurableRequest<PublishRequest>({
    key: `lornav-publish-v1:${userId}:${orgId}:${draftId}`,
    maxLength: MAX_KEPT_PUBLISH_REQUEST,
    maxAgeMs: KEPT_PUBLISH_REQUEST_MS,
    accepts: isPublishRequestFor(orgId, draftId),
    ...options,
  });
}

function backendMessage(error: unknown): string {
  if (error instanceof Error) return error.message;
  if (isObject(error) && typeof error.message === 'string') return error.message;
  return '';
}

/** The text an exchange action shows for its failure, chosen by the backend's message. */
export function actionFailureText(error: unknown, language: UiLanguage): string {
  const message = backendMessage(error);
  if (message.includes('individual_service_restricted')) {
    return memberTypeTexts[language].restricted;
  }
  if (message.includes('verification_required')) {
    return PUBLISHED_EXCHANGE_TEXTS[language].needsVerification;
  }
  return PUBLISHED_EXCHANGE_TEXTS[language].failure;
}
