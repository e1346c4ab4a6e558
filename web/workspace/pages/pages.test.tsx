import { render, screen, waitFor, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeWorkspace, type WorkspaceDocument } from '../../domain';
import {
  sampleDriver,
  sampleStop,
  sampleTrip,
  sampleVehicle,
  sampleWorkspace,
} from '../../domain/workspace-fixtures';
import { INITIAL_WORKSPACE_CONTEXT, setWorkspaceContext } from '../data/workspace-context';
import { WorkspaceFrameContext, type WorkspaceFrameActions } from '../frame-context';
import { pageProps } from '../test-support';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { CompanyPage } from './Company';
import { DriversPage } from './Drivers';
import { OverviewPage } from './Overview';
import { TripsPage } from './Trips';
import { VehiclesPage } from './Vehicles';

type Plain = Record<string, unknown>;
const t = WORKSPACE_TEXTS.en;
const EMPTY_MARKET = { listings: [], offers: [], agreements: [] };
const frameActions: WorkspaceFrameActions = {
  mode: 'local',
  startDemo: () => undefined,
  downloadBackup: () => undefined,
  chooseBackupFile: () => undefined,
};

function documentOf(change: Plain = {}): WorkspaceDocument {
  return normalizeWorkspace(sampleWorkspace({ market: EMPTY_MARKET, trips: [], ...change }));
}

function trip(id: string, day: string, change: Plain = {}): Plain {
  return sampleTrip({ id, startAt: `${day}T06:00:00Z`, endAt: `${day}T18:00:00Z`, ...change });
}

beforeAll(async () => {
  // The forms module loads on demand; fetched here once, so that no test waits on its transform.
  await import('../forms');
});

beforeEach(() => {
  setWorkspaceContext({ ...INITIAL_WORKSPACE_CONTEXT });
});

describe('trip planning prerequisites', () => {
  it.each<[string, boolean, Plain]>([
    [
      'a vehicle in maintenance and an available driver',
      false,
      { vehicles: [sampleVehicle({ status: 'maintenance' })] },
    ],
    ['an available vehicle and driver', true, {}],
  ])('with %s the trips page allows a new trip: %s', (_case, possible, change) => {
    const props = pageProps(documentOf(change));
    render(<TripsPage {...props} />);
    const button = screen.getByRole('button', { name: t.addTrip });
    expect(button.hasAttribute('disabled')).toBe(!possible);
    expect(screen.queryByText(t.tripPrerequisite) !== null).toBe(!possible);
    if (possible) {
      button.click();
      expect(props.openEditor).toHaveBeenCalledWith({ type: 'trip' });
    }
  });

  it('blocks the new trip button while an operation runs', () => {
    render(<TripsPage {...pageProps(documentOf(), { busy: true })} />);
    expect(screen.getByRole('button', { name: t.addTrip })).toBeDisabled();
  });
});

