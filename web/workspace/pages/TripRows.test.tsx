import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { normalizeWorkspace, type Trip } from '../../domain';
import { sampleTrip, sampleWorkspace } from '../../domain/workspace-fixtures';
import { WORKSPACE_TEXTS } from '../../i18n/workspace-texts';
import { STEP_WITHOUT_FRAMES_MS } from '../../shell/ui/next-step';
import { TripRows } from './TripRows';

const t = WORKSPACE_TEXTS.en;
const document = normalizeWorkspace(sampleWorkspace({ trips: [] }));

function trips(count: number, prefix = 'trip'): Trip[] {
  return Array.from(
    { length: count },
    (_, index) => sampleTrip({ id: `${prefix}-${index}` }) as unknown as Trip,
  );
}

/** Animation frames that run only when the test says so. */
let frames: Map<number, FrameRequestCallback>;

function runFrame() {
  const waiting = [...frames.values()];
  frames.clear();
  act(() => {
    for (const callback of waiting) callback(performance.now());
  });
}

function Rows({ list, openEditor = vi.fn() }: { list: Trip[]; openEditor?: () => void }) {
  return (
    <TripRows
      trips={list}
      vehicles={document.vehicles}
      drivers={document.drivers}
      t={t}
      language="en"
      busy={false}
      openEditor={openEditor}
    />
  );
}

const rowCount = () => screen.queryAllByRole('listitem').length;
const list = () => screen.getByRole('list');

beforeEach(() => {
  // Frames are run by hand; the timer a step also waits on runs only when a test advances it.
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout'] });
  frames = new Map();
  let next = 0;
  vi.stubGlobal('requestAnimationFrame', (callback: FrameRequestCallback) => {
    next += 1;
    frames.set(next, callback);
    return next;
  });
  vi.stubGlobal('cancelAnimationFrame', (id: number) => frames.delete(id));
});

afterEach(() => {
  vi.unstubAllGlobals();
  vi.useRealTimers();
});

describe('TripRows', () => {
  it('renders 8 rows, then 8 more every two frames, busy until all 20 are there', () => {
    render(<Rows list={trips(20)} />);
    expect(rowCount()).toBe(8);
    expect(list()).toHaveAttribute('aria-busy', 'true');

    runFrame();
    expect(rowCount()).toBe(8);
    runFrame();
    expect(rowCount()).toBe(16);
    runFrame();
    runFrame();
    expect(rowCount()).toBe(20);
    expect(list()).toHaveAttribute('aria-busy', 'false');
    expect(frames.size).toBe(0);
  });

  it('starts again at 8 for a new list and drops the frames of the old one', () => {
    const { rerender } = render(<Rows list={trips(20)} />);
    runFrame();
    runFrame();
    expect(rowCount()).toBe(16);

    rerender(<Rows list={trips(12, 'other')} />);
    expect(rowCount()).toBe(8);
    expect(list()).toHaveAttribute('aria-busy', 'true');
    runFrame();
    runFrame();
    expect(rowCount()).toBe(12);
  });

  it('fills the list by the timer in a window that draws no frames', () => {
    render(<Rows list={trips(20)} />);
    expect(list()).toHaveAttribute('aria-busy', 'true');
    for (let step = 0; step < 2; step += 1) {
      act(() => {
        vi.advanceTimersByTime(STEP_WITHOUT_FRAMES_MS);
      });
    }
    expect(rowCount()).toBe(20);
    expect(list()).toHaveAttribute('aria-busy', 'false');
  });

  it('shows every row of a hidden page at once, without frames or timers', async () => {
    vi.spyOn(Document.prototype, 'visibilityState', 'get').mockReturnValue('hidden');
    render(<Rows list={trips(20)} />);
    for (let step = 0; step < 3; step += 1) {
      await act(async () => {
        await Promise.resolve();
      });
    }
    expect(rowCount()).toBe(20);
    expect(list()).toHaveAttribute('aria-busy', 'false');
    expect(frames.size).toBe(0);
    vi.restoreAllMocks();
  });

  it('shows a short list at once and never waits for a frame', () => {
    render(<Rows list={trips(3)} />);
    expect(rowCount()).toBe(3);
    expect(list()).toHaveAttribute('aria-busy', 'false');
    expect(frames.size).toBe(0);
  });

  it('names a row by its first stop and links it to the trip’s preview', () => {
    const openEditor = vi.fn();
    const trip = sampleTrip({ id: 'trip-7' }) as unknown as Trip;
    trip.stops[0]!.site = 'Magacin Zemun';
    render(<Rows list={[trip]} openEditor={openEditor} />);

    expect(screen.getByRole('link', { name: `${t.viewTrip} Magacin Zemun` })).toHaveAttribute(
      'href',
      '#/preview/trip-7',
    );
    // A stop without a site is named by its address.
    expect(screen.getByRole('link', { name: /Magacin Zemun → Address of s2/ })).toHaveAttribute(
      'href',
      '#/preview/trip-7',
    );
    act(() => screen.getByRole('button', { name: `${t.editTrip} Magacin Zemun` }).click());
    expect(openEditor).toHaveBeenCalledWith({ type: 'trip', record: trip });
  });
});
