import { act, configure, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import { useCallback, useEffect, useState } from 'react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DomainError, type WorkspaceCommand, type WorkspaceDocument } from '../../domain';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../../domain/test-support';
import {
  SAMPLE_PHOTO_DATA,
  sampleCompany,
  sampleListing,
  sampleOffer,
  sampleVehicle,
} from '../../domain/workspace-fixtures';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import { captureDownloads } from '../../workspace/test-harness';
import { openTestStore, type TestStore } from '../../workspace/test-support';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { clearListingPrefill, readListingPrefill, setListingPrefill } from '../prefill';
import { agreementText } from '../presentation';
import Marketplace from './Marketplace';

// Every case writes through the real store over an in-memory page database and renders the
// whole exchange; leave room for a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const m = EXCHANGE_TEXTS.en;
const t = WORKSPACE_TEXTS.en;
const HOUR = 3_600_000;

function routeId(): string {
  const match = /^#\/market\/(.+)$/.exec(window.location.hash);
  return match ? decodeURIComponent(match[1]!) : '';
}

/**
 * The exchange as the workspace application mounts it: the document of the last write, the
 * route's draft id, and writes through the store with the application's busy flag and message.
 */
function MarketHost({ store }: { store: TestStore }) {
  const [document, setDocument] = useState<WorkspaceDocument>(store.document);
  const [selectedId, setSelectedId] = useState(routeId);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  useEffect(() => {
    const follow = () => setSelectedId(routeId());
    window.addEventListener('hashchange', follow);
    return () => window.removeEventListener('hashchange', follow);
  }, []);
  const onCommit = useCallback(
    async (command: WorkspaceCommand) => {
      setBusy(true);
      setError('');
      try {
        setDocument(await store.commit(command));
        return true;
      } catch (failure) {
        setError(
          failure instanceof DomainError ? t[`error_${failure.code}`] : t.error_storage_unavailable,
        );
        return false;
      } finally {
        setBusy(false);
      }
    },
    [store],
  );
  return (
    <Marketplace
      state={document}
      language="en"
      t={t}
      selectedId={selectedId}
      busy={busy}
      error={error}
      onCommit={onCommit}
      clearError={() => setError('')}
    />
  );
}

interface Arrangement {
  vehicles?: Record<string, unknown>[];
  listings?: Record<string, unknown>[];
  offers?: Record<string, unknown>[];
  archived?: string[];
}

/** A store with a company and the given records, written as the page would write them. */
async function arrange(
  { vehicles = [], listings = [], offers = [], archived = [] }: Arrangement,
  now?: () => Date,
): Promise<TestStore> {
  const store = await openTestStore(now);
  await store.commit({ type: 'company', value: sampleCompany() });
  for (const vehicle of vehicles) await store.commit({ type: 'vehicle', value: vehicle });
  for (const listing of listings) {
    await store.commit({ type: 'market_listing', value: listing, expectedVersion: null });
  }
  for (const offer of offers) await store.commit({ type: 'market_offer', value: offer });
  for (const id of archived) {
    const listing = store.document.market.listings.find((entry) => entry.id === id)!;
    await store.commit({
      type: 'market_archive',
      id,
      archived: true,
      expectedVersion: listing.version,
    });
  }
  return store;
}

function visit(hash: string) {
  window.history.replaceState(null, '', `/${hash}`);
}

/** An offer on `listing-1` valid for `validMs` from now. */
function offerValidFor(id: string, counterparty: string, validMs: number) {
  return sampleOffer({
    id,
    counterparty,
    validUntil: new Date(Date.now() + validMs).toISOString(),
  });
}

/** The card of the current offer made with `counterparty`. */
function offerCard(counterparty: string) {
  const current = within(screen.getByRole('region', { name: m.offers }));
  return within(current.getByRole('heading', { name: counterparty }).closest('li')!);
}

/** Goes through the listing form's steps with what it shows and saves. */
async function saveListingForm() {
  const dialog = within(screen.getByRole('dialog'));
  fireEvent.click(dialog.getByRole('button', { name: m.next }));
  fireEvent.click(await dialog.findByRole('button', { name: m.next }));
  fireEvent.click(await dialog.findByRole('button', { name: m.save }));
}

/** The titles of the drafts the board shows. */
function boardTitles(): string[] {
  return screen
    .queryAllByRole('link')
    .filter((link) => link.getAttribute('href')?.startsWith('#/market/'))
    .map((link) => link.textContent ?? '');
}

beforeEach(() => {
  clearListingPrefill();
  visit('#/market');
});

afterEach(() => {
  vi.useRealTimers();
  visit('');
});

describe('offers on a draft', () => {
  it('turns an offer expired within 30 s and stops it from becoming an agreement', async () => {
    vi.useFakeTimers({ toFake: ['Date', 'setInterval', 'clearInterval'], shouldAdvanceTime: true });
    const store = await arrange(
      {
        listings: [sampleListing()],
        offers: [
          offerValidFor('offer-short', 'Short d.o.o.', 10_000),
          offerValidFor('offer-long', 'Long d.o.o.', 48 * HOUR),
        ],
      },
      () => new Date(),
    );
    visit('#/market/listing-1');
    render(<MarketHost store={store} />);

    const short = offerCard('Short d.o.o.');
    expect(short.getByText(m.draftLabel)).toBeInTheDocument();
    expect(short.getByRole('button', { name: m.prepare })).toBeEnabled();

    act(() => vi.advanceTimersByTime(30_000));
    expect(short.getByText(m.expired)).toBeInTheDocument();
    expect(short.getByRole('button', { name: m.prepare })).toBeDisabled();

    // The offer still valid becomes an agreement draft, and the list of agreements opens.
    const long = offerCard('Long d.o.o.');
    fireEvent.click(long.getByRole('button', { name: m.prepare }));
    expect(await long.findByRole('button', { name: m.alreadyPrepared })).toBeDisabled();
    const agreements = screen.getByText(`${m.agreements} (1)`).closest('details')!;
    expect(agreements).toHaveAttribute('open');
    expect(store.document.market.agreements.map((agreement) => agreement.offerId)).toEqual([
      'offer-long',
    ]);
  });

  it('marks earlier offers changed after an edit; their new version is current again', async () => {
    const store = await arrange({
      listings: [sampleListing()],
      offers: [offerValidFor('offer-1', 'Prevoz d.o.o.', 48 * HOUR)],
    });
    visit('#/market/listing-1');
    render(<MarketHost store={store} />);
    expect(offerCard('Prevoz d.o.o.').getByText(m.draftLabel)).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: m.edit }));
    await saveListingForm();
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());
    expect(window.location.hash).toBe('#/market/listing-1');
    expect(screen.getByText(`${m.cargo} · ${m.version} 2`)).toBeInTheDocument();
    const changed = offerCard('Prevoz d.o.o.');
    expect(changed.getByText(m.changed)).toBeInTheDocument();
    expect(changed.getByRole('button', { name: m.prepare })).toBeDisabled();

    fireEvent.click(changed.getByRole('button', { name: m.revise }));
    const dialog = within(screen.getByRole('dialog', { name: m.revise }));
    fireEvent.click(dialog.getByRole('button', { name: m.saveOffer }));
    await waitFor(() => expect(screen.queryByRole('dialog')).toBeNull());

    const revised = offerCard('Prevoz d.o.o.');
    expect(revised.getByText(`${m.received} · ${m.version} 2`)).toBeInTheDocument();
    expect(revised.getByText(m.draftLabel)).toBeInTheDocument();
    expect(revised.getByRole('button', { name: m.prepare })).toBeEnabled();
    expect(screen.getByText(`${m.history} (1)`)).toBeInTheDocument();
  });

  it('keeps the dialog open with the message when the save is refused', async () => {
    const store = await arrange({ listings: [sampleListing()] });
    visit('#/market/listing-1');
    render(<MarketHost store={store} />);
    fireEvent.click(screen.getByRole('button', { name: m.edit }));
    // Another window saves the same draft first.
    await store.commit({
      type: 'market_listing',
      value: { ...store.document.market.listings[0], title: 'Saved elsewhere' },
      expectedVersion: 1,
    });
    await saveListingForm();

    const dialog = await screen.findByRole('dialog', { name: m.edit });
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(t.error_listing_changed);
    expect(screen.getAllByRole('alert')).toHaveLength(1);
    // What the form holds is kept for another try.
    expect(within(dialog).getByDisplayValue('Pallets to Novi Sad')).toBeInTheDocument();

    fireEvent.click(within(dialog).getByRole('button', { name: t.close }));
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('downloads an agreement draft as text and releases its address after a second', async () => {
    const store = await arrange({
      listings: [sampleListing()],
      offers: [offerValidFor('offer-1', 'Prevoz d.o.o.', 48 * HOUR)],
    });
    await store.commit({ type: 'market_agreement', id: 'agreement-1', offerId: 'offer-1' });
    const capture = captureDownloads();
    try {
      visit('#/market/listing-1');
      render(<MarketHost store={store} />);
      fireEvent.click(screen.getByText(`${m.agreements} (1)`));
      fireEvent.click(screen.getByRole('button', { name: /Prevoz d\.o\.o\./ }));
      const dialog = within(screen.getByRole('dialog', { name: m.agreement }));
      fireEvent.click(dialog.getByRole('button', { name: m.download }));

      expect(capture.downloads).toHaveLength(1);
      const [file] = capture.downloads;
      expect(file!.name).toBe('lornavi-draft-agreement-1.txt');
      expect(file!.blob!.type).toBe('text/plain;charset=utf-8');
      const [agreement] = store.document.market.agreements;
      expect(await file!.blob!.text()).toBe(agreementText(agreement!, m, t, 'en'));
      expect(capture.revoked).toEqual([]);
      await waitFor(() => expect(capture.revoked).toEqual(['blob:download-1']));
    } finally {
      capture.restore();
    }
  });
});

