import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HEAVY_TEST_TIMEOUT_MS } from '../../domain/test-support';
import { DEFAULT_COLUMN_LAYOUT, normalizeColumnLayout, type ColumnLayout } from './columns';
import { NEW_LISTING_MS } from './fresh';
import { ListingBoard } from './ListingBoard';
import type { BoardRow } from './types';

// Boards of many rows are drawn over several frames; leave room for a busy machine.
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const NOW = Date.parse('2026-03-01T12:00:00Z');

function row(id: string, overrides: Partial<BoardRow> = {}): BoardRow {
  return {
    id,
    createdAt: '2026-02-01T08:00:00Z',
    title: `Listing ${id}`,
    kind: 'cargo',
    origin: 'Dresden',
    destination: 'Novi Sad',
    originCountry: 'DE',
    destinationCountry: 'RS',
    originPostalCode: '01067',
    destinationPostalCode: '',
    mode: 'road',
    service: 'groupage',
    vehicleType: 'rigid',
    categories: ['pallets'],
    container: '',
    forwarding: null,
    customs: 'non_customs',
    kg: 800,
    pallets: 4,
    volumeM3: null,
    space: { floorM2: 3.84, loadingMetres: 1.6 },
    askingPrice: null,
    fromDate: '2026-03-10',
    untilDate: '2026-03-12',
    standing: false,
    member: 'Alpha Logistik',
    memberCountry: 'DE',
    memberType: 'business',
    status: 'open',
    price: null,
    href: `#/market/${id}`,
    ...overrides,
  } as BoardRow;
}

/** Lets the progressive rendering finish (it adds rows every second animation frame). */
function settle(ms = 500) {
  // Each step's re-render schedules the next frames, so advance in a few slices.
  for (let slice = 0; slice < 10; slice += 1) {
    act(() => {
      vi.advanceTimersByTime(ms / 10);
    });
  }
}

function headerKeys(): string[] {
  return screen.getAllByRole('columnheader').map((cell) => cell.getAttribute('data-column') ?? '');
}

function widthOf(key: string): string {
  const index = headerKeys().indexOf(key);
  const col = document.querySelectorAll('col')[index] as HTMLElement;
  return col.style.width;
}

const divider = (title: string) =>
  screen.getByRole('separator', { name: new RegExp(`: ${title}$`) });
const grip = (title: string) =>
  screen.getByRole('button', { name: new RegExp(`Move column: ${title}$`) });

beforeEach(() => {
  vi.useFakeTimers({ now: NOW });
  window.innerWidth = 1280;
});

afterEach(() => {
  vi.useRealTimers();
});

describe('NEW marks', () => {
  const ago = (ms: number) => new Date(NOW - ms).toISOString();

  it('drops a mark on time with one timer for all rows', () => {
    const rows = [
      row('almost', { createdAt: ago(NEW_LISTING_MS - 1000) }),
      row('recent', { createdAt: ago(10 * 60_000) }),
      row('future', { createdAt: ago(-60_000) }),
      row('old', { createdAt: ago(NEW_LISTING_MS) }),
      row('bad', { createdAt: 'yesterday' }),
    ];
    render(<ListingBoard rows={rows} language="en" sort="newest" />);
    settle(200);
    const marked = () =>
      screen
        .getAllByText('NEW')
        .map((badge) => badge.closest('tr')?.querySelector('.board-title')?.textContent);
    expect(marked()).toEqual(['Listing almost', 'Listing recent']);
    expect(screen.getAllByText('NEW')[0]).toHaveAttribute(
      'title',
      'Published within the last 15 minutes',
    );
    expect(vi.getTimerCount()).toBe(1);

    settle(1000);
    expect(marked()).toEqual(['Listing recent']);
    expect(vi.getTimerCount()).toBe(1);

    // The row stamped a minute ahead of this clock turns new when its time comes.
    settle(60_000);
    expect(marked()).toEqual(['Listing recent', 'Listing future']);
    expect(vi.getTimerCount()).toBe(1);

    settle(15 * 60_000);
    expect(screen.queryByText('NEW')).toBeNull();
    expect(vi.getTimerCount()).toBe(0);
  });

  it('judges rows that arrive later at their arrival time', () => {
    const { rerender } = render(<ListingBoard rows={[row('a')]} language="en" sort="newest" />);
    settle(60_000);
    rerender(
      <ListingBoard
        rows={[row('a'), row('b', { createdAt: new Date(Date.now() - 1000).toISOString() })]}
        language="en"
        sort="newest"
      />,
    );
    expect(screen.getByText('NEW').closest('tr')).toHaveTextContent('Listing b');
  });
});

