import { describe, expect, it } from 'vitest';
import {
  BOARD_COLUMNS,
  ColumnLayoutError,
  DEFAULT_COLUMN_LAYOUT,
  clampColumnWidth,
  columnWidth,
  moveColumn,
  normalizeColumnLayout,
  resetColumnWidth,
  resizeColumn,
  shiftColumn,
  visibleColumns,
  type ColumnLayout,
} from './columns';

const ORDER = [...DEFAULT_COLUMN_LAYOUT.order];
const layout = (overrides: Record<string, unknown> = {}) => ({
  version: 1,
  order: [...ORDER],
  hidden: [],
  ...overrides,
});

function codeOf(run: () => unknown): string | null {
  try {
    run();
    return null;
  } catch (error) {
    expect(error).toBeInstanceOf(ColumnLayoutError);
    return (error as ColumnLayoutError).code;
  }
}

describe('normalizeColumnLayout', () => {
  it('starts from the places first, then the remaining columns in table order', () => {
    expect(DEFAULT_COLUMN_LAYOUT.order.slice(0, 6)).toEqual([
      'availability',
      'originPostal',
      'origin',
      'destinationPostal',
      'destination',
      'cargo',
    ]);
    expect([...DEFAULT_COLUMN_LAYOUT.order].sort()).toEqual(BOARD_COLUMNS.map((c) => c.key).sort());
    expect(normalizeColumnLayout(DEFAULT_COLUMN_LAYOUT)).toEqual(DEFAULT_COLUMN_LAYOUT);
  });

  it.each([
    ['a 19th key', layout({ order: [...ORDER, 'photo'] })],
    ['a repeated column in place of another', layout({ order: [...ORDER.slice(0, 17), 'kg'] })],
    ['a missing column', layout({ order: ORDER.slice(0, 17) })],
    ['an unknown column', layout({ order: [...ORDER.slice(0, 17), 'photo'] })],
    ['a column that may not be hidden', layout({ hidden: ['kg'] })],
    ['a column hidden twice', layout({ hidden: ['m2', 'm2'] })],
    ['an unknown hidden column', layout({ hidden: ['photo'] })],
    ['a width below 44', layout({ widths: { kg: 43 } })],
    ['a width above 480', layout({ widths: { kg: 481 } })],
    ['a fractional width', layout({ widths: { kg: 60.5 } })],
    ['a width as text', layout({ widths: { kg: '60' } })],
    ['a width of an unknown column', layout({ widths: { photo: 60 } })],
    ['null widths', layout({ widths: null })],
    ['widths as a list', layout({ widths: [60] })],
    ['another key', layout({ columns: [] })],
    ['version 2', layout({ version: 2 })],
    ['no version', { order: ORDER, hidden: [] }],
    ['hidden missing', { version: 1, order: ORDER }],
    ['a list', [layout()]],
    ['null', null],
    ['a text', 'default'],
  ])('refuses %s', (_case, value) => {
    expect(codeOf(() => normalizeColumnLayout(value))).toBe('invalid_column_layout');
  });

  it('returns a copy that keeps widths only when given', () => {
    const widths = { kg: 44, member: 480 };
    const input = layout({ hidden: ['m2'], widths });
    const result = normalizeColumnLayout(input);
    expect(result).toEqual(input);
    input.order.reverse();
    widths.kg = 100;
    expect(result.order[0]).toBe('availability');
    expect(result.widths?.kg).toBe(44);
    expect('widths' in normalizeColumnLayout(layout())).toBe(false);
  });
});

describe('column edits', () => {
  const base: ColumnLayout = normalizeColumnLayout(DEFAULT_COLUMN_LAYOUT);

  it('puts a dragged column where its target was, either way', () => {
    const right = moveColumn(base, 'm3', 'kg').order;
    expect(right.indexOf('m3')).toBe(ORDER.indexOf('kg'));
    expect(right.indexOf('kg')).toBe(ORDER.indexOf('kg') + 1);
    const left = moveColumn(base, 'kg', 'm3').order;
    expect(left.indexOf('kg')).toBe(ORDER.indexOf('m3'));
    expect(left.indexOf('m3')).toBe(ORDER.indexOf('m3') - 1);
    expect(moveColumn(base, 'kg', 'kg')).toBe(base);
  });

  it('swaps with the visible neighbour and leaves hidden columns in place', () => {
    const hidden = normalizeColumnLayout({ ...base, hidden: ['ldm', 'pallets'] });
    const moved = shiftColumn(hidden, 'kg', 1).order;
    const kg = ORDER.indexOf('kg');
    expect(moved.slice(kg, kg + 4)).toEqual(['m2', 'ldm', 'pallets', 'kg']);
    expect(shiftColumn(hidden, 'm2', -1).order.slice(kg, kg + 4)).toEqual([
      'm2',
      'ldm',
      'pallets',
      'kg',
    ]);
    expect(shiftColumn(base, 'availability', -1)).toBe(base);
    expect(shiftColumn(base, 'action', 1)).toBe(base);
    expect(visibleColumns(hidden)).not.toContain('ldm');
  });

  it.each([
    [30, 44],
    [43.4, 44],
    [99.6, 100],
    [480.4, 480],
    [10_000, 480],
  ])('stores a width of %s px as %s', (width, stored) => {
    expect(clampColumnWidth(width)).toBe(stored);
    expect(resizeColumn(base, 'cargo', width).widths).toEqual({ cargo: stored });
  });

  it.each([Number.NaN, Number.POSITIVE_INFINITY, '120' as unknown as number])(
    'refuses the width %s',
    (width) => {
      expect(codeOf(() => resizeColumn(base, 'cargo', width))).toBe('invalid_column_width');
    },
  );

  it('restores the default width and drops widths once none remains', () => {
    const wide = resizeColumn(resizeColumn(base, 'cargo', 300), 'kg', 90);
    expect(columnWidth(wide, 'cargo')).toBe(300);
    const one = resetColumnWidth(wide, 'cargo');
    expect(one.widths).toEqual({ kg: 90 });
    expect(columnWidth(one, 'cargo')).toBe(150);
    expect('widths' in resetColumnWidth(one, 'kg')).toBe(false);
  });
});
