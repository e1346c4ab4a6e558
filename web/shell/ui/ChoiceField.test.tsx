import { fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { describe, expect, it, vi } from 'vitest';
import { ChoiceField } from './ChoiceField';

type Trigger = 'pickup' | 'delivery' | 'invoice';
const TRIGGERS: readonly Trigger[] = ['pickup', 'delivery', 'invoice'];
const TEXTS: Record<Trigger, string> = {
  pickup: 'Utovar',
  delivery: 'Istovar',
  invoice: 'Faktura',
};

function optionsOf(select: HTMLElement) {
  return [...select.querySelectorAll('option')].map((option) => [option.value, option.text]);
}

describe('ChoiceField', () => {
  it('offers the values in their order under their texts and is submitted by name', () => {
    const { container } = render(
      <form>
        <ChoiceField
          label="Rok plaćanja od"
          name="trigger"
          options={TRIGGERS}
          text={(trigger) => TEXTS[trigger]}
          defaultValue="delivery"
        />
      </form>,
    );
    const select = screen.getByRole('combobox', { name: 'Rok plaćanja od' });
    expect(optionsOf(select)).toEqual([
      ['pickup', 'Utovar'],
      ['delivery', 'Istovar'],
      ['invoice', 'Faktura'],
    ]);
    const form = container.querySelector('form')!;
    expect(new FormData(form).get('trigger')).toBe('delivery');
    fireEvent.change(select, { target: { value: 'invoice' } });
    expect(new FormData(form).get('trigger')).toBe('invoice');
  });

  it('reports a held choice and shows what the holder keeps', () => {
    const seen = vi.fn<(trigger: Trigger) => void>();
    function Held() {
      const [trigger, setTrigger] = useState<Trigger>('pickup');
      return (
        <ChoiceField
          label="Rok plaćanja od"
          options={TRIGGERS}
          text={(option) => TEXTS[option]}
          value={trigger}
          onChange={(next) => {
            seen(next);
            // The holder may refuse a value: the select must go back to what is held.
            if (next !== 'invoice') setTrigger(next);
          }}
        />
      );
    }
    render(<Held />);
    const select = screen.getByRole<HTMLSelectElement>('combobox', { name: 'Rok plaćanja od' });
    expect(select).not.toHaveAttribute('name');
    fireEvent.change(select, { target: { value: 'delivery' } });
    expect(select.value).toBe('delivery');
    fireEvent.change(select, { target: { value: 'invoice' } });
    expect(seen.mock.calls).toEqual([['delivery'], ['invoice']]);
    expect(select.value).toBe('delivery');
  });

  it.each([
    ['required', { required: true }, (select: HTMLElement) => expect(select).toBeRequired()],
    ['disabled', { disabled: true }, (select: HTMLElement) => expect(select).toBeDisabled()],
    [
      'its own name',
      { 'aria-label': 'Početak roka' },
      (select: HTMLElement) => expect(select).toHaveAccessibleName('Početak roka'),
    ],
    [
      'help after its own description',
      { help: 'Računa se u danima', 'aria-describedby': 'note' },
      (select: HTMLElement) =>
        expect(select.getAttribute('aria-describedby')).toMatch(/^note \S+$/),
    ],
    [
      'the full row',
      { wide: true },
      (select: HTMLElement) => expect(select.closest('label')).toHaveClass('field', 'wide'),
    ],
  ] as const)('passes on %s', (_what, extra, check) => {
    render(
      <>
        <p id="note">Napomena</p>
        <ChoiceField
          label="Rok plaćanja od"
          name="trigger"
          options={TRIGGERS}
          text={(trigger) => TEXTS[trigger]}
          {...extra}
        />
      </>,
    );
    check(screen.getByRole('combobox'));
  });
});
