import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Price } from '../domain/listing';
import { PRICE_FIELD_TEXTS } from '../i18n/exchange-texts';
import { ListingPrice, PaymentTermsNote } from './ListingPrice';
import { PaymentDaysInput } from './PaymentDaysInput';

const base: Price = { amountMinor: 95000, currency: 'EUR' };

describe('PaymentTermsNote', () => {
  it.each<[string, Price | null, string | null]>([
    ['no price', null, null],
    ['a price without payment days', { ...base, paymentTrigger: 'delivery' }, null],
    [
      'immediately on delivery in cash',
      { ...base, paymentDays: 0, paymentTrigger: 'delivery', paymentMethod: 'cash' },
      'Immediately · Delivery · Cash',
    ],
    ['days by bank transfer', { ...base, paymentDays: 30, paymentMethod: 'bank' }, '30 days'],
    [
      'days after an invoice',
      { ...base, paymentDays: 60, paymentTrigger: 'invoice_and_pod' },
      '60 days · Invoice and proof of delivery',
    ],
  ])('%s', (_case, amount, line) => {
    const { container } = render(<PaymentTermsNote amount={amount} language="en" />);
    if (line === null) expect(container).toBeEmptyDOMElement();
    else expect(container.textContent).toBe(line);
  });
});

describe('ListingPrice', () => {
  const texts = PRICE_FIELD_TEXTS.en;

  it('shows 95000 EUR minor units as 950.00 with the currency code and its terms', () => {
    const { container } = render(
      <ListingPrice value={{ ...base, paymentDays: 15 }} kind="cargo" language="en" />,
    );
    const badge = container.querySelector('.price-badge')!;
    expect(badge.textContent).toMatch(/950\.00/);
    expect(badge.textContent).toContain('EUR');
    expect(badge).toHaveAttribute('title', texts.budget);
    expect(container.textContent).toContain('15 days');
  });

  it('formats the amount in the language of the page', () => {
    const { container } = render(<ListingPrice value={base} kind="capacity" language="de" />);
    expect(container.textContent).toMatch(/950,00/);
    expect(container.querySelector('.price-badge')).toHaveAttribute(
      'title',
      PRICE_FIELD_TEXTS.de.asking,
    );
  });

  it.each<[string, unknown]>([
    ['no price', null],
    ['a zero amount', { amountMinor: 0, currency: 'EUR' }],
    ['an unknown currency', { amountMinor: 100, currency: 'XXZ' }],
    ['payment days past a year', { ...base, paymentDays: 400 }],
  ])('shows %s as negotiable', (_case, value) => {
    const { container } = render(
      <ListingPrice value={value as Price} kind="cargo" language="en" />,
    );
    const badge = container.querySelector('.price-badge')!;
    expect(badge).toHaveTextContent(texts.negotiable);
    expect(badge).toHaveAttribute('title', texts.negotiable);
  });
});

describe('PaymentDaysInput', () => {
  it('presses the shortcut that matches the typed days and submits them under its name', () => {
    const { container } = render(
      <form>
        <PaymentDaysInput name="terms" value={15} label="Days" required />
      </form>,
    );
    const input = screen.getByLabelText('Days') as HTMLInputElement;
    const pressed = () =>
      screen.getAllByRole('button', { pressed: true }).map((button) => button.textContent);
    expect(input).toBeRequired();
    expect(pressed()).toEqual(['15']);
    fireEvent.click(screen.getByRole('button', { name: '60' }));
    expect(new FormData(container.querySelector('form')!).get('terms')).toBe('60');
    fireEvent.change(input, { target: { value: '45' } });
    expect(screen.queryAllByRole('button', { pressed: true })).toHaveLength(0);
  });
});
