import { act, cleanup, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import { DealsBackend, dealsEnvironment } from '../deals/test-backend';
import { jobLocationTexts } from '../i18n/job-detail-texts';
import { LocationSharing, type JobLocation } from './LocationSharing';
import { DRIVER, JOB_ID } from './test-fixtures';

const T = jobLocationTexts.en;
const START = Date.parse('2026-03-15T12:00:00Z');

let clock = START;
let visibility: DocumentVisibilityState = 'visible';
let onFix: PositionCallback | null = null;
const geolocation = {
  watchPosition: vi.fn(
    (success: PositionCallback, _failure: unknown, _options: PositionOptions) => {
      onFix = success;
      return 7;
    },
  ),
  clearWatch: vi.fn(),
  getCurrentPosition: vi.fn(),
};

function fix(age = 0): GeolocationPosition {
  return {
    coords: { latitude: 45.25, longitude: 19.85, accuracy: 12.4 },
    timestamp: clock - age,
  } as GeolocationPosition;
}

function backendWith(record: Partial<JobLocation> | null = null) {
  const backend = new DealsBackend();
  backend.functions.set('lq_job_location', (args) => ({
    data: 'p_action' in args ? null : record,
    error: null,
  }));
  return backend;
}

const actions = (backend: DealsBackend, action?: string) =>
  backend
    .argsOf('lq_job_location')
    .filter((args) => (action ? args.p_action === action : 'p_action' in args));

function show(
  backend: DealsBackend,
  userId = DRIVER,
  status: 'in_progress' | 'delivered' = 'in_progress',
) {
  const environment = dealsEnvironment(backend, { now: () => clock });
  return render(
    <AccountEnvironmentContext.Provider value={environment}>
      <LocationSharing
        job={{ id: JOB_ID, status, driver_id: DRIVER }}
        userId={userId}
        language="en"
      />
    </AccountEnvironmentContext.Provider>,
  );
}

async function startSharing(backend: DealsBackend) {
  show(backend);
  await userEvent.click(screen.getByRole('button', { name: T.start }));
  await waitFor(() => expect(onFix).not.toBeNull());
  expect(actions(backend, 'start')).toHaveLength(1);
}

/** A fix arrives; the answers it starts are let through. */
async function deliver(position: GeolocationPosition) {
  await act(async () => {
    onFix?.(position);
    await Promise.resolve();
  });
}

beforeEach(() => {
  clock = START;
  visibility = 'visible';
  onFix = null;
  Object.defineProperty(navigator, 'geolocation', { configurable: true, value: geolocation });
  Object.defineProperty(document, 'visibilityState', {
    configurable: true,
    get: () => visibility,
  });
});

afterEach(() => {
  cleanup();
  Reflect.deleteProperty(navigator, 'geolocation');
  Reflect.deleteProperty(document, 'visibilityState');
});

describe('location sharing', () => {
  it('sends at most one point every 20 seconds from fixes arriving each second', async () => {
    const backend = backendWith();
    await startSharing(backend);
    expect(geolocation.watchPosition.mock.calls[0]?.[2]).toEqual({
      enableHighAccuracy: false,
      maximumAge: 15_000,
      timeout: 20_000,
    });
    for (let second = 1; second <= 60; second += 1) {
      clock = START + second * 1000;
      await deliver(fix());
    }
    const points = actions(backend, 'point');
    expect(points.map((point) => point.p_lat)).toEqual([45.25, 45.25, 45.25]);
    expect(points[0]).toMatchObject({
      p_job: JOB_ID,
      p_session: actions(backend, 'start')[0]?.p_session,
      p_lon: 19.85,
      p_accuracy: 12.4,
    });
  });

  it('never sends a cached fix older than 45 seconds', async () => {
    const backend = backendWith();
    await startSharing(backend);
    await deliver(fix(46_000));
    expect(actions(backend, 'point')).toHaveLength(0);
    await deliver(fix(45_000));
    expect(actions(backend, 'point')).toHaveLength(1);
  });

  it('stops and tells the backend when the page is hidden, and does not start again when it shows', async () => {
    const backend = backendWith();
    await startSharing(backend);
    const session = actions(backend, 'start')[0]?.p_session;
    visibility = 'hidden';
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    expect(geolocation.clearWatch).toHaveBeenCalledWith(7);
    await waitFor(() =>
      expect(actions(backend, 'stop')).toEqual([expect.objectContaining({ p_session: session })]),
    );
    expect(await screen.findByText(T.stopped)).toBeInTheDocument();
    // A fix that was already on its way is not sent for the stopped session.
    clock += 60_000;
    await deliver(fix());
    visibility = 'visible';
    act(() => document.dispatchEvent(new Event('visibilitychange')));
    clock += 60_000;
    await deliver(fix());
    expect(actions(backend, 'point')).toHaveLength(0);
    expect(actions(backend, 'start')).toHaveLength(1);
    expect(screen.getByRole('button', { name: T.start })).toBeEnabled();
  });

  it('stops silently when the view goes away, and with the failure text when a point is refused', async () => {
    const backend = backendWith();
    await startSharing(backend);
    backend.functions.set('lq_job_location', () => ({ data: null, error: { message: 'offline' } }));
    await deliver(fix());
    expect(await screen.findByText(T.fail)).toBeInTheDocument();
    expect(actions(backend, 'stop')).toHaveLength(1);

    cleanup();
    onFix = null;
    const other = backendWith();
    await startSharing(other);
    cleanup();
    await waitFor(() => expect(actions(other, 'stop')).toHaveLength(1));
  });

  it('offers nothing to share to a member who is not the driver, and says so without geolocation', async () => {
    show(backendWith(), 'aaaaaaaa-0000-4000-8000-000000000099');
    expect(screen.queryByRole('button', { name: T.start })).not.toBeInTheDocument();
    cleanup();
    Reflect.deleteProperty(navigator, 'geolocation');
    const backend = backendWith();
    show(backend);
    await userEvent.click(screen.getByRole('button', { name: T.start }));
    expect(await screen.findByText(T.fail)).toBeInTheDocument();
    expect(actions(backend)).toHaveLength(0);
  });

  it.each([
    ['recorded 10 s ago', -10_000, 80_000, `${T.fresh}: 45.25000, 19.85000`],
    ['recorded 46 s ago', -46_000, 44_000, `${T.stale}: 45.25000, 19.85000`],
    ['past its expiry', -91_000, -1_000, T.none],
  ])('shows a point %s', async (_name, recorded, expires, text) => {
    show(
      backendWith({
        sharing: true,
        latitude: 45.25,
        longitude: 19.85,
        accuracy: 12.4,
        recordedAt: new Date(START + recorded).toISOString(),
        expiresAt: new Date(START + expires).toISOString(),
        manualEta: null,
      }),
      'aaaaaaaa-0000-4000-8000-000000000099',
    );
    expect(await screen.findByText(new RegExp(text.replace(/[.]/g, '\\.')))).toBeInTheDocument();
  });
});
