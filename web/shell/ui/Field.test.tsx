import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { Field } from './Field';

function Custom(props: { 'aria-describedby'?: string }) {
  return <span data-testid="custom" {...props} />;
}

describe('Field', () => {
  it('names a native control by its label and describes it by the help text', () => {
    render(
      <Field label="Registracija" help="Bez razmaka">
        <input />
      </Field>,
    );
    const input = screen.getByRole('textbox', { name: 'Registracija' });
    expect(input).toHaveAccessibleDescription('Bez razmaka');
    const help = screen.getByText('Bez razmaka');
    expect(help.tagName).toBe('SMALL');
    expect(input.getAttribute('aria-describedby')).toBe(help.id);
  });

  it.each([
    ['input', <input key="i" aria-describedby="hint" />],
    ['select', <select key="s" aria-describedby="hint" />],
    ['textarea', <textarea key="t" aria-describedby="hint" />],
  ])('keeps the own description of a %s before the help id', (_kind, control) => {
    const { container } = render(
      <Field label="Masa" help="U kilogramima">
        {control}
      </Field>,
    );
    const help = container.querySelector('small')!;
    const element = container.querySelector('input, select, textarea')!;
    expect(element.getAttribute('aria-describedby')).toBe(`hint ${help.id}`);
  });

  it('keeps a control’s own accessible name and adds nothing without help', () => {
    render(
      <Field label="Masa">
        <input aria-label="Masa u kg" />
      </Field>,
    );
    const input = screen.getByRole('textbox', { name: 'Masa u kg' });
    expect(input).not.toHaveAttribute('aria-describedby');
  });

  it('leaves a non-native child unchanged', () => {
    render(
      <Field label="Vozilo" help="Izaberite vozilo">
        <Custom />
      </Field>,
    );
    expect(screen.getByTestId('custom')).not.toHaveAttribute('aria-describedby');
    expect(screen.getByTestId('custom')).not.toHaveAttribute('aria-label');
  });

  it('gives separate fields separate help ids', () => {
    render(
      <>
        <Field label="A" help="first">
          <input />
        </Field>
        <Field label="B" help="second">
          <input />
        </Field>
      </>,
    );
    const [a, b] = screen.getAllByRole('textbox');
    expect(a).toHaveAccessibleDescription('first');
    expect(b).toHaveAccessibleDescription('second');
  });

  it('renders the wide class and a hidden icon', () => {
    const { container } = render(
      <Field label="Napomena" wide icon={<svg data-testid="icon" />}>
        <textarea />
      </Field>,
    );
    const label = container.querySelector('label')!;
    expect(label).toHaveClass('field', 'wide');
    expect(container.querySelector('.field-label-icon .field-symbol')).toHaveAttribute(
      'aria-hidden',
      'true',
    );
    expect(screen.getByRole('textbox', { name: 'Napomena' })).toBeInTheDocument();
  });
});