describe('overview', () => {
  it('counts 2 of 4 steps saved after a company and a vehicle', () => {
    render(<OverviewPage {...pageProps(documentOf({ drivers: [] }))} />);
    const setup = screen.getByRole('region', { name: t.setup });
    expect(setup).toHaveTextContent(`2/4 ${t.setupOf}`);
    const steps = within(setup).getAllByRole('link');
    // A done step shows a check mark instead of its number.
    const shown = steps.map((link) => [
      link.getAttribute('href'),
      link.textContent,
      link.querySelector('svg') !== null,
    ]);
    expect(shown).toEqual([
      ['#/company', t.stepCompany, true],
      ['#/vehicles', t.stepVehicle, true],
      ['#/drivers', `3${t.stepDriver}`, false],
      ['#/trips', `4${t.stepTrip}`, false],
    ]);
  });

  it('hides the setup panel once every step is done and lists the five earliest trips', () => {
    const days = ['07', '03', '05', '01', '06', '02', '04'].map((day) => `2026-03-${day}`);
    const trips = days.map((day, index) =>
      trip(`t${index}`, day, {
        stops: [sampleStop('s1', 'pickup', { site: `Site ${day}` }), sampleStop('s2', 'delivery')],
      }),
    );
    render(<OverviewPage {...pageProps(documentOf({ trips }))} />);
    expect(screen.queryByRole('region', { name: t.setup })).toBeNull();
    const views = screen.getAllByRole('link', { name: new RegExp(`^${t.viewTrip}`) });
    expect(views.map((link) => link.getAttribute('aria-label'))).toEqual(
      ['01', '02', '03', '04', '05'].map((day) => `${t.viewTrip} Site 2026-03-${day}`),
    );
    expect(screen.getByRole('link', { name: `${t.allTrips} (7)` })).toHaveAttribute(
      'href',
      '#/trips',
    );
  });

  it('totals the available vehicles, the drivers and the trips', () => {
    const document = documentOf({
      vehicles: [
        sampleVehicle(),
        sampleVehicle({ id: 'v2', plate: 'NS 2', status: 'maintenance' }),
        sampleVehicle({ id: 'v3', plate: 'NS 3' }),
      ],
      drivers: [sampleDriver(), sampleDriver({ id: 'd2', availability: 'unavailable' })],
      trips: [trip('t1', '2026-03-02')],
    });
    render(<OverviewPage {...pageProps(document)} />);
    expect(screen.getByRole('link', { name: `2 ${t.activeVehicles}` })).toHaveAttribute(
      'href',
      '#/vehicles',
    );
    expect(screen.getByRole('link', { name: `2 ${t.driverContacts}` })).toBeInTheDocument();
    expect(screen.getByRole('link', { name: `1 ${t.tripDrafts}` })).toBeInTheDocument();
  });

  it.each<[string, Plain, string | null]>([
    ['no vehicle yet', { vehicles: [], drivers: [] }, '#/vehicles'],
    ['a vehicle but no driver', { drivers: [] }, '#/drivers'],
    ['everything for a trip', {}, null],
  ])('without trips and with %s points to the next step', (_case, change, next) => {
    render(<OverviewPage {...pageProps(documentOf(change))} />);
    const link = screen.queryByRole('link', { name: t.next });
    expect(link?.getAttribute('href') ?? null).toBe(next);
    const empty = screen.getByRole('heading', { name: t.emptyTrips }).parentElement!;
    expect(within(empty).queryByRole('button', { name: t.addTrip }) !== null).toBe(next === null);
  });

  it('offers the organisation’s company draft without a company and saves it', async () => {
    setWorkspaceContext({
      ...INITIAL_WORKSPACE_CONTEXT,
      mode: 'cloud',
      name: 'Alfa Prevoz',
      country: 'BA',
      email: 'ana@alfa.ba',
    });
    const props = pageProps(documentOf({ company: null, vehicles: [], drivers: [] }));
    render(
      <WorkspaceFrameContext.Provider value={{ ...frameActions, mode: 'cloud' }}>
        <OverviewPage {...props} />
      </WorkspaceFrameContext.Provider>,
    );
    expect(screen.getByRole('heading', { level: 1 })).toHaveTextContent(t.startTitle);
    // The demo start belongs to a local workspace only.
    expect(screen.queryByRole('heading', { name: t.demoTitle })).toBeNull();
    expect(await screen.findByLabelText(t.companyName)).toHaveValue('Alfa Prevoz');
    expect(screen.getByLabelText(t.country)).toHaveValue('BA');
    await userEvent.click(screen.getByLabelText(t.address));
    await userEvent.paste('Zmaja od Bosne 1');
    await userEvent.click(screen.getByRole('button', { name: t.companySave }));
    expect(props.commitChange).toHaveBeenCalledWith({
      type: 'company',
      value: {
        name: 'Alfa Prevoz',
        country: 'BA',
        registrationNumber: '',
        address: 'Zmaja od Bosne 1',
        email: 'ana@alfa.ba',
        phone: '',
      },
    });
  });

  it('offers the demo in a local workspace without company', async () => {
    const startDemo = vi.fn();
    render(
      <WorkspaceFrameContext.Provider value={{ ...frameActions, startDemo }}>
        <OverviewPage {...pageProps(documentOf({ company: null, vehicles: [], drivers: [] }))} />
      </WorkspaceFrameContext.Provider>,
    );
    expect(screen.getByRole('heading', { name: t.demoTitle })).toBeInTheDocument();
    await userEvent.click(screen.getByRole('button', { name: t.demoStart }));
    expect(startDemo).toHaveBeenCalledTimes(1);
  });
});

