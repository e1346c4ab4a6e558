import { describe, expect, it } from 'vitest';
import { normalizeWorkspace, type WorkspaceDocument } from '../../domain';
import {
  sampleCompany,
  sampleDriver,
  sampleTrip,
  sampleVehicle,
  sampleWorkspace,
} from '../../domain/workspace-fixtures';
import { INITIAL_WORKSPACE_CONTEXT } from '../data/workspace-context';
import { canPlanTrip, companyDraft, earliestTrips, initials, setupSteps } from './fleet';

type Plain = Record<string, unknown>;

const EMPTY_MARKET = { listings: [], offers: [], agreements: [] };

function documentOf(change: Plain): WorkspaceDocument {
  return normalizeWorkspace(sampleWorkspace({ market: EMPTY_MARKET, trips: [], ...change }));
}

describe('canPlanTrip', () => {
  it.each<[string, Plain, boolean]>([
    ['an available vehicle and driver', {}, true],
    [
      'the only vehicle in maintenance',
      { vehicles: [sampleVehicle({ status: 'maintenance' })] },
      false,
    ],
    [
      'one vehicle inactive, another available',
      {
        vehicles: [
          sampleVehicle({ status: 'inactive' }),
          sampleVehicle({ id: 'v2', plate: 'NS 2', status: 'available' }),
        ],
      },
      true,
    ],
    [
      'the only driver unavailable',
      { drivers: [sampleDriver({ availability: 'unavailable' })] },
      false,
    ],
    ['no driver', { drivers: [] }, false],
    ['no company', { company: null, vehicles: [], drivers: [] }, false],
  ])('with %s: %s', (_case, change, expected) => {
    expect(canPlanTrip(documentOf(change))).toBe(expected);
  });
});

describe('setupSteps', () => {
  it.each<[string, Plain, boolean[]]>([
    [
      'an empty workspace',
      { company: null, vehicles: [], drivers: [] },
      [false, false, false, false],
    ],
    ['a company and a vehicle', { drivers: [] }, [true, true, false, false]],
    ['a driver but no vehicle', { vehicles: [] }, [true, false, true, false]],
    ['one of each', { trips: [sampleTrip()] }, [true, true, true, true]],
  ])('for %s', (_case, change, done) => {
    const steps = setupSteps(documentOf(change));
    expect(steps.map((step) => step.done)).toEqual(done);
    expect(steps.map((step) => step.href)).toEqual([
      '#/company',
      '#/vehicles',
      '#/drivers',
      '#/trips',
    ]);
  });
});

describe('companyDraft', () => {
  const empty = documentOf({ company: null, vehicles: [], drivers: [] });
  const organisation = {
    ...INITIAL_WORKSPACE_CONTEXT,
    name: 'Alfa Prevoz',
    country: 'HR',
    email: 'ana@alfa.hr',
  };

  it('prefills a cloud workspace without company from its organisation', () => {
    expect(companyDraft(empty, { ...organisation, mode: 'cloud' })).toEqual({
      name: 'Alfa Prevoz',
      country: 'HR',
      registrationNumber: '',
      address: '',
      email: 'ana@alfa.hr',
      phone: '',
    });
    expect(companyDraft(empty, { ...organisation, mode: 'cloud', country: '' })?.country).toBe(
      'RS',
    );
  });

  it.each(['local', 'guest', 'setup', 'restricted'] as const)(
    'leaves the form empty in mode %s',
    (mode) => {
      expect(companyDraft(empty, { ...organisation, mode })).toBeNull();
    },
  );

  it('prefers the saved company to the organisation', () => {
    const saved = documentOf({});
    expect(companyDraft(saved, { ...organisation, mode: 'cloud' })).toEqual(sampleCompany());
  });
});

describe('earliestTrips', () => {
  it('takes the trips that start first, earliest first, whatever the document order', () => {
    const starts = ['2026-03-05', '2026-03-01', '2026-03-04', '2026-03-02', '2026-03-03'];
    const trips = starts.map(
      (day, index) =>
        normalizeWorkspace(
          sampleWorkspace({
            trips: [
              sampleTrip({
                id: `t${index}`,
                startAt: `${day}T06:00:00Z`,
                endAt: `${day}T18:00:00Z`,
              }),
            ],
          }),
        ).trips[0]!,
    );
    expect(earliestTrips(trips, 3).map((trip) => trip.id)).toEqual(['t1', 't3', 't4']);
    expect(trips.map((trip) => trip.id)).toEqual(['t0', 't1', 't2', 't3', 't4']);
  });
});

describe('initials', () => {
  it.each([
    ['Marko Marković', 'MM'],
    ['  ana  maria  petrović ', 'AM'],
    ['Đorđe', 'Đ'],
    ['', ''],
  ])('of %j is %j', (name, expected) => {
    expect(initials(name)).toBe(expected);
  });
});
