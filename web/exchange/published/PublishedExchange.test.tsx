import { configure, render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import type { ReactNode } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext, PAGE_ACCOUNT_ENVIRONMENT } from '../../account/environment';
import type { MemberRole } from '../../account/organization';
import { normalizeWorkspace, type WorkspaceDocument } from '../../domain';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../../domain/test-support';
import { sampleListing, sampleWorkspace, SAMPLE_PHOTO_DATA } from '../../domain/workspace-fixtures';
import { PRICE_FIELD_TEXTS } from '../../i18n/exchange-texts';
import { PublishedEnvironmentContext, type PublishedEnvironment } from './environment';
import PublishedExchange, { type PublishedExchangeProps } from './PublishedExchange';
import { answer, ExchangeNetwork, lost, refusal, type Exchange } from './test-network';
import { PUBLISHED_EXCHANGE_TEXTS } from './texts';
import type { PublishedListingRow } from './types';

// The whole exchange renders several rounds of loads; leave room for a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const t = PUBLISHED_EXCHANGE_TEXTS.en;
const OWN = '11111111-1111-4111-8111-111111111111';
const OTHER = '22222222-2222-4222-8222-222222222222';
const PUBLISHED = '33333333-3333-4333-8333-333333333333';

function listingRow(overrides: Partial<PublishedListingRow> = {}): PublishedListingRow {
  return {
    id: OTHER,
    created_at: '2026-03-01T10:00:00Z',
    org_id: 'org-b',
    advertiser: 'Beta',
    advertiser_country: 'DE',
    advertiser_account_type: 'business',
    kind: 'cargo',
    title: 'Machines to Graz',
    origin_city: 'Beograd',
    destination_city: 'Graz',
    status: 'open',
    version: 3,
    public_details: {
      forwarding: null,
      roadRequirements: null,
      askingPrice: null,
      mode: 'road',
      vehicleType: '',
      service: 'groupage',
      categories: ['machines'],
      customs: 'non_customs',
      customsParty: 'carrier',
      fromDate: '2026-03-02',
      untilDate: '2026-03-04',
      space: null,
      kg: 800,
      pallets: null,
      volumeM3: null,
      container: '',
      description: '',
      originCountry: 'RS',
      originPostalCode: '11000',
      destinationPostalCode: '8010',
      destinationCountry: 'AT',
    },
    standing: false,
    service_expires_at: null,
    service_confirmed_at: null,
    service_paused: false,
    service_basis: null,
    service_pricing: null,
    service_source_id: null,
    ...overrides,
  };
}

const photoRow = (listing: string, index: number) => ({
  id: `photo-${index}`,
  listing_id: listing,
  path: `${listing}/photo-${index}.jpg`,
  width: 40,
  height: 30,
  created_at: `2026-03-01T10:0${index}:00Z`,
});

const DRAFT_PHOTO = { id: 'draft-photo', dataUrl: SAMPLE_PHOTO_DATA, width: 4, height: 3 };

function workspace(): WorkspaceDocument {
  return normalizeWorkspace(
    sampleWorkspace({
      market: {
        listings: [
          sampleListing({ id: 'draft-1', title: 'Pallets to Novi Sad', photos: [DRAFT_PHOTO] }),
          sampleListing({ id: 'draft-van', kind: 'capacity', title: 'Free van space' }),
          sampleListing({ id: 'draft-old', title: 'Archived pallets', archived: true }),
          sampleListing({ id: 'demo-listing-1', title: 'Demo pallets' }),
        ],
        offers: [],
        agreements: [],
      },
      trips: [],
    }),
  );
}

