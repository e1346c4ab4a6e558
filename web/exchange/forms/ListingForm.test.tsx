import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import {
  applyWorkspaceCommand,
  normalizeWorkspace,
  validateListing,
  type Listing,
  type ListingKind,
  type WorkspaceDocument,
} from '../../domain';
import { HEAVY_TEST_TIMEOUT_MS } from '../../domain/test-support';
import { sampleListing, sampleWorkspace } from '../../domain/workspace-fixtures';
import { EXCHANGE_TEXTS, PRICE_FIELD_TEXTS } from '../../i18n/exchange-texts';
import {
  INITIAL_WORKSPACE_CONTEXT,
  setWorkspaceContext,
} from '../../workspace/data/workspace-context';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { BOARD_TEXTS, POSTAL_CODE_TEXTS } from '../board';
import { ListingForm } from './ListingForm';
import type { ListingDraft, ListingPrefill } from './read-listing';

// Each case draws the whole three-step form, several times over; leave room for a busy machine.
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const m = EXCHANGE_TEXTS.en;
const t = WORKSPACE_TEXTS.en;

function workspace(): WorkspaceDocument {
  return normalizeWorkspace(sampleWorkspace());
}

interface Setup {
  kind?: ListingKind;
  value?: Listing;
  initial?: ListingPrefill;
  busy?: boolean;
}

function setup({ kind = 'cargo', value, initial, busy = false }: Setup = {}) {
  const onSave = vi.fn<(listing: ListingDraft) => void>();
  const state = workspace();
  const view = render(
    <ListingForm
      kind={kind}
      value={value ?? null}
      initial={initial ?? null}
      state={state}
      m={m}
      t={t}
      language="en"
      busy={busy}
      onSave={onSave}
      onCancel={() => undefined}
    />,
  );
  const form = view.container.querySelector('form') as HTMLFormElement;
  const field = (name: string) => form.elements.namedItem(name) as HTMLInputElement;
  const fill = (values: Record<string, string>) => {
    for (const [name, text] of Object.entries(values)) {
      fireEvent.change(field(name), { target: { value: text } });
    }
  };
  const next = () => fireEvent.submit(form);
  const step = () => screen.getByRole('listitem', { current: 'step' }).textContent;
  const alert = () => screen.queryByRole('alert')?.textContent ?? '';
  return { onSave, state, form, field, fill, next, step, alert };
}

const ROUTE = {
  title: 'Pallets to Wien',
  origin_place: 'Beograd',
  origin_country: 'rs',
  destination_place: 'Wien',
  destination_country: 'AT',
  fromDate: '2026-03-02',
  untilDate: '2026-03-04',
};

afterEach(() => {
  setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
});

describe('listing form steps', () => {
  it('goes through route, load and review and hands over the reviewed listing once', () => {
    const { onSave, fill, next, step, state } = setup();
    expect(step()).toBe(m.stepRoute);
    fill(ROUTE);
    next();
    expect(step()).toBe(m.stepLoad);
    fill({ kg: '800', askingPrice: '450' });
    next();
    expect(step()).toBe(m.stepReview);
    expect(screen.getByRole('heading', { name: 'Pallets to Wien' })).toBeInTheDocument();
    expect(screen.getByRole('button', { name: 'Save listing draft' })).toBeInTheDocument();
    expect(onSave).not.toHaveBeenCalled();
    next();
    expect(onSave).toHaveBeenCalledTimes(1);
    const draft = onSave.mock.calls[0]![0];
    expect(draft).toMatchObject({
      kind: 'cargo',
      kg: 800,
      askingPrice: { amountMinor: 45000, currency: 'EUR' },
      contactName: state.company?.name,
      contactEmail: state.company?.email,
    });
    expect(Object.keys(draft)).not.toEqual(expect.arrayContaining(['version']));
    const saved = applyWorkspaceCommand(state, {
      type: 'market_listing',
      value: draft,
      expectedVersion: null,
    });
    expect(saved.market.listings.map((listing) => listing.id)).toContain(draft.id);
  });

  it('stays on the route step while a required field is empty, and reports it', () => {
    const { onSave, field, fill, next, step } = setup();
    fill({ ...ROUTE, destination_place: '' });
    const reported = vi.fn();
    field('destination_place').addEventListener('invalid', reported);
    next();
    expect(step()).toBe(m.stepRoute);
    expect(reported).toHaveBeenCalled();
    expect(onSave).not.toHaveBeenCalled();
  });

  it('opens the collapsed section around an invalid field of the load step', () => {
    const { field, fill, next, step } = setup();
    fill(ROUTE);
    next();
    fill({ sp_lengthCm: '-5' });
    const details = field('sp_lengthCm').closest('details') as HTMLDetailsElement;
    expect(details.open).toBe(false);
    next();
    expect(step()).toBe(m.stepLoad);
    expect(details.open).toBe(true);
  });

  it.each<[string, Record<string, string>, string]>([
    ['reversed dates', { fromDate: '2026-03-05', untilDate: '2026-03-04' }, t.error_invalid_dates],
    [
      'a postal code longer than 20',
      { origin_postalCode: 'A'.repeat(21) },
      POSTAL_CODE_TEXTS.en.invalid,
    ],
  ])('refuses %s on the route step and keeps the values', (_name, changes, message) => {
    const { fill, field, next, step, alert } = setup();
    fill({ ...ROUTE, ...changes });
    next();
    expect(step()).toBe(m.stepRoute);
    expect(alert()).toBe(message);
    for (const [name, text] of Object.entries(changes)) expect(field(name).value).toBe(text);
  });

  it.each<[string, Record<string, string>, string]>([
    ['an unreadable price', { askingPrice: '12.345' }, t.error_invalid_price],
    ['a minimum temperature alone', { road_minC: '4' }, t.error_invalid_number],
    ['a listing without phone or e-mail', { contactEmail: '' }, t.error_invalid_market],
  ])('refuses %s on the load step and keeps what was typed', (_name, changes, message) => {
    const { fill, field, next, step, alert, onSave } = setup();
    fill(ROUTE);
    next();
    fill({ kg: '640', ...changes });
    next();
    expect(step()).toBe(m.stepLoad);
    expect(alert()).toBe(message);
    expect(field('kg').value).toBe('640');
    for (const [name, text] of Object.entries(changes)) expect(field(name).value).toBe(text);
    expect(field('title').value).toBe(ROUTE.title);
    expect(onSave).not.toHaveBeenCalled();
  });

  it('goes back a step and clears the message', () => {
    const { fill, next, step, alert } = setup();
    fill({ ...ROUTE, fromDate: '2026-03-09' });
    next();
    expect(alert()).toBe(t.error_invalid_dates);
    fill({ fromDate: '2026-03-01' });
    next();
    expect(step()).toBe(m.stepLoad);
    fireEvent.click(screen.getByRole('button', { name: m.back }));
    expect(step()).toBe(m.stepRoute);
    expect(alert()).toBe('');
  });

  it('ignores a submit while busy', () => {
    const { fill, next, step } = setup({ busy: true });
    fill(ROUTE);
    next();
    expect(step()).toBe(m.stepRoute);
    expect(screen.getByRole('button', { name: t.saving })).toBeDisabled();
  });
});

