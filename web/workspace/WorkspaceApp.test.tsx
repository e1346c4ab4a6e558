import { act, configure, fireEvent, screen, waitFor, within } from '@testing-library/react';
import { BroadcastChannel as NodeBroadcastChannel } from 'node:worker_threads';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { emptyWorkspace, type WorkspaceDocument } from '../domain';
import { sampleCompany, sampleStop, sampleLoad, sampleTrip } from '../domain/workspace-fixtures';
import { announceWorkspaceContext } from './data';
import {
  createHarness,
  findNavigation,
  installTabChannel,
  recordsOf,
  renderApp,
  visit,
  type Visitor,
} from './test-harness';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';
import { WORKSPACE_TAB_CHANNEL } from './useWorkspaceApp';

vi.mock('./views', () => import('./test-views'));

// Each case runs the real store, worker handler and page database in this process: on a busy
// machine a write can take longer than the default waits.
configure({ asyncUtilTimeout: 5_000 });
vi.setConfig({ testTimeout: 30_000 });

const t = WORKSPACE_TEXTS.en;

beforeEach(() => {
  localStorage.setItem('lornav-language', 'en');
  installTabChannel();
  visit('#/home');
});

afterEach(() => {
  vi.unstubAllGlobals();
  visit('');
});

/** A demo workspace in the page database of `harness`, as after "Try the demonstration". */
async function withDemo(harness = createHarness('guest')) {
  const demo = await harness.client.loadDemoWorkspace('en', 0);
  return { harness, demo };
}

describe('which view shows', () => {
  it.each<{
    name: string;
    visitor: Visitor;
    hash?: string;
    arrange?: 'demo' | 'broken';
    shows: string;
  }>([
    {
      name: 'the account area on #/account',
      visitor: 'guest',
      hash: '#/account/exchange',
      shows: 'account area exchange',
    },
    { name: 'local storage failure', visitor: 'guest', arrange: 'broken', shows: t.localError },
    { name: 'profile setup without organisation', visitor: 'setup', shows: t.cloudSetup },
    { name: 'assigned trips for a driver', visitor: 'driver', shows: t.cloudRestricted },
    { name: 'welcome for a visitor without demo', visitor: 'guest', shows: t.welcomeTitle },
    {
      name: 'the frame for a visitor with demo',
      visitor: 'guest',
      arrange: 'demo',
      shows: 'home page',
    },
    { name: 'the frame for an owner', visitor: 'owner', shows: 'home page' },
    { name: 'the frame without a backend', visitor: 'local', shows: 'home page' },
    {
      name: 'company first on #/vehicles without company',
      visitor: 'local',
      hash: '#/vehicles',
      shows: t.companyRequired,
    },
  ])('$name', async ({ visitor, hash, arrange, shows }) => {
    const harness = createHarness(visitor);
    if (arrange === 'demo') await withDemo(harness);
    if (arrange === 'broken') harness.backend.sessionFails = true;
    if (hash) visit(hash);
    renderApp(harness.client);
    expect(await screen.findByText(shows)).toBeInTheDocument();
  });

  it.each<[string, Visitor, string, 'demo' | undefined, string]>([
    ['the account frame', 'guest', '#/account/exchange', undefined, 'account area exchange'],
    ['the welcome screen', 'guest', '#/home', undefined, t.welcomeTitle],
    ['the workspace frame', 'guest', '#/home', 'demo', 'home page'],
  ])('names the language switch of %s as the interface language', async (...row) => {
    const [, visitor, hash, arrange, shows] = row;
    const harness = createHarness(visitor);
    if (arrange === 'demo') await withDemo(harness);
    visit(hash);
    renderApp(harness.client);
    await screen.findByText(shows);
    const languages = within(screen.getByRole('group', { name: 'Interface language' }));
    expect(languages.getAllByRole('button').map((button) => button.textContent)).toEqual([
      'SR',
      'EN',
      'DE',
    ]);
    expect(screen.queryByRole('group', { name: t.language })).toBeNull();
  });

  it('shows a busy screen until the first load answers', async () => {
    const { client } = createHarness('owner');
    renderApp({ ...client, readWorkspace: () => new Promise<WorkspaceDocument>(() => undefined) });
    expect(screen.getByText(t.loading)).toHaveAttribute('aria-busy', 'true');
    expect(screen.queryByRole('navigation')).toBeNull();
  });

  it('shows the database failure in a cloud workspace and loads again on retry', async () => {
    const { client, backend } = createHarness('owner');
    backend.snapshotError = { code: '08006', message: 'connection failure' };
    renderApp(client);
    fireEvent.click(await screen.findByRole('button', { name: t.retry }));
    expect(screen.getByRole('heading', { name: t.cloudFailure })).toBeInTheDocument();
    backend.snapshotError = null;
    fireEvent.click(screen.getByRole('button', { name: t.retry }));
    expect(await screen.findByText('home page')).toBeInTheDocument();
  });

  it('asks for the company on pages that need one, linking to the company page', async () => {
    visit('#/trips');
    renderApp(createHarness('owner').client);
    const link = await screen.findByRole('link', { name: t.companyTitle });
    expect(link).toHaveAttribute('href', '#/company');
    expect(screen.queryByText('trips page')).toBeNull();
  });
});

