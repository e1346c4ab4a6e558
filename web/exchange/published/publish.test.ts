import { describe, expect, it } from 'vitest';
import { normalizeWorkspace, type Listing, type WorkspaceDocument } from '../../domain';
import {
  sampleListing,
  samplePlace,
  sampleVehicle,
  sampleWorkspace,
  SAMPLE_PHOTO_DATA,
} from '../../domain/workspace-fixtures';
import {
  actionFailureText,
  buildPublishRequest,
  defaultVehicleType,
  draftChoices,
  isListingId,
  isPublishRequestFor,
  publishableDrafts,
  publishFunction,
  vehicleChoices,
  vehicleTypesOf,
  type PublishForm,
} from './publish';

function workspace(listings: Array<Record<string, unknown>>, vehicles = [sampleVehicle()]) {
  return normalizeWorkspace(
    sampleWorkspace({ market: { listings, offers: [], agreements: [] }, vehicles, trips: [] }),
  ) as WorkspaceDocument;
}

const TRACTOR = sampleVehicle({ id: 'v1', type: 'tractor' });
const draft = (overrides: Record<string, unknown> = {}) =>
  workspace([sampleListing(overrides)], [TRACTOR]).market.listings[0] as Listing;

const FORM: PublishForm = {
  vehicleType: 'rigid',
  publicOrigin: '  Beograd  ',
  publicDestination: 'Novi Sad',
  originPostalCode: ' 11 000 ',
  destinationPostalCode: '',
  description: ' Four pallets ',
  standing: null,
};

describe('drafts offered for publishing', () => {
  it('leaves out archived drafts and the demonstration drafts', () => {
    const document = workspace([
      sampleListing({ id: 'keep-1', title: 'Kept' }),
      sampleListing({ id: 'gone-1', archived: true }),
      sampleListing({ id: 'demo-listing-1' }),
      sampleListing({ id: 'my-demo-listing-2' }),
    ]);
    expect(publishableDrafts(document).map((listing) => listing.id)).toEqual([
      'keep-1',
      'my-demo-listing-2',
    ]);
  });

  it('narrows by title without regard to case, always keeps the chosen one, offers 50', () => {
    const drafts = Array.from({ length: 60 }, (_, index) =>
      draft({ id: `d${index}`, title: index % 2 ? `Pallets ${index}` : `Machines ${index}` }),
    );
    expect(draftChoices(drafts, 'PALLETS', 'd4').map((d) => d.id)).toEqual([
      'd1',
      'd3',
      'd4',
      ...drafts.filter((_, i) => i > 4 && i % 2).map((d) => d.id),
    ]);
    expect(draftChoices(drafts, '', '')).toHaveLength(50);
  });
});

describe('vehicle type of a publication', () => {
  const vehicles = vehicleTypesOf(workspace([], [TRACTOR]));
  const noVehicles = new Map();

  it.each([
    // [case, draft fields, vehicle known to the workspace, account, form default, published]
    [
      'a capacity linked to a vehicle',
      { kind: 'capacity', vehicleId: 'v1', vehicleType: 'van' },
      true,
      'business',
      'tractor',
      'tractor',
    ],
    [
      'a capacity whose vehicle is unknown here',
      { kind: 'capacity', vehicleId: 'v1', vehicleType: 'van' },
      false,
      'business',
      'van',
      'van',
    ],
    [
      'a capacity whose vehicle is unknown, no draft type',
      { kind: 'capacity', vehicleId: 'v1' },
      false,
      'business',
      '',
      'rigid',
    ],
    [
      'a capacity without a vehicle',
      { kind: 'capacity', vehicleType: 'van' },
      true,
      'business',
      'van',
      'rigid',
    ],
    [
      'a cargo with a draft type',
      { kind: 'cargo', vehicleType: 'van' },
      true,
      'business',
      'van',
      'rigid',
    ],
    ['a cargo without a type, business', { kind: 'cargo' }, true, 'business', '', 'rigid'],
    ['a cargo without a type, individual', { kind: 'cargo' }, true, 'individual', 'van', 'rigid'],
  ] as const)(
    '%s: form default %j, published %j',
    (_name, fields, known, account, formDefault, sent) => {
      const listing = draft(fields);
      const types = known ? vehicles : noVehicles;
      expect(defaultVehicleType(listing, types, account)).toBe(formDefault);
      const request = buildPublishRequest(listing, FORM, types, 'org-a');
      expect(request.args.p_public.vehicleType).toBe(sent);
    },
  );

  it('offers individuals a van only and businesses the unspecified type first', () => {
    expect(vehicleChoices('individual')).toEqual(['van']);
    expect(vehicleChoices('business')).toEqual([
      '',
      'van',
      'car_transporter',
      'rigid',
      'tractor',
      'refrigerated',
      'other',
    ]);
  });
});

