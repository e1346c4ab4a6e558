import { act, configure, fireEvent, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS } from '../domain/test-support';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import { createHarness, installTabChannel, renderApp, visit } from './test-harness';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';

// The real exchange page in the real frame over the real store. The first visit loads the page
// with the board, forms and presentation, which on a busy machine takes a while.
configure({ asyncUtilTimeout: 30_000 });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const m = EXCHANGE_TEXTS.en;
const t = WORKSPACE_TEXTS.en;

beforeEach(() => {
  localStorage.setItem('lornav-language', 'en');
  installTabChannel();
});

afterEach(() => {
  vi.unstubAllGlobals();
  visit('');
});

describe('the exchange in the workspace', () => {
  it('lists the drafts on #/market and shows one on #/market/<id>', async () => {
    const harness = createHarness('guest');
    const demo = await harness.client.loadDemoWorkspace('en', 0);
    const [draft] = demo.market.listings.filter((listing) => listing.kind === 'cargo');
    visit('#/market');
    renderApp(harness.client);

    const link = await screen.findByRole('link', { name: draft!.title });
    expect(link).toHaveAttribute('href', `#/market/${draft!.id}`);
    act(() => {
      visit(`#/market/${draft!.id}`);
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(await screen.findByRole('heading', { level: 1, name: draft!.title })).toBeVisible();
    expect(screen.getByRole('link', { name: m.back })).toHaveAttribute('href', '#/market');
  });

  it('shows a refused change inside the exchange, not above it', async () => {
    const harness = createHarness('guest');
    const demo = await harness.client.loadDemoWorkspace('en', 0);
    const [draft] = demo.market.listings;
    // Another window archives the draft after this one loaded it.
    visit(`#/market/${draft!.id}`);
    renderApp(harness.client);
    const archive = await screen.findByRole('button', { name: m.archive });
    await harness.client.commitWorkspace(
      { type: 'market_archive', id: draft!.id, archived: true, expectedVersion: draft!.version },
      demo.revision,
    );
    fireEvent.click(archive);
    const alert = await screen.findByRole('alert');
    expect(alert).toHaveTextContent(t.error_storage_conflict);
    expect(within(screen.getByRole('main')).getAllByRole('alert')).toHaveLength(1);
  });
});