/** A backend with an own and another organisation's open listing on the board. */
function network(
  rows: PublishedListingRow[] = [
    listingRow({ id: OWN, org_id: 'org-a', title: 'Own pallets' }),
    listingRow(),
  ],
) {
  const backend = new ExchangeNetwork();
  const byId = (exchange: Exchange) => exchange.params.get('id')?.replace(/^eq\./, '');
  backend.tables.set('lq_exchange_listings', () => answer(rows));
  backend.tables.set('lq_listings', (exchange) => {
    const id = byId(exchange);
    const row =
      id === PUBLISHED ? listingRow({ id, org_id: 'org-a' }) : rows.find((r) => r.id === id);
    return row ? answer([row]) : refusal('PGRST116', 'no rows');
  });
  backend.functions.set('lq_forwarder_settings', () => answer({ modes: [], scopes: [] }));
  backend.functions.set('lq_verification_summary', () => answer({ verified: true, score: 80 }));
  backend.functions.set('lq_saved_searches', () => answer([]));
  return backend;
}

interface Rendered {
  backend: ExchangeNetwork;
  onThread: ReturnType<typeof vi.fn>;
  rerender: () => void;
  unmount: () => void;
}

function renderExchange(
  backend: ExchangeNetwork,
  props: Partial<PublishedExchangeProps> = {},
  environment: Partial<PublishedEnvironment> = {},
): Rendered {
  const onThread = vi.fn();
  const document = workspace();
  const env: PublishedEnvironment = {
    readWorkspace: async () => document,
    preparePhoto: () => ({ promise: Promise.resolve(DRAFT_PHOTO), cancel: () => undefined }),
    storage: () => localStorage,
    ...environment,
  };
  const tree = (): ReactNode => (
    <AccountEnvironmentContext.Provider
      value={{ ...PAGE_ACCOUNT_ENVIRONMENT, client: backend.client }}
    >
      <PublishedEnvironmentContext.Provider value={env}>
        <PublishedExchange
          userId="u1"
          orgId="org-a"
          accountType="business"
          role="owner"
          language="en"
          initialListing=""
          onThread={onThread}
          {...props}
        />
      </PublishedEnvironmentContext.Provider>
    </AccountEnvironmentContext.Provider>
  );
  const view = render(tree());
  return {
    backend,
    onThread,
    rerender: () => {
      view.unmount();
      render(tree());
    },
    unmount: view.unmount,
  };
}

async function fillPublishForm() {
  await userEvent.selectOptions(await screen.findByRole('combobox', { name: t.draft }), 'draft-1');
  await userEvent.click(screen.getByRole('textbox', { name: t.publicFrom }));
  await userEvent.paste('Beograd');
  await userEvent.click(screen.getByRole('textbox', { name: t.publicTo }));
  await userEvent.paste('Novi Sad');
}