describe('buildPublishRequest', () => {
  const photo = { id: 'ph-1', dataUrl: SAMPLE_PHOTO_DATA, width: 4, height: 3 };

  it('sends the public part of the draft and keeps addresses and contacts private', () => {
    const listing = draft({
      destination: samplePlace({
        place: 'Bulevar 5, Novi Sad',
        postalCode: '21000',
        country: 'RS',
      }),
      photos: [photo],
    });
    const { args, photoIds } = buildPublishRequest(listing, FORM, new Map(), 'org-a');
    expect(photoIds).toEqual(['ph-1']);
    expect(Object.keys(args)).toEqual([
      'p_org',
      'p_kind',
      'p_title',
      'p_origin',
      'p_destination',
      'p_public',
      'p_private',
    ]);
    expect(args).toMatchObject({
      p_org: 'org-a',
      p_kind: 'cargo',
      p_title: listing.title,
      p_origin: 'Beograd',
      p_destination: 'Novi Sad',
    });
    expect(Object.keys(args.p_public)).toEqual([
      'forwarding',
      'roadRequirements',
      'askingPrice',
      'mode',
      'vehicleType',
      'service',
      'categories',
      'customs',
      'customsParty',
      'fromDate',
      'untilDate',
      'space',
      'kg',
      'pallets',
      'volumeM3',
      'container',
      'description',
      'originCountry',
      'originPostalCode',
      'destinationPostalCode',
      'destinationCountry',
    ]);
    expect(args.p_public).toMatchObject({
      description: 'Four pallets',
      originPostalCode: '11 000',
      destinationPostalCode: '',
      originCountry: 'RS',
      forwarding: null,
      space: null,
    });
    expect(JSON.stringify(args.p_public)).not.toMatch(/Bulevar|Petrović|example\.rs|\+381/);
    expect(args.p_private).toEqual({
      sourceDraftId: listing.id,
      origin: { ...listing.origin, postalCode: '11 000' },
      destination: (({ postalCode: _, ...rest }) => rest)(listing.destination),
      contactName: listing.contactName,
      contactPhone: listing.contactPhone,
      contactEmail: listing.contactEmail,
      notes: listing.notes,
    });
  });

  it('is a copy: later edits of the draft do not reach the kept request', () => {
    const listing = draft();
    const request = buildPublishRequest(listing, FORM, new Map(), 'org-a');
    listing.categories.push('machines');
    listing.origin.contactName = 'Changed';
    expect(request.args.p_public.categories).toEqual(['pallets']);
    expect(request.args.p_private.origin.contactName).toBe('Ana');
  });

  it('publishes a capacity as a standing offer only when asked, and never a cargo', () => {
    const standing = { basis: 'pallet', pricing: 'from' } as const;
    const capacity = buildPublishRequest(
      draft({ kind: 'capacity' }),
      { ...FORM, standing },
      new Map(),
      'o',
    );
    expect(capacity.args).toMatchObject({ p_basis: 'pallet', p_pricing: 'from' });
    expect(publishFunction(capacity)).toBe('lq_publish_service');
    const cargo = buildPublishRequest(draft(), { ...FORM, standing }, new Map(), 'o');
    expect('p_basis' in cargo.args).toBe(false);
    expect(publishFunction(cargo)).toBe('lq_publish_draft');
  });

  it('refuses a malformed postal code', () => {
    expect(() =>
      buildPublishRequest(draft(), { ...FORM, destinationPostalCode: '#12' }, new Map(), 'o'),
    ).toThrow(expect.objectContaining({ code: 'invalid_postal_code' }));
  });
});

describe('kept publications', () => {
  const kept = buildPublishRequest(draft(), FORM, new Map(), 'org-a');
  const accepts = isPublishRequestFor('org-a', 'listing-1');

  it.each([
    ['the same draft of the same organisation', kept, true],
    ['another organisation', { ...kept, args: { ...kept.args, p_org: 'org-b' } }, false],
    [
      'another draft',
      {
        ...kept,
        args: { ...kept.args, p_private: { ...kept.args.p_private, sourceDraftId: 'x' } },
      },
      false,
    ],
    ['no photo list', { args: kept.args }, false],
    ['an unknown kind', { ...kept, args: { ...kept.args, p_kind: 'boat' } }, false],
    ['a text', 'x', false],
    ['null', null, false],
  ])('%s: %s', (_name, value, expected) => {
    expect(accepts(value)).toBe(expected);
  });
});

describe('actionFailureText', () => {
  it.each([
    [
      { code: 'P0001', message: 'individual_service_restricted' },
      'This transport is unavailable to individuals. Choose a parcel or small groupage shipment by van.',
    ],
    [
      new Error('refused: verification_required for org'),
      'Complete the profile and document review before offering transport.',
    ],
    [
      { code: 'P0001', message: 'listing_changed' },
      'The action did not complete. Check your connection and permissions.',
    ],
    [
      { details: 'verification_required' },
      'The action did not complete. Check your connection and permissions.',
    ],
    [
      new TypeError('Failed to fetch'),
      'The action did not complete. Check your connection and permissions.',
    ],
    [null, 'The action did not complete. Check your connection and permissions.'],
  ])('%j → %s', (error, text) => {
    expect(actionFailureText(error, 'en')).toBe(text);
  });

  it('speaks the interface language', () => {
    expect(actionFailureText({ message: 'verification_required' }, 'de')).toMatch(
      /Dokumentenprüfung/,
    );
  });
});

describe('isListingId', () => {
  it.each([
    ['0f8fad5b-d9cb-469f-a165-70867728950e', true],
    ['0F8FAD5B-D9CB-469F-A165-70867728950E', true],
    ['0f8fad5b-d9cb-469f-a165-70867728950', false],
    ['0f8fad5b-d9cb-469f-a165-70867728950ex', false],
    ['0f8fad5g-d9cb-469f-a165-70867728950e', false],
    ['', false],
  ])('%j → %s', (id, expected) => {
    expect(isListingId(id)).toBe(expected);
  });
});