describe('company page', () => {
  it('starts the form again from the saved company after each revision', async () => {
    const first = documentOf();
    const { rerender } = render(<CompanyPage {...pageProps(first)} />);
    const name = await screen.findByLabelText(t.companyName);
    expect(name).toHaveValue(first.company!.name);
    expect(screen.getByRole('heading', { name: t.backup })).toBeInTheDocument();
    await userEvent.click(name);
    await userEvent.paste(' (typed)');

    const next = {
      ...first,
      revision: first.revision + 1,
      company: { ...first.company!, name: 'Renamed' },
    };
    rerender(<CompanyPage {...pageProps(next)} />);
    expect(await screen.findByLabelText(t.companyName)).toHaveValue('Renamed');
  });
});

describe('vehicles page', () => {
  const many = Array.from({ length: 13 }, (_, index) =>
    sampleVehicle({ id: `v${index}`, label: `Vehicle ${index}`, plate: `BG ${100 + index}` }),
  );

  it('shows twelve vehicle cards a page and opens the editor for one', async () => {
    const props = pageProps(documentOf({ vehicles: many }));
    render(<VehiclesPage {...props} />);
    expect(screen.getAllByRole('heading', { level: 2, name: /^Vehicle \d+$/ })).toHaveLength(12);
    await userEvent.click(screen.getByRole('button', { name: `${t.edit} Vehicle 4` }));
    expect(props.openEditor).toHaveBeenCalledWith({
      type: 'vehicle',
      record: props.document.vehicles[4],
    });
  });

  it.each([
    ['en', '24,000 kg'],
    ['de', '24.000 kg'],
  ] as const)('writes the payload for %s as %s', (language, text) => {
    render(
      <VehiclesPage {...pageProps(documentOf(), { language, t: WORKSPACE_TEXTS[language] })} />,
    );
    expect(screen.getByText(new RegExp(`^${text}`))).toBeInTheDocument();
  });

  it('invites the first vehicle when there is none', async () => {
    const props = pageProps(documentOf({ vehicles: [] }));
    render(<VehiclesPage {...props} />);
    expect(screen.getByRole('heading', { name: t.firstVehicle })).toBeInTheDocument();
    await userEvent.click(screen.getAllByRole('button', { name: t.addVehicle })[1]!);
    expect(props.openEditor).toHaveBeenCalledWith({ type: 'vehicle' });
  });
});

describe('drivers page', () => {
  it('shows initials, the phone or else the e-mail, and the language', () => {
    const document = documentOf({
      drivers: [
        sampleDriver({ name: 'Marko Marković', phone: '+381 63 111 222', email: 'm@x.rs' }),
        sampleDriver({
          id: 'd2',
          name: 'jelena ana petrović',
          phone: '',
          email: 'j@x.rs',
          language: 'de',
        }),
      ],
    });
    render(<DriversPage {...pageProps(document)} />);
    const rows = screen.getAllByRole('listitem');
    expect(rows[0]).toHaveTextContent(/^MMMarko Marković\+381 63 111 222/);
    expect(rows[1]).toHaveTextContent(/^JAjelena ana petrovićj@x\.rs.*DE/);
  });
});

