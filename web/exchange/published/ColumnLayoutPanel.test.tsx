import { render, screen, within } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { describe, expect, it, vi } from 'vitest';
import { DEFAULT_COLUMN_LAYOUT, normalizeColumnLayout, type ColumnLayout } from '../board';
import { ColumnLayoutPanel } from './ColumnLayoutPanel';
import type { ColumnLayoutPrefs } from './useColumnLayout';

function prefs(change: Partial<ColumnLayoutPrefs> = {}): ColumnLayoutPrefs {
  return {
    value: DEFAULT_COLUMN_LAYOUT,
    loaded: true,
    failed: false,
    saveStatus: 'idle',
    saving: false,
    persist: vi.fn(async () => true),
    retrySave: vi.fn(() => DEFAULT_COLUMN_LAYOUT),
    reload: vi.fn(),
    ...change,
  };
}

const item = (title: string) => screen.getByRole('checkbox', { name: title }).closest('li')!;

describe('ColumnLayoutPanel', () => {
  it('edits a draft: hidden columns and order, saved as one valid layout', async () => {
    const value = prefs();
    render(<ColumnLayoutPanel language="en" prefs={value} />);
    expect(screen.getByRole('checkbox', { name: 'Price' })).toBeDisabled();
    expect(within(item('Price')).getByText('Required')).toBeInTheDocument();
    await userEvent.click(screen.getByRole('checkbox', { name: 'LDM' }));
    await userEvent.click(within(item('m³')).getByRole('button', { name: 'Move up: m³' }));
    expect(value.persist).not.toHaveBeenCalled();

    await userEvent.click(screen.getByRole('button', { name: 'Save column layout' }));
    const [[saved]] = vi.mocked(value.persist).mock.calls as [[ColumnLayout]];
    expect(normalizeColumnLayout(saved)).toEqual(saved);
    expect(saved.hidden).toEqual(['ldm']);
    const order = saved.order;
    expect(order.indexOf('m3')).toBe(DEFAULT_COLUMN_LAYOUT.order.indexOf('m3') - 1);
    expect(order.indexOf('m2')).toBe(DEFAULT_COLUMN_LAYOUT.order.indexOf('m2') + 1);
  });

  it('restores the default only in the draft until saved', async () => {
    const value = prefs({ value: { ...DEFAULT_COLUMN_LAYOUT, hidden: ['mode', 'service'] } });
    render(<ColumnLayoutPanel language="en" prefs={value} />);
    expect(screen.getByRole('checkbox', { name: 'Mode' })).not.toBeChecked();
    await userEvent.click(screen.getByRole('button', { name: 'Restore default layout' }));
    expect(screen.getByRole('checkbox', { name: 'Mode' })).toBeChecked();
    expect(value.persist).not.toHaveBeenCalled();
    await userEvent.click(screen.getByRole('button', { name: 'Save column layout' }));
    expect(value.persist).toHaveBeenCalledWith(DEFAULT_COLUMN_LAYOUT);
  });

  it.each([
    ['loading', prefs({ loaded: false }), 'Loading column layout…'],
    ['failed', prefs({ loaded: false, failed: true }), 'Layout was not confirmed.'],
  ])('shows no controls while %s', (_name, value, text) => {
    render(<ColumnLayoutPanel language="en" prefs={value} />);
    expect(screen.getByText(text, { exact: false })).toBeInTheDocument();
    expect(screen.queryByRole('checkbox')).toBeNull();
    expect(screen.queryByRole('button', { name: 'Save column layout' })).toBeNull();
  });

  it('locks the controls while saving', () => {
    render(
      <ColumnLayoutPanel language="en" prefs={prefs({ saveStatus: 'saving', saving: true })} />,
    );
    expect(screen.getByText('Saving layout in the background…')).toBeInTheDocument();
    expect(screen.getByRole('checkbox', { name: 'LDM' })).toBeDisabled();
    expect(screen.getByRole('button', { name: 'Save column layout' })).toBeDisabled();
  });

  it('offers to save the shown layout again after a failed save', async () => {
    const shown = { ...DEFAULT_COLUMN_LAYOUT, hidden: ['payment' as const] };
    const value = prefs({ saveStatus: 'error', value: shown, retrySave: vi.fn(() => shown) });
    render(<ColumnLayoutPanel language="en" prefs={value} />);
    await userEvent.click(screen.getByRole('button', { name: 'Retry saving changes' }));
    expect(value.persist).toHaveBeenCalledWith(shown);
  });
});
