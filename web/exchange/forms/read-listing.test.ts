import { describe, expect, it } from 'vitest';
import {
  applyWorkspaceCommand,
  fitsIndividualLimits,
  normalizeWorkspace,
  type ListingKind,
  type WorkspaceDocument,
} from '../../domain';
import { failureCode } from '../../domain/test-support';
import { sampleVehicle, sampleWorkspace } from '../../domain/workspace-fixtures';
import { listingChoices, readListingForm, type ListingDraft } from './read-listing';

type Entries = Record<string, string | string[]>;

/** What a filled-in form of a small road cargo submits; `changes` replace or add fields. */
function formOf(changes: Entries = {}): FormData {
  const entries: Entries = {
    title: '  Pallets to Wien ',
    origin_place: 'Beograd',
    origin_postalCode: ' 11000 ',
    origin_country: 'rs',
    origin_kind: 'address',
    origin_contactName: '',
    origin_phone: '',
    origin_reference: '',
    origin_notes: '',
    destination_place: 'Wien',
    destination_postalCode: '',
    destination_country: 'AT',
    destination_kind: 'terminal',
    destination_contactName: 'Karl',
    destination_phone: '+43 1 234 5678',
    destination_reference: 'Gate 4',
    destination_notes: '',
    fromDate: '2026-03-02',
    untilDate: '2026-03-04',
    vehicleType: '',
    mode: 'road',
    service: 'groupage',
    categories: 'pallets',
    kg: '1200',
    pallets: '4',
    volumeM3: '',
    sp_deckWidthM: '2.4',
    sp_stackable: 'unknown',
    customs: 'by_agreement',
    customsParty: 'by_agreement',
    askingPrice: '',
    askingCurrency: 'eur',
    askingPaymentDays: '',
    askingPaymentTrigger: 'invoice',
    askingPaymentMethod: 'cash',
    contactName: 'Ana Petrović',
    contactPhone: '+381 64 123 4567',
    contactEmail: '',
    notes: '',
    ...changes,
  };
  const form = new FormData();
  for (const [name, value] of Object.entries(entries)) {
    for (const item of Array.isArray(value) ? value : [value]) form.append(name, item);
  }
  return form;
}

const VEHICLE = sampleVehicle({
  id: 'vehicle-1',
  type: 'refrigerated',
  roadRequirements: { equipment: ['tail_lift'], minC: 2, maxC: 8 },
}) as unknown as WorkspaceDocument['vehicles'][number];

function read(changes: Entries = {}, kind: ListingKind = 'cargo'): ListingDraft {
  return readListingForm(formOf(changes), {
    id: 'draft-1',
    kind,
    vehicles: [VEHICLE],
    photos: [],
  });
}

/** Saves the draft as the local exchange does, through the workspace's listing command. */
function save(draft: ListingDraft): WorkspaceDocument {
  const document = normalizeWorkspace(sampleWorkspace({ vehicles: [VEHICLE] }));
  return applyWorkspaceCommand(
    document,
    { type: 'market_listing', value: draft, expectedVersion: null },
    '2026-03-01T10:00:00Z',
  );
}