describe('archived drafts', () => {
  it('lists only the drafts of the chosen status', async () => {
    const store = await arrange({
      listings: [
        sampleListing({ id: 'open-1', title: 'Open cargo' }),
        sampleListing({ id: 'old-1', title: 'Old cargo' }),
        sampleListing({ id: 'space-1', kind: 'capacity', title: 'Free space' }),
      ],
      archived: ['old-1'],
    });
    render(<MarketHost store={store} />);
    expect(boardTitles()).toEqual(['Open cargo']);
    expect(screen.getByRole('tab', { name: new RegExp(m.cargo) })).toHaveTextContent('1');

    fireEvent.click(screen.getByText(`${m.filters} (0)`));
    fireEvent.change(screen.getByRole('combobox', { name: t.status }), {
      target: { value: 'archived' },
    });
    expect(boardTitles()).toEqual(['Old cargo']);
    expect(screen.getByText(`${m.filters} (1)`)).toBeInTheDocument();

    fireEvent.click(screen.getByRole('button', { name: m.resetFilters }));
    expect(boardTitles()).toEqual(['Open cargo']);
  });

  it('archiving removes the photos and stops edits, offers and photo changes', async () => {
    const photo = { id: 'photo-1', dataUrl: SAMPLE_PHOTO_DATA, width: 10, height: 10 };
    const store = await arrange({ listings: [sampleListing({ photos: [photo] })] });
    visit('#/market/listing-1');
    render(<MarketHost store={store} />);
    expect(screen.getByRole('button', { name: m.edit })).toBeEnabled();

    fireEvent.click(screen.getByRole('button', { name: m.archive }));
    expect(await screen.findByRole('button', { name: m.reopen })).toBeEnabled();
    expect(screen.getByText(m.archived)).toBeInTheDocument();
    expect(screen.getByRole('button', { name: m.edit })).toBeDisabled();
    expect(screen.getByRole('button', { name: m.addOffer })).toBeDisabled();
    expect(screen.queryByRole('img')).toBeNull();
    for (const button of screen.getAllByRole('button', { name: /photo/i })) {
      expect(button).toBeDisabled();
    }
    expect(store.document.market.listings[0]!.photos).toEqual([]);
  });
});