describe('navigation', () => {
  it.each<{ visitor: Visitor; exchange: string }>([
    { visitor: 'owner', exchange: '#/account/exchange' },
    { visitor: 'local', exchange: '#/market' },
    { visitor: 'guest', exchange: '#/market' },
  ])('leads a $visitor workspace to the exchange at $exchange', async ({ visitor, exchange }) => {
    const harness = createHarness(visitor);
    if (visitor === 'guest') await withDemo(harness);
    renderApp(harness.client);
    const nav = within(await findNavigation());
    const hrefs = nav.getAllByRole('link').map((link) => link.getAttribute('href'));
    expect(hrefs).toEqual(['#/home', exchange, '#/vehicles', '#/drivers', '#/trips', '#/company']);
  });

  it('marks trips current on a preview and counts the trips', async () => {
    const { harness, demo } = await withDemo();
    visit(`#/preview/${demo.trips[0]!.id}`);
    renderApp(harness.client);
    const trips = within(await findNavigation()).getByRole('link', { name: new RegExp(t.trips) });
    expect(trips).toHaveAttribute('aria-current', 'page');
    expect(trips).toHaveTextContent(String(demo.trips.length));
    expect(screen.getByText(t.driverPreview)).toBeInTheDocument();
  });

  it('follows the address and shows the language, title and stored choice', async () => {
    const { harness } = await withDemo();
    renderApp(harness.client);
    await findNavigation();
    act(() => {
      visit('#/vehicles');
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(await screen.findByText('vehicles page')).toBeInTheDocument();
    expect(document.documentElement.lang).toBe('en');
    expect(document.title).toBe(`${t.brand} · ${t.local}`);
    fireEvent.click(screen.getAllByRole('button', { name: 'SR' })[0]!);
    expect(document.documentElement.lang).toBe('sr-Latn');
    expect(document.title).toBe(`${t.brand} · ${WORKSPACE_TEXTS.sr.local}`);
    expect(localStorage.getItem('lornav-language')).toBe('sr');
    const languages = within(screen.getByRole('group', { name: 'Jezik interfejsa' }));
    expect(languages.getByRole('button', { name: 'SR', pressed: true })).toBeInTheDocument();
  });
});

describe('saving', () => {
  it('starts one write for two quick clicks on save', async () => {
    const { harness, demo } = await withDemo();
    const commit = vi.spyOn(harness.client, 'commitWorkspace');
    visit('#/vehicles');
    renderApp(harness.client);
    fireEvent.click(await screen.findByRole('button', { name: 'new vehicle' }));
    const save = await screen.findByRole('button', { name: 'save vehicle' });
    fireEvent.click(save);
    fireEvent.click(save);
    expect(await screen.findByText(t.saved)).toBeInTheDocument();
    expect(commit).toHaveBeenCalledTimes(1);
    expect((await harness.client.readWorkspace()).revision).toBe(demo.revision + 1);
    expect(screen.getByText(`${demo.vehicles.length + 1} vehicles`)).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
  });

  it('draws the saved document, the toast and the end of busy in the task that brings the answer', async () => {
    const { harness, demo } = await withDemo();
    let answer: (() => void) | undefined;
    const client = {
      ...harness.client,
      commitWorkspace: (...args: Parameters<typeof harness.client.commitWorkspace>) =>
        harness.client.commitWorkspace(...args).then(
          (next) =>
            new Promise<WorkspaceDocument>((resolve) => {
              answer = () => resolve(next);
            }),
        ),
    };
    visit('#/vehicles');
    renderApp(client);
    fireEvent.click(await screen.findByRole('button', { name: 'new vehicle' }));
    fireEvent.click(await screen.findByRole('button', { name: 'save vehicle' }));
    const endDemo = screen.getByRole('button', { name: t.demoEnd });
    await waitFor(() => expect(answer).toBeDefined());
    expect(endDemo).toBeDisabled();
    const dialog = screen.getByRole('dialog');
    expect(within(dialog).getByRole('button', { name: t.close })).toBeDisabled();
    answer!();
    // Only promise continuations run here, no task: a render left to the scheduler would not
    // have happened yet.
    for (let step = 0; step < 10; step += 1) await Promise.resolve();
    expect(screen.getByRole('status')).toHaveTextContent(t.saved);
    expect(screen.getByText(`${demo.vehicles.length + 1} vehicles`)).toBeInTheDocument();
    expect(screen.queryByRole('dialog')).toBeNull();
    expect(endDemo).toBeEnabled();
  });

  it('refuses to open a trip of three stops in the editor, but opens a simple one', async () => {
    const { harness, demo } = await withDemo();
    const [vehicle] = demo.vehicles;
    const [driver] = demo.drivers;
    const long = sampleTrip({
      id: 'trip-three-stops',
      vehicleId: vehicle!.id,
      driverId: driver!.id,
      startAt: '2031-01-01T06:00:00Z',
      endAt: '2031-01-01T18:00:00Z',
      stops: [sampleStop('a', 'pickup'), sampleStop('b', 'pickup'), sampleStop('c', 'delivery')],
      loads: [sampleLoad('la', 'a', 'c', { kg: 10 }), sampleLoad('lb', 'b', 'c', { kg: 10 })],
    });
    await harness.client.commitWorkspace({ type: 'trip', value: long }, demo.revision);
    visit('#/trips');
    renderApp(harness.client);
    fireEvent.click(await screen.findByRole('button', { name: 'edit trip-three-stops' }));
    expect(screen.getByRole('alert')).toHaveTextContent(t.complexDraftReadOnly);
    expect(screen.queryByRole('dialog')).toBeNull();

    const simple = demo.trips.find((trip) => trip.stops.length === 2 && trip.loads.length === 1);
    fireEvent.click(screen.getByRole('button', { name: `edit ${simple!.id}` }));
    expect(screen.getByRole('dialog', { name: t.editTrip })).toBeInTheDocument();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('moves to the preview of a saved trip', async () => {
    const { harness } = await withDemo();
    visit('#/trips');
    renderApp(harness.client);
    fireEvent.click(await screen.findByRole('button', { name: 'new trip' }));
    expect(screen.getByRole('dialog', { name: t.addTrip })).toBeInTheDocument();
    fireEvent.click(await screen.findByRole('button', { name: 'save trip' }));
    expect(await screen.findByText('preview of trip-new')).toBeInTheDocument();
    expect(window.location.hash).toBe('#/preview/trip-new');
  });

  it('moves to the overview after the first company of a cloud workspace and says where it is saved', async () => {
    const { client, backend } = createHarness('owner');
    backend.snapshot = { records: [], revision: 3, updatedAt: '2026-03-01T10:00:00Z' };
    const company = sampleCompany();
    const saved: WorkspaceDocument = { ...emptyWorkspace(), company: company as never };
    backend.answers = [
      { data: { revision: 4, updatedAt: '2026-03-01T10:05:00Z', changes: recordsOf(saved) } },
    ];
    visit('#/company');
    renderApp(client);
    fireEvent.click(await screen.findByRole('button', { name: 'save company' }));
    expect(await screen.findByText('home page')).toBeInTheDocument();
    expect(window.location.hash).toBe('#/home');
    expect(screen.getByRole('status')).toHaveTextContent(t.savedCloud);
    expect(backend.invoked).toHaveLength(1);
    expect(backend.invoked[0]!.expectedRevision).toBe(3);
  });

  it('shows a refused write as its text and keeps the document', async () => {
    const { harness, demo } = await withDemo();
    // Another tab writes first: this tab's copy is one revision behind.
    await harness.client.commitWorkspace(
      { type: 'remove', entity: 'trips', id: demo.trips[0]!.id },
      demo.revision,
    );
    const stale = { ...harness.client, readWorkspace: async () => demo };
    visit('#/vehicles');
    renderApp(stale);
    fireEvent.click(await screen.findByRole('button', { name: 'new vehicle' }));
    fireEvent.click(await screen.findByRole('button', { name: 'save vehicle' }));
    const dialog = screen.getByRole('dialog');
    expect(await within(dialog).findByRole('alert')).toHaveTextContent(t.error_storage_conflict);
    expect(screen.getByText(`${demo.vehicles.length} vehicles`)).toBeInTheDocument();
  });
});

describe('other tabs and context changes', () => {
  it('tells the other tabs of a write and shows their writes until the latest is loaded', async () => {
    const { harness, demo } = await withDemo();
    const other = new NodeBroadcastChannel(WORKSPACE_TAB_CHANNEL);
    const heard: unknown[] = [];
    other.onmessage = (event) => heard.push((event as { data: unknown }).data);
    try {
      visit('#/vehicles');
      renderApp(harness.client);
      fireEvent.click(await screen.findByRole('button', { name: 'new vehicle' }));
      fireEvent.click(await screen.findByRole('button', { name: 'save vehicle' }));
      await waitFor(() => expect(heard).toEqual([demo.revision + 1]));

      // The other tab removes the new vehicle and says so.
      await harness.client.commitWorkspace(
        { type: 'remove', entity: 'vehicles', id: 'vehicle-new' },
        demo.revision + 1,
      );
      other.postMessage(demo.revision + 2);
      expect(await screen.findByText(t.externalChange)).toBeInTheDocument();
      fireEvent.click(screen.getByRole('button', { name: t.reload }));
      expect(await screen.findByText(`${demo.vehicles.length} vehicles`)).toBeInTheDocument();
      expect(screen.queryByText(t.externalChange)).toBeNull();
    } finally {
      other.close();
    }
  });

  it('drops a load that was overtaken by a newer one', async () => {
    const { harness } = await withDemo();
    let resolveFirst: (document: WorkspaceDocument) => void = () => undefined;
    const first = new Promise<WorkspaceDocument>((resolve) => {
      resolveFirst = resolve;
    });
    const stale = {
      ...emptyWorkspace(),
      company: sampleCompany({ name: 'Stale Freight' }),
    } as unknown as WorkspaceDocument;
    const read = vi
      .fn<() => Promise<WorkspaceDocument>>()
      .mockImplementationOnce(() => first)
      .mockImplementation(() => harness.client.readWorkspace());
    renderApp({ ...harness.client, readWorkspace: read });
    act(() => announceWorkspaceContext());
    const demoName = (await harness.client.readWorkspace()).company!.name;
    expect(await screen.findAllByText(demoName)).not.toHaveLength(0);
    await act(async () => resolveFirst(stale));
    expect(screen.queryByText('Stale Freight')).toBeNull();
    expect(screen.getAllByText(demoName)).not.toHaveLength(0);
  });
});

describe('demonstration', () => {
  it('starts from the welcome screen, refreshes and ends after confirmation', async () => {
    const { client } = createHarness('guest');
    const confirm = vi.spyOn(window, 'confirm');
    renderApp(client);
    fireEvent.click(await screen.findByRole('button', { name: t.demoStart }));
    expect(await screen.findByText(/^market page with \d+ listings$/)).toBeInTheDocument();
    expect(window.location.hash).toBe('#/market');
    const started = await client.readWorkspace();
    const banner = within(screen.getByRole('region', { name: t.demoTitle }));

    confirm.mockReturnValueOnce(false);
    fireEvent.click(banner.getByRole('button', { name: t.demoRefresh }));
    expect(confirm).toHaveBeenLastCalledWith(t.demoRefreshConfirm);
    expect((await client.readWorkspace()).revision).toBe(started.revision);

    // A changed demo comes back complete after the refresh.
    await act(() =>
      client.commitWorkspace(
        { type: 'remove', entity: 'trips', id: started.trips[0]!.id },
        started.revision,
      ),
    );
    act(() => announceWorkspaceContext());
    await screen.findByRole('region', { name: t.demoTitle });
    confirm.mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole('button', { name: t.demoRefresh }));
    await waitFor(async () =>
      expect((await client.readWorkspace()).revision).toBe(started.revision + 3),
    );
    const refreshed = await client.readWorkspace();
    expect(refreshed.trips.map((trip) => trip.id)).toEqual(started.trips.map((trip) => trip.id));

    confirm.mockReturnValueOnce(false);
    fireEvent.click(await screen.findByRole('button', { name: t.demoEnd }));
    expect(confirm).toHaveBeenLastCalledWith(t.demoResetConfirm);
    expect(screen.getByRole('region', { name: t.demoTitle })).toBeInTheDocument();
    confirm.mockReturnValueOnce(true);
    fireEvent.click(screen.getByRole('button', { name: t.demoEnd }));
    expect(await screen.findByText(t.welcomeTitle)).toBeInTheDocument();
    expect(window.location.hash).toBe('#/home');
    expect((await client.readWorkspace()).company).toBeNull();
  });

  it('offers the demonstration on the overview of an empty workspace without a backend', async () => {
    renderApp(createHarness('local').client);
    const start = await screen.findByRole('button', { name: t.demoStart });
    expect(screen.getByRole('link', { name: t.demoAccount })).toHaveAttribute('href', '#/account');
    fireEvent.click(start);
    expect(await screen.findByRole('button', { name: t.demoEnd })).toBeInTheDocument();
    expect(window.location.hash).toBe('#/market');
    expect(screen.queryByRole('button', { name: t.demoStart })).toBeNull();
  });
});