describe('publishing a draft', () => {
  it('offers neither archived nor demonstration drafts', async () => {
    renderExchange(network());
    const choice = await screen.findByRole('combobox', { name: t.draft });
    await waitFor(() =>
      expect(
        within(choice)
          .getAllByRole('option')
          .map((option) => option.textContent),
      ).toEqual([t.choose, 'Pallets to Novi Sad', 'Free van space']),
    );
  });

  it('publishes a capacity as a standing offer with the chosen tariff', async () => {
    const backend = network();
    backend.functions.set('lq_publish_service', () => answer(PUBLISHED));
    renderExchange(backend);
    const choice = await screen.findByRole('combobox', { name: t.draft });
    await userEvent.selectOptions(choice, 'draft-van');
    const form = within(choice.closest('form')!);
    await userEvent.selectOptions(form.getByRole('combobox', { name: 'Type of offer' }), 'yes');
    await userEvent.selectOptions(form.getByRole('combobox', { name: 'Rate basis' }), 'pallet');
    await userEvent.selectOptions(form.getByRole('combobox', { name: 'Price type' }), 'from');
    await userEvent.click(screen.getByRole('textbox', { name: t.publicFrom }));
    await userEvent.paste('Beograd');
    await userEvent.click(screen.getByRole('textbox', { name: t.publicTo }));
    await userEvent.paste('Wien');
    await userEvent.click(screen.getByRole('button', { name: t.publishButton }));
    expect(await screen.findByText(t.published)).toBeInTheDocument();
    expect(backend.calls('lq_publish_draft')).toEqual([]);
    expect(backend.calls('lq_publish_service')).toEqual([
      expect.objectContaining({ p_kind: 'capacity', p_basis: 'pallet', p_pricing: 'from' }),
    ]);
  });

  it('checks a publication whose answer was lost with the same p_id, also after a reload', async () => {
    const backend = network();
    let attempts = 0;
    backend.functions.set('lq_publish_draft', () => {
      attempts += 1;
      return attempts === 1 ? lost() : answer(PUBLISHED);
    });
    const view = renderExchange(backend);
    await fillPublishForm();
    await userEvent.click(screen.getByRole('button', { name: t.publishButton }));

    const retry = await screen.findByRole('button', { name: t.retryPublish });
    expect(screen.getByText(t.retryHint)).toBeInTheDocument();
    expect(screen.getByRole('textbox', { name: t.publicFrom })).toBeDisabled();
    expect(screen.getByText(t.failure)).toBeInTheDocument();
    expect(retry).toBeEnabled();

    // The page is reloaded before the user checks: the publication is still kept.
    view.rerender();
    await userEvent.click(await screen.findByRole('button', { name: t.retryPublish }));
    expect(await screen.findByText(t.published)).toBeInTheDocument();

    const [first, second] = backend.calls('lq_publish_draft');
    expect(second).toEqual(first);
    expect(first).toMatchObject({ p_org: 'org-a', p_kind: 'cargo', p_origin: 'Beograd' });
    expect(first!.p_id).toMatch(/^[0-9a-f-]{36}$/);
    // The draft's photo follows the listing, and the new listing's detail opens.
    expect(backend.names('upload')).toEqual([`${PUBLISHED}/draft-photo.jpg`]);
    expect(backend.calls('lq_add_photo')).toEqual([
      { p_listing: PUBLISHED, p_path: `${PUBLISHED}/draft-photo.jpg`, p_width: 4, p_height: 3 },
    ]);
    expect(await screen.findByRole('button', { name: t.back })).toBeInTheDocument();
    expect(localStorage.length).toBe(0);
  });

  it('drops the kept publication on a permanent refusal, so the next press is a new one', async () => {
    const backend = network();
    let attempts = 0;
    backend.functions.set('lq_publish_draft', () => {
      attempts += 1;
      return attempts === 1 ? refusal('23505', 'duplicate key') : answer(PUBLISHED);
    });
    renderExchange(backend);
    await fillPublishForm();
    await userEvent.click(screen.getByRole('button', { name: t.publishButton }));
    expect(await screen.findByText(t.failure)).toBeInTheDocument();
    const again = screen.getByRole('button', { name: t.publishButton });
    expect(screen.getByRole('textbox', { name: t.publicFrom })).toBeEnabled();
    await userEvent.click(again);
    expect(await screen.findByText(t.published)).toBeInTheDocument();
    const [first, second] = backend.calls('lq_publish_draft');
    expect(second!.p_id).not.toBe(first!.p_id);
  });

  it('reports a photo that was not stored after a successful publication', async () => {
    const backend = network();
    backend.functions.set('lq_publish_draft', () => answer(PUBLISHED));
    backend.upload = () => ({
      status: 403,
      body: { statusCode: '403', error: 'denied', message: 'denied' },
    });
    renderExchange(backend);
    await fillPublishForm();
    await userEvent.click(screen.getByRole('button', { name: t.publishButton }));
    expect(await screen.findByText(t.photoPartial)).toBeInTheDocument();
    expect(backend.calls('lq_add_photo')).toEqual([]);
  });

  it('counts an object that is already stored as stored', async () => {
    const backend = network();
    backend.functions.set('lq_publish_draft', () => answer(PUBLISHED));
    backend.upload = () => ({
      status: 409,
      body: { statusCode: '409', error: 'Duplicate', message: 'exists' },
    });
    renderExchange(backend);
    await fillPublishForm();
    await userEvent.click(screen.getByRole('button', { name: t.publishButton }));
    expect(await screen.findByText(t.published)).toBeInTheDocument();
    expect(backend.calls('lq_add_photo')).toHaveLength(1);
  });
});