describe('rows', () => {
  it('renders a few rows first and the rest over the next frames', () => {
    const rows = Array.from({ length: 20 }, (_, index) => row(`r${index}`));
    render(<ListingBoard rows={rows} language="en" sort="newest" />);
    const table = screen.getByRole('table');
    expect(within(table).getAllByRole('row')).toHaveLength(1 + 3);
    expect(table).toHaveAttribute('aria-busy', 'true');
    settle(1000);
    expect(within(table).getAllByRole('row')).toHaveLength(1 + 20);
    expect(table).toHaveAttribute('aria-busy', 'false');
  });

  it('fills a board whose window draws no frames, so it does not stay busy', () => {
    // A window hidden in the tray gets no animation frames at all.
    const frames = vi.spyOn(window, 'requestAnimationFrame').mockImplementation(() => 1);
    try {
      const rows = Array.from({ length: 20 }, (_, index) => row(`r${index}`));
      render(<ListingBoard rows={rows} language="en" sort="newest" />);
      const table = screen.getByRole('table');
      expect(table).toHaveAttribute('aria-busy', 'true');
      settle(5000);
      expect(within(table).getAllByRole('row')).toHaveLength(1 + 20);
      expect(table).toHaveAttribute('aria-busy', 'false');
    } finally {
      frames.mockRestore();
    }
  });

  it('opens a row clicked outside its controls, unless it is disabled', () => {
    const open = vi.fn();
    const action = vi.fn();
    const rows = [
      row('a', { href: undefined, onOpen: open, action: <button onClick={action}>Offer</button> }),
      row('b', { href: undefined, onOpen: open, disabled: true }),
    ];
    render(<ListingBoard rows={rows} language="en" sort="newest" />);
    fireEvent.click(screen.getByText('Alpha Logistik', { selector: 'tr:first-child span' }));
    expect(open).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Offer' }));
    expect(action).toHaveBeenCalledTimes(1);
    expect(open).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByText('Listing b'));
    expect(open).toHaveBeenCalledTimes(1);
    fireEvent.click(screen.getByRole('button', { name: 'Listing a' }));
    expect(open).toHaveBeenCalledTimes(2);
  });

  it.each([
    ['a period', row('a'), 'availability', 'Loading from10.03.–12.03.'],
    ['one day', row('a', { untilDate: '2026-03-10' }), 'availability', 'Loading from10.03.'],
    [
      'a malformed day',
      row('a', { untilDate: '2026-02-30' }),
      'availability',
      'Loading from10.03.–—',
    ],
    [
      'a standing capacity',
      row('a', { kind: 'capacity', standing: true }),
      'availability',
      'Available fromStandingDate on request',
    ],
    ['a vehicle type', row('a'), 'vehicle', 'Rigid truck'],
    ['a container instead', row('a', { vehicleType: '', container: '40HC' }), 'vehicle', '40HC'],
    ['an unknown mode', row('a', { mode: 'pipeline' }), 'mode', 'pipeline'],
    ['no postal code', row('a'), 'destinationPostal', 'RS—'],
    ['a measure', row('a', { kg: 1234.56789 }), 'kg', '1234.5679'],
    ['a missing measure', row('a'), 'm3', '—'],
    ['no payment days', row('a'), 'payment', '—'],
    [
      'immediate payment',
      row('a', { askingPrice: { amountMinor: 1000, currency: 'EUR', paymentDays: 0 } }),
      'payment',
      'Immediately',
    ],
    [
      'payment days',
      row('a', { askingPrice: { amountMinor: 1000, currency: 'EUR', paymentDays: 30 } }),
      'payment',
      '30 days',
    ],
  ])('shows %s', (_case, item, key, text) => {
    render(<ListingBoard rows={[item]} language="en" sort="newest" />);
    const index = headerKeys().indexOf(key);
    const cells = screen.getAllByRole('cell');
    expect(cells[index]).toHaveTextContent(text, { normalizeWhitespace: false });
  });

  it('shows the empty text without rows', () => {
    render(<ListingBoard rows={[]} language="en" sort="newest" />);
    expect(screen.getByText('No listings match. Change or clear the filters.')).toBeInTheDocument();
  });

  it('turns rows into cards with every cell in table order on a narrow screen', () => {
    const open = vi.fn();
    render(
      <ListingBoard
        rows={[row('a', { href: undefined, onOpen: open })]}
        language="en"
        sort="newest"
      />,
    );
    expect(screen.getByRole('table')).toBeInTheDocument();
    act(() => {
      window.innerWidth = 760;
      window.dispatchEvent(new Event('resize'));
    });
    expect(screen.queryByRole('table')).toBeNull();
    expect(screen.queryAllByRole('separator')).toHaveLength(0);
    const card = screen.getByRole('listitem');
    const labels = [...card.querySelectorAll('.board-card-label')].map(
      (label) => label.textContent,
    );
    expect(labels).toHaveLength(18);
    expect(labels.slice(0, 3)).toEqual([
      'Loading / available',
      'Loading city',
      'Load country / ZIP',
    ]);
    fireEvent.click(card);
    expect(open).toHaveBeenCalledTimes(1);
  });
});