describe('individual accounts', () => {
  it('checks the limits when leaving the load step, not the route step', () => {
    setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT, accountType: 'individual' });
    const { fill, field, next, step, alert, onSave } = setup({ initial: { kg: 2000 } });
    expect(screen.getByText(PRICE_FIELD_TEXTS.en.individual)).toBeInTheDocument();
    fill(ROUTE);
    next();
    expect(step()).toBe(m.stepLoad);
    expect(alert()).toBe('');
    next();
    expect(step()).toBe(m.stepLoad);
    expect(alert()).toBe(PRICE_FIELD_TEXTS.en.limits);
    expect(field('kg').value).toBe('2000');
    fill({ kg: '1500' });
    next();
    next();
    expect(onSave.mock.calls[0]![0]).toMatchObject({ kg: 1500, mode: 'road' });
  });

  it('offers the individual choices only', () => {
    setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT, accountType: 'individual' });
    const { field } = setup();
    const options = (name: string) =>
      [...(field(name) as unknown as HTMLSelectElement).options].map((option) => option.value);
    expect(options('mode')).toEqual(['road']);
    expect(options('service')).toEqual(['groupage', 'parcel']);
    expect(options('vehicleType')).toEqual(['', 'van']);
    expect(options('categories')).not.toContain('machines');
  });
});

describe('editing and kinds', () => {
  it('keeps the draft id and hands over what the next version of the draft stores', () => {
    const value = validateListing(sampleListing({ version: 4 }));
    const { fill, next, onSave, state } = setup({ value });
    fill({ title: 'Pallets to Novi Sad, two drops' });
    next();
    next();
    next();
    const draft = onSave.mock.calls[0]![0];
    expect(draft.id).toBe(value.id);
    expect(draft.title).toBe('Pallets to Novi Sad, two drops');
    const document = normalizeWorkspace({
      ...state,
      market: { ...state.market, listings: [value], offers: [] },
    });
    const saved = applyWorkspaceCommand(document, {
      type: 'market_listing',
      value: draft,
      expectedVersion: 4,
    });
    expect(saved.market.listings[0]).toMatchObject({ version: 5, title: draft.title });
  });

  it('lets a capacity keep several categories and link a vehicle by road only', () => {
    const { form, field, fill, next, onSave, state } = setup({ kind: 'capacity' });
    const box = (value: string) =>
      form.querySelector(`input[name="categories"][value="${value}"]`) as HTMLInputElement;
    expect(box('pallets').checked).toBe(true);
    fireEvent.click(box('furniture'));
    const vehicle = state.vehicles[0]!;
    expect(field('vehicleId')).not.toBeNull();
    fill({ vehicleId: vehicle.id });
    fill(ROUTE);
    next();
    next();
    expect(screen.getByText(`${m.linkedVehicle}: ${vehicle.plate}`)).toBeInTheDocument();
    next();
    expect(onSave.mock.calls[0]![0]).toMatchObject({
      categories: ['pallets', 'furniture'],
      vehicleId: vehicle.id,
      vehicleType: vehicle.type,
    });
    fireEvent.change(field('mode'), { target: { value: 'sea' } });
    expect(field('vehicleId')).toBeNull();
  });

  it('sets the forwarding section up afresh when the mode changes', () => {
    const { form, field, fill } = setup();
    const section = () => form.querySelector('.forwarding-fields') as HTMLDetailsElement;
    expect(field('fr_enabled').checked).toBe(false);
    expect(field('road_minC')).not.toBeNull();
    fill({ mode: 'sea' });
    expect(section().open).toBe(true);
    expect(field('fr_enabled').checked).toBe(true);
    expect(field('road_minC')).toBeNull();
  });

  it('shows the special-service hint and the container field for their services', () => {
    const { field, fill } = setup();
    expect(field('container')).toBeNull();
    fill({ service: 'container' });
    expect(field('container')).not.toBeNull();
    expect(screen.queryByText(BOARD_TEXTS.en.specialHint)).toBeNull();
    fill({ service: 'special' });
    expect(field('container')).toBeNull();
    expect(screen.getByText(BOARD_TEXTS.en.specialHint)).toBeInTheDocument();
  });
});