describe('roles', () => {
  it.each<[MemberRole, boolean]>([
    ['owner', true],
    ['dispatcher', true],
    ['viewer', false],
    ['driver', false],
    ['billing', false],
  ])('%s acts: %s', async (role, acting) => {
    const backend = network();
    renderExchange(backend, { role });
    const other = await screen.findByRole('row', { name: /Machines to Graz/ });
    await screen.findByRole('row', { name: /Own pallets/ });
    expect(screen.queryAllByRole('button', { name: t.ask })).toHaveLength(acting ? 1 : 0);
    if (acting) expect(within(other).getByRole('button', { name: t.ask })).toBeEnabled();
    expect(screen.queryByText(t.publish)).toBe(acting ? screen.getByText(t.publish) : null);
    expect(screen.queryByText(t.readOnly)).toBe(acting ? null : screen.getByText(t.readOnly));
    expect(backend.calls('lq_forwarder_settings')).toHaveLength(acting ? 1 : 0);

    await userEvent.click(within(other).getByText('Machines to Graz'));
    await screen.findByRole('button', { name: t.back });
    const bid = screen.queryByRole('button', { name: PRICE_FIELD_TEXTS.en.bid });
    expect(bid !== null).toBe(acting);
  });
});

describe('listing detail', () => {
  it.each([
    ['a listing id', OTHER, true],
    ['one character too many', `${OTHER}0`, false],
    ['another kind of id', 'job-42', false],
  ])('an alert route with %s (%s) opens the detail: %s', async (_name, id, opens) => {
    const backend = network();
    renderExchange(backend, { initialListing: id });
    await screen.findByRole('row', { name: /Machines to Graz/, hidden: true });
    if (opens) {
      expect(await screen.findByRole('heading', { name: /Machines to Graz/ })).toBeInTheDocument();
      expect(await screen.findByText(`${t.verification}: 80%`)).toBeInTheDocument();
    } else {
      expect(screen.queryByRole('button', { name: t.back })).toBeNull();
      expect(backend.names('table')).not.toContain('lq_listings');
    }
  });

  it('shows the photos that arrived and a hint for those that did not', async () => {
    const backend = network();
    backend.tables.set('lq_cargo_photos', () => answer([photoRow(OTHER, 1), photoRow(OTHER, 2)]));
    backend.download = (exchange) =>
      exchange.name.endsWith('photo-2.jpg')
        ? { status: 404, body: { statusCode: '404', error: 'not_found', message: 'gone' } }
        : { status: 200, body: new Uint8Array([0xff, 0xd8, 0xff, 0xd9]) };
    renderExchange(backend, { initialListing: OTHER });
    expect(await screen.findByText(/Some photos could not load/)).toBeInTheDocument();
    expect(screen.getAllByRole('img')).toHaveLength(1);
  });

  it.each<[string, Partial<PublishedListingRow>, number, { upload: boolean; close: boolean }]>([
    ['an open listing with three photos', {}, 3, { upload: true, close: true }],
    ['an open listing with four photos', {}, 4, { upload: false, close: true }],
    ['a closed listing', { status: 'closed' }, 0, { upload: false, close: false }],
  ])('own %s', async (_name, change, photos, offered) => {
    const backend = network([listingRow({ id: OWN, org_id: 'org-a', ...change })]);
    backend.tables.set('lq_cargo_photos', () =>
      answer(Array.from({ length: photos }, (_, index) => photoRow(OWN, index + 1))),
    );
    renderExchange(backend, { initialListing: OWN });
    await screen.findByText(t.ownerTalk);
    await waitFor(() => expect(screen.queryByText(/Photos are loading/)).toBeNull());
    const upload = screen.queryByLabelText(t.upload);
    if (offered.upload) expect(upload).toBeEnabled();
    else if (upload) expect(upload).toBeDisabled();
    expect(screen.queryByRole('button', { name: t.close }) !== null).toBe(offered.close);
  });

  it('adds a prepared photo to an own listing and reads the listing again', async () => {
    const backend = network();
    renderExchange(backend, { initialListing: OWN });
    const field = await screen.findByLabelText(t.upload);
    await waitFor(() => expect(field).toBeEnabled());
    await userEvent.upload(field, new File(['x'], 'cargo.png', { type: 'image/png' }));
    await waitFor(() => expect(backend.calls('lq_add_photo')).toHaveLength(1));
    expect(backend.names('upload')).toEqual([`${OWN}/draft-photo.jpg`]);
    await waitFor(() =>
      expect(backend.names('table').filter((n) => n === 'lq_listings')).toHaveLength(2),
    );
  });

  it.each([
    ['an own open listing', OWN, true],
    ["another organisation's listing", OTHER, false],
  ])('photos of %s (%s) can be removed: %s', async (_name, listing, removable) => {
    const backend = network();
    backend.tables.set('lq_cargo_photos', () =>
      answer([photoRow(listing, 1), photoRow(listing, 2)]),
    );
    renderExchange(backend, { initialListing: listing });
    await waitFor(() => expect(screen.getAllByRole('img')).toHaveLength(2));
    const remove = screen.queryByRole('button', { name: 'Remove photo 2' });
    expect(remove !== null).toBe(removable);
    if (!remove) return;
    await userEvent.click(remove);
    await waitFor(() =>
      expect(backend.calls('lq_remove_photo')).toEqual([{ p_listing: OWN, p_photo: 'photo-2' }]),
    );
    await waitFor(() =>
      expect(backend.names('table').filter((name) => name === 'lq_listings')).toHaveLength(2),
    );
  });

  it('closes an own listing at the version shown only after confirmation', async () => {
    const backend = network();
    renderExchange(backend, { initialListing: OWN });
    await userEvent.click(await screen.findByRole('button', { name: t.close }));
    await userEvent.click(screen.getAllByRole('button', { name: t.cancel }).at(-1)!);
    expect(backend.calls('lq_close_listing')).toEqual([]);
    await userEvent.click(screen.getByRole('button', { name: t.close }));
    expect(screen.getByText(t.closeConfirm)).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: t.confirm }));
    await waitFor(() =>
      expect(backend.calls('lq_close_listing')).toEqual([{ p_listing: OWN, p_version: 3 }]),
    );
  });

  it.each([
    ['the thread opens', answer('thread-9'), null],
    ['verification is missing', refusal('P0001', 'verification_required'), t.needsVerification],
    [
      'the member is an individual',
      refusal('P0001', 'individual_service_restricted'),
      'This transport is unavailable to individuals. Choose a parcel or small groupage shipment by van.',
    ],
  ])('a private offer when %s', async (_name, reply, failure) => {
    const backend = network();
    backend.functions.set('lq_open_thread', () => reply);
    const view = renderExchange(backend, { initialListing: OTHER });
    await userEvent.click(await screen.findByRole('button', { name: PRICE_FIELD_TEXTS.en.bid }));
    await waitFor(() =>
      expect(backend.calls('lq_open_thread')).toEqual([{ p_listing: OTHER, p_org: 'org-a' }]),
    );
    if (failure) {
      expect(await screen.findByText(failure)).toBeInTheDocument();
      expect(view.onThread).not.toHaveBeenCalled();
    } else {
      await waitFor(() => expect(view.onThread).toHaveBeenCalledWith('thread-9'));
    }
  });
});

describe('company areas', () => {
  it('hold the board back until they load, with a retry after a failure', async () => {
    const backend = network();
    let attempts = 0;
    backend.functions.set('lq_forwarder_settings', () => {
      attempts += 1;
      return attempts === 1
        ? { status: 503, body: { message: 'busy' } }
        : answer({ modes: ['sea'], scopes: [] });
    });
    renderExchange(backend);
    const retry = await screen.findByRole('button', { name: 'Reload company areas' });
    expect(backend.names('table')).not.toContain('lq_exchange_listings');
    await userEvent.click(retry);
    expect(await screen.findByRole('checkbox', { name: 'Only my transport areas' })).toBeChecked();
    await waitFor(() => expect(backend.names('table')).toContain('lq_exchange_listings'));
    const query = backend.sent.find((exchange) => exchange.name === 'lq_exchange_listings')!;
    expect(query.params.toString()).toContain('sea');
  });
});