describe('column controls', () => {
  it('sorts from the availability and service titles', () => {
    const onSort = vi.fn();
    const { rerender } = render(
      <ListingBoard rows={[row('a')]} language="en" sort="newest" onSort={onSort} />,
    );
    fireEvent.click(screen.getByRole('button', { name: 'Loading / available' }));
    expect(onSort).toHaveBeenLastCalledWith('pickup');
    rerender(<ListingBoard rows={[row('a')]} language="en" sort="pickup" onSort={onSort} />);
    expect(screen.getByRole('columnheader', { name: /Loading \/ available/ })).toHaveAttribute(
      'aria-sort',
      'ascending',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Loading / available' }));
    expect(onSort).toHaveBeenLastCalledWith('latest');
    rerender(<ListingBoard rows={[row('a')]} language="en" sort="latest" onSort={onSort} />);
    expect(screen.getByRole('columnheader', { name: /Loading \/ available/ })).toHaveAttribute(
      'aria-sort',
      'descending',
    );
    fireEvent.click(screen.getByRole('button', { name: 'Service' }));
    expect(onSort).toHaveBeenLastCalledWith('service');

    rerender(<ListingBoard rows={[row('a')]} language="en" sort="latest" />);
    expect(screen.queryByRole('button', { name: 'Service' })).toBeNull();
  });

  it('puts m3 where kg was when it is dragged onto kg', () => {
    const onChange = vi.fn();
    render(
      <ListingBoard
        rows={[row('a')]}
        language="en"
        sort="newest"
        onColumnLayoutChange={onChange}
      />,
    );
    const kgAt = headerKeys().indexOf('kg');
    fireEvent.dragStart(grip('m³'));
    const target = document.querySelector('th[data-column="kg"]') as HTMLElement;
    fireEvent.dragOver(target);
    fireEvent.drop(target);
    const layout = onChange.mock.calls[0]?.[0] as ColumnLayout;
    expect(layout.order.indexOf('m3')).toBe(kgAt);
    expect(headerKeys().slice(kgAt, kgAt + 2)).toEqual(['m3', 'kg']);
  });

  it('moves a column past hidden neighbours with the arrow keys of its grip', () => {
    const onChange = vi.fn();
    const layout = normalizeColumnLayout({ ...DEFAULT_COLUMN_LAYOUT, hidden: ['ldm'] });
    render(
      <ListingBoard
        rows={[row('a')]}
        language="en"
        sort="newest"
        columnLayout={layout}
        onColumnLayoutChange={onChange}
      />,
    );
    fireEvent.keyDown(grip('kg'), { key: 'ArrowRight' });
    const order = (onChange.mock.calls[0]?.[0] as ColumnLayout).order;
    const kg = DEFAULT_COLUMN_LAYOUT.order.indexOf('kg');
    expect(order.slice(kg, kg + 3)).toEqual(['pallets', 'ldm', 'kg']);
    // The owner did not apply it, so the board still shows the given layout.
    expect(headerKeys()).toEqual(DEFAULT_COLUMN_LAYOUT.order.filter((key) => key !== 'ldm'));
  });

  it('stores a width dragged to 30 px as 44 and follows the pointer meanwhile', () => {
    const onChange = vi.fn();
    render(
      <ListingBoard
        rows={[row('a')]}
        language="en"
        sort="newest"
        onColumnLayoutChange={onChange}
      />,
    );
    const cargo = divider('Cargo / service');
    fireEvent.pointerDown(cargo, { button: 0, pointerId: 1, clientX: 500 });
    fireEvent.pointerMove(cargo, { pointerId: 1, clientX: 560 });
    expect(widthOf('cargo')).toBe('210px');
    expect(onChange).not.toHaveBeenCalled();
    fireEvent.pointerMove(cargo, { pointerId: 1, clientX: 380 });
    expect(widthOf('cargo')).toBe('44px');
    fireEvent.pointerUp(cargo, { pointerId: 1, clientX: 380 });
    expect(onChange).toHaveBeenCalledTimes(1);
    expect((onChange.mock.calls[0]?.[0] as ColumnLayout).widths).toEqual({ cargo: 44 });
    expect(widthOf('cargo')).toBe('44px');
  });

  it.each([
    ['a cancelled pointer', (target: Element) => fireEvent.pointerCancel(target, { pointerId: 1 })],
    ['leaving the window', () => fireEvent.blur(window)],
  ])('puts the old width back after %s and stores nothing', (_case, cancel) => {
    const onChange = vi.fn();
    render(
      <ListingBoard
        rows={[row('a')]}
        language="en"
        sort="newest"
        onColumnLayoutChange={onChange}
      />,
    );
    const cargo = divider('Cargo / service');
    fireEvent.pointerDown(cargo, { button: 0, pointerId: 1, clientX: 500 });
    fireEvent.pointerMove(cargo, { pointerId: 1, clientX: 600 });
    expect(widthOf('cargo')).toBe('250px');
    cancel(cargo);
    expect(widthOf('cargo')).toBe('150px');
    fireEvent.pointerUp(cargo, { pointerId: 1, clientX: 600 });
    expect(onChange).not.toHaveBeenCalled();
  });

  it('resizes from the keyboard within 44 to 480 and restores the default', () => {
    render(<ListingBoard rows={[row('a')]} language="en" sort="newest" />);
    const kg = divider('kg');
    const steps: [Record<string, unknown>, string][] = [
      [{ key: 'ArrowRight' }, '70px'],
      [{ key: 'ArrowLeft', shiftKey: true }, '69px'],
      [{ key: 'Home' }, '44px'],
      [{ key: 'ArrowLeft' }, '44px'],
      [{ key: 'End' }, '480px'],
      [{ key: 'Delete' }, '60px'],
    ];
    for (const [event, width] of steps) {
      fireEvent.keyDown(kg, event);
      expect(widthOf('kg')).toBe(width);
      expect(kg).toHaveAttribute('aria-valuenow', width.replace('px', ''));
    }
    fireEvent.keyDown(kg, { key: 'End' });
    fireEvent.doubleClick(kg);
    expect(widthOf('kg')).toBe('60px');
  });

  it('makes the table as wide as its visible columns', () => {
    const layout = normalizeColumnLayout({
      ...DEFAULT_COLUMN_LAYOUT,
      hidden: ['m2', 'm3'],
      widths: { cargo: 300 },
    });
    render(<ListingBoard rows={[row('a')]} language="en" sort="newest" columnLayout={layout} />);
    // 1580 px of defaults, less m² and m³ (48 each), with cargo at 300 instead of 150.
    expect(screen.getByRole('table').style.width).toBe(`${1580 - 96 + 150}px`);
  });

  it('does not apply a given layout that does not normalise', () => {
    const broken = { ...DEFAULT_COLUMN_LAYOUT, order: [...DEFAULT_COLUMN_LAYOUT.order, 'photo'] };
    render(
      <ListingBoard
        rows={[row('a')]}
        language="en"
        sort="newest"
        columnLayout={broken as ColumnLayout}
      />,
    );
    expect(headerKeys()).toEqual(DEFAULT_COLUMN_LAYOUT.order);
  });
});