describe('reading the listing form', () => {
  it('hands over a draft the listing command stores as it was read', () => {
    const draft = read();
    const stored = save(draft).market.listings.find((listing) => listing.id === 'draft-1');
    expect(stored).toMatchObject({ ...draft, version: 1, archived: false });
    expect(draft).toMatchObject({
      title: 'Pallets to Wien',
      origin: { place: 'Beograd', country: 'RS', postalCode: '11000' },
      destination: { country: 'AT', kind: 'terminal', reference: 'Gate 4' },
      kg: 1200,
      pallets: 4,
      volumeM3: null,
      vehicleId: null,
    });
    // Neither a blank postal code nor an untouched load-space group nor a blank type is kept.
    expect('postalCode' in draft.destination).toBe(false);
    expect('space' in draft).toBe(false);
    expect('vehicleType' in draft).toBe(false);
  });

  it.each<[string, Entries, unknown]>([
    ['a blank amount is negotiable', { askingPrice: ' ' }, null],
    [
      'an amount without days stores no trigger and no method',
      { askingPrice: '950,5' },
      { amountMinor: 95050, currency: 'EUR' },
    ],
    [
      'days bring the trigger and the method',
      { askingPrice: '950', askingPaymentDays: '0' },
      {
        amountMinor: 95000,
        currency: 'EUR',
        paymentDays: 0,
        paymentTrigger: 'invoice',
        paymentMethod: 'cash',
      },
    ],
    [
      'a currency without minor units',
      { askingPrice: '9500', askingCurrency: 'jpy' },
      {
        amountMinor: 9500,
        currency: 'JPY',
      },
    ],
  ])('asking price: %s', (_name, changes, expected) => {
    expect(read(changes).askingPrice).toEqual(expected);
  });

  it.each<[string, Entries, string]>([
    [
      'a full-container request with a blank container field',
      { fr_enabled: 'on', fr_shipment: 'fcl', fr_containerCount: '2', fr_containerType: '40HC' },
      '2 × 40HC',
    ],
    ['a shared-container request', { fr_enabled: 'on', fr_shipment: 'lcl' }, 'LCL'],
    [
      'a typed container text before the request',
      { container: ' 1 × 20GP ', fr_enabled: 'on', fr_shipment: 'fcl', fr_containerCount: '2' },
      '1 × 20GP',
    ],
    ['no request and no text', {}, ''],
  ])('container text from %s', (_name, changes, expected) => {
    expect(read({ mode: 'sea', service: 'container', ...changes }).container).toBe(expected);
  });

  it('takes the linked vehicle type and equipment for a capacity by road', () => {
    const draft = read(
      {
        vehicleId: 'vehicle-1',
        vehicleType: 'van',
        road_equipment: ['crane', 'ramps'],
        categories: ['pallets', 'furniture'],
      },
      'capacity',
    );
    expect(draft).toMatchObject({
      vehicleId: 'vehicle-1',
      vehicleType: 'refrigerated',
      roadRequirements: { equipment: ['tail_lift'], minC: 2, maxC: 8 },
      categories: ['pallets', 'furniture'],
    });
    expect(save(draft).market.listings.some((listing) => listing.id === 'draft-1')).toBe(true);
  });

  it.each<[string, Entries, ListingKind]>([
    ['a cargo', { vehicleId: 'vehicle-1' }, 'cargo'],
    ['a capacity by sea', { vehicleId: 'vehicle-1', mode: 'sea' }, 'capacity'],
  ])('links no vehicle for %s', (_name, changes, kind) => {
    const draft = read({ vehicleType: 'van', ...changes }, kind);
    expect(draft.vehicleId).toBeNull();
    expect(draft.vehicleType).toBe('van');
  });

  it('reads road equipment only for road transport', () => {
    const equipment = { road_equipment: 'tail_lift' };
    expect(read(equipment).roadRequirements?.equipment).toEqual(['tail_lift']);
    expect('roadRequirements' in read({ ...equipment, mode: 'rail' })).toBe(false);
  });

  it.each<[string, Entries, string]>([
    ['a postal code with a dot', { origin_postalCode: '11.000' }, 'invalid_postal_code'],
    ['an unreadable asking price', { askingPrice: '9.999' }, 'invalid_price'],
    ['an unknown currency', { askingPrice: '10', askingCurrency: 'XXQ' }, 'invalid_price'],
    ['a minimum temperature alone', { road_minC: '2' }, 'invalid_number'],
    ['a load-space floor of zero', { sp_floorM2: '0' }, 'invalid_number'],
  ])('refuses %s', (_name, changes, code) => {
    expect(failureCode(() => read(changes))).toBe(code);
  });
});

describe('choices of an individual account', () => {
  it('offers vans, road, parcel or groupage and no vehicles or machines', () => {
    const choices = listingChoices(true);
    expect(choices.vehicleTypes).toEqual(['van']);
    expect(choices.modes).toEqual(['road']);
    expect(choices.services).toEqual(['groupage', 'parcel']);
    expect(choices.categories).not.toContain('vehicles');
    expect(choices.categories).not.toContain('machines');
  });

  it('offers only what fits the individual limits, whatever else is typed', () => {
    const choices = listingChoices(true);
    for (const service of choices.services) {
      for (const category of choices.categories) {
        const draft = read({ service, categories: category, vehicleType: 'van' });
        expect(fitsIndividualLimits(draft)).toBe(true);
      }
    }
    expect(fitsIndividualLimits(read({ kg: '1500.5' }))).toBe(false);
  });
});