describe('list search', () => {
  async function search(text: string) {
    const box = screen.getByRole('searchbox');
    await userEvent.clear(box);
    await userEvent.paste(text);
  }

  it.each([
    ['label', 'kiper', ['Kiper 1']],
    ['plate', 'ns 55', ['Hladnjača']],
    ['country', 'hr', ['Kiper 1']],
    ['type label', 'refrigerated', ['Hladnjača']],
    ['cargo label', 'furniture', ['Kiper 1']],
  ])('finds vehicles by %s', async (_field, text, expected) => {
    const document = documentOf({
      vehicles: [
        sampleVehicle({ label: 'Kiper 1', country: 'HR', cargo: ['furniture'] }),
        sampleVehicle({
          id: 'v2',
          label: 'Hladnjača',
          plate: 'NS 55-XY',
          type: 'refrigerated',
          cargo: ['pallets'],
        }),
      ],
    });
    render(<VehiclesPage {...pageProps(document)} />);
    await search(text);
    await waitFor(() =>
      expect(
        screen.getAllByRole('heading', { level: 2 }).map((heading) => heading.textContent),
      ).toEqual(expected),
    );
  });

  it.each([
    ['name', 'jelena', ['Jelena']],
    ['e-mail', 'dispo@', ['Marko']],
    ['phone', '222', ['Marko']],
  ])('finds drivers by %s', async (_field, text, expected) => {
    const document = documentOf({
      drivers: [
        sampleDriver({ name: 'Marko', email: 'dispo@alfa.rs', phone: '+381 63 111 222' }),
        sampleDriver({ id: 'd2', name: 'Jelena', email: 'jelena@alfa.rs', phone: '' }),
      ],
    });
    render(<DriversPage {...pageProps(document)} />);
    await search(text);
    await waitFor(() =>
      expect(
        screen.getAllByRole('listitem').map((row) => row.querySelector('strong')!.textContent),
      ).toEqual(expected),
    );
  });

  it.each([
    ['vehicle plate', 'ns 9', 'Second'],
    ['vehicle label', 'hladnjaca', 'Second'],
    ['driver name', 'petrovic', 'Second'],
    ['stop site', 'zemun', 'First'],
    ['stop address', 'futoski', 'Second'],
    ['stop reference', 'po-4471', 'First'],
    ['load description', 'frizider', 'Second'],
  ])('finds trips by %s', async (_field, text, expected) => {
    const document = documentOf({
      vehicles: [sampleVehicle(), sampleVehicle({ id: 'v2', label: 'Hladnjača', plate: 'NS 9' })],
      drivers: [sampleDriver(), sampleDriver({ id: 'd2', name: 'Ana Petrović' })],
      trips: [
        trip('t1', '2026-03-02', {
          stops: [
            sampleStop('s1', 'pickup', { site: 'First Zemun', reference: 'PO-4471' }),
            sampleStop('s2', 'delivery'),
          ],
        }),
        trip('t2', '2026-03-03', {
          vehicleId: 'v2',
          driverId: 'd2',
          stops: [
            sampleStop('s1', 'pickup', { site: 'Second' }),
            sampleStop('s2', 'delivery', { address: 'Futoški put 10' }),
          ],
          loads: [
            {
              id: 'l1',
              description: 'Frižider',
              category: 'appliances',
              kg: 100,
              pallets: null,
              pickupId: 's1',
              deliveryId: 's2',
            },
          ],
        }),
      ],
    });
    render(<TripsPage {...pageProps(document)} />);
    await search(text);
    await waitFor(() => {
      const views = screen.getAllByRole('link', { name: new RegExp(`^${t.viewTrip}`) });
      expect(views.map((link) => link.getAttribute('aria-label'))).toEqual([
        `${t.viewTrip} ${expected === 'First' ? 'First Zemun' : 'Second'}`,
      ]);
    });
  });
});