describe('matching a vehicle', () => {
  it('keeps a cargo draft without weight or pallets when the rest fits the vehicle', async () => {
    const store = await arrange({
      vehicles: [sampleVehicle({ cargo: ['pallets', 'other'] })],
      listings: [
        sampleListing({
          id: 'unweighed',
          title: 'Unweighed cargo',
          categories: ['other'],
          kg: null,
          pallets: null,
          volumeM3: null,
        }),
        sampleListing({ id: 'heavy', title: 'Heavy cargo', kg: 30_000 }),
        sampleListing({ id: 'fitting', title: 'Fitting cargo', kg: 900 }),
      ],
    });
    render(<MarketHost store={store} />);
    expect(boardTitles()).toHaveLength(3);

    fireEvent.click(screen.getByText(`${m.filters} (0)`));
    fireEvent.change(screen.getByRole('combobox', { name: m.matchVehicle }), {
      target: { value: 'vehicle-1' },
    });
    expect(boardTitles().sort()).toEqual(['Fitting cargo', 'Unweighed cargo']);
    // Only the draft of unknown weight asks for a manual check.
    expect(screen.getAllByText(m.needsMeasurements)).toHaveLength(1);

    // The section's values stay in force while it is closed.
    fireEvent.click(screen.getByText(`${m.filters} (1)`));
    expect(screen.queryByRole('combobox', { name: m.matchVehicle })).toBeNull();
    expect(boardTitles().sort()).toEqual(['Fitting cargo', 'Unweighed cargo']);
  });
});

describe('listing prefill', () => {
  it('opens the new cargo form once with the suggested fields', async () => {
    const store = await arrange({});
    setListingPrefill({ description: 'Machine parts', origin: 'Subotica', category: 'machines' });
    const first = render(<MarketHost store={store} />);
    const dialog = screen.getByRole('dialog', { name: m.addCargo });
    expect(within(dialog).getByRole('textbox', { name: m.listingTitle })).toHaveValue(
      'Machine parts',
    );
    expect(readListingPrefill()).toBeNull();

    fireEvent.click(within(dialog).getByRole('button', { name: t.close }));
    expect(screen.queryByRole('dialog')).toBeNull();
    first.unmount();
    render(<MarketHost store={store} />);
    expect(screen.queryByRole('dialog')).toBeNull();
  });
});
