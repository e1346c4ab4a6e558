import { fireEvent, render, screen, within } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { EMPTY_FILTERS, withFilter, type BoardFilters } from './filters';
import { FilterPanel, type AccountType } from './FilterPanel';

/** The panel with its values kept as an owner keeps them. */
function Owner({
  initial = EMPTY_FILTERS,
  accountType,
  showSpace,
  onReset = () => undefined,
}: {
  initial?: BoardFilters;
  accountType?: AccountType;
  showSpace?: boolean;
  onReset?: () => void;
}) {
  const [value, setValue] = useState(initial);
  return (
    <>
      <FilterPanel
        value={value}
        onChange={(key, text) => setValue((old) => withFilter(old, key, text))}
        language="en"
        accountType={accountType}
        showSpace={showSpace}
        onReset={onReset}
      />
      <output data-testid="values">{JSON.stringify(value)}</output>
    </>
  );
}

const values = () => JSON.parse(screen.getByTestId('values').textContent ?? '{}') as BoardFilters;
const optionsOf = (name: string) =>
  within(document.querySelector(`select[name="${name}"]`) as HTMLElement)
    .getAllByRole('option')
    .map((option) => (option as HTMLOptionElement).value);

describe('FilterPanel', () => {
  it.each([
    ['originCountry', 'd-e1x', 'DE'],
    ['destinationCountry', 'rs ', 'RS'],
    ['originPostalCode', '01-0ab', '01-0AB'],
    ['terminalFrom', ' de ham ', 'DEHAM'],
    ['from', 'Novi Sad', 'Novi Sad'],
  ] as const)('shapes %s typed as %j into %j', (name, typed, stored) => {
    render(<Owner />);
    const input = document.querySelector(`input[name="${name}"]`) as HTMLInputElement;
    fireEvent.change(input, { target: { value: typed } });
    expect(values()[name]).toBe(stored);
    expect(input.value).toBe(stored);
  });

  it.each([
    ['equipment', 'crane'],
    ['kind', 'capacity'],
    ['service', 'parcel'],
    ['mode', 'rail'],
    ['category', 'furniture'],
    ['vehicleType', 'refrigerated'],
    ['customs', 'customs'],
    ['freightShipment', 'fcl'],
    ['freightScope', 'terminal_door'],
    ['incoterm', 'DAP'],
    ['dangerousGoods', 'yes'],
  ] as const)('binds the %s select', (name, choice) => {
    render(<Owner />);
    const select = document.querySelector(`select[name="${name}"]`) as HTMLSelectElement;
    fireEvent.change(select, { target: { value: choice } });
    expect(values()[name]).toBe(choice);
    fireEvent.change(select, { target: { value: '' } });
    expect(values()[name]).toBe('');
  });

  it('binds the temperature range', () => {
    render(<Owner />);
    fireEvent.change(screen.getByLabelText('Temperature from °C'), { target: { value: '-5' } });
    fireEvent.change(screen.getByLabelText('Temperature to °C'), { target: { value: '4.5' } });
    expect([values().temperatureMinC, values().temperatureMaxC]).toEqual(['-5', '4.5']);
  });

  it('offers individual members only small road jobs by van and no freight filters', () => {
    const { unmount } = render(<Owner />);
    expect(optionsOf('service')).toHaveLength(8);
    expect(optionsOf('category')).toContain('machines');
    expect(document.querySelector('select[name="freightShipment"]')).not.toBeNull();
    unmount();

    render(<Owner accountType="individual" />);
    expect(optionsOf('service')).toEqual(['', 'groupage', 'parcel']);
    expect(optionsOf('mode')).toEqual(['', 'road']);
    expect(optionsOf('vehicleType')).toEqual(['', 'van']);
    expect(optionsOf('category')).toEqual([
      '',
      'parcels',
      'pallets',
      'furniture',
      'appliances',
      'other',
    ]);
    for (const name of ['freightShipment', 'freightScope', 'incoterm', 'dangerousGoods']) {
      expect(document.querySelector(`select[name="${name}"]`)).toBeNull();
    }
    expect(document.querySelector('input[name="terminalFrom"]')).toBeNull();
  });

  it('alerts on a reversed period and counts the set values other than the order', () => {
    render(<Owner />);
    expect(screen.queryByRole('alert')).toBeNull();
    expect(screen.getByText('More filters')).toBeInTheDocument();
    fireEvent.change(document.querySelector('input[name="dateFrom"]') as Element, {
      target: { value: '2026-03-10' },
    });
    fireEvent.change(document.querySelector('input[name="dateTo"]') as Element, {
      target: { value: '2026-03-09' },
    });
    fireEvent.change(document.querySelector('select[name="sort"]') as Element, {
      target: { value: 'latest' },
    });
    expect(screen.getByRole('alert')).toHaveTextContent(
      'The end date must be on or after the start date.',
    );
    expect(document.querySelector('input[name="dateTo"]')).toHaveAttribute('min', '2026-03-10');
    expect(screen.getByText('More filters (2)')).toBeInTheDocument();
    expect(values().sort).toBe('latest');
  });

  it('sets the quick cargo group and the limits, or leaves them out', () => {
    const { unmount } = render(<Owner />);
    fireEvent.click(screen.getByRole('button', { name: 'Pallets / groupage' }));
    expect(values().cargoGroup).toBe('pallet');
    expect(screen.getByRole('button', { name: 'Pallets / groupage' })).toHaveAttribute(
      'aria-pressed',
      'true',
    );
    fireEvent.change(screen.getByLabelText('Weight kg'), { target: { value: '1000' } });
    expect(values().limitKg).toBe('1000');
    expect(screen.getByLabelText('Pallet places')).toHaveAttribute('step', '1');
    fireEvent.click(screen.getByRole('button', { name: 'All shipments' }));
    expect(values().cargoGroup).toBe('');
    unmount();

    render(<Owner showSpace={false} />);
    expect(screen.queryByRole('button', { name: 'All shipments' })).toBeNull();
    expect(screen.queryByLabelText('Weight kg')).toBeNull();
  });

  it('clears through the owner', () => {
    const onReset = vi.fn();
    render(<Owner onReset={onReset} />);
    fireEvent.click(screen.getByRole('button', { name: 'Clear filters' }));
    expect(onReset).toHaveBeenCalledTimes(1);
  });
});
