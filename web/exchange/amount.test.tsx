import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import type { Price } from '../domain/listing';
import { AmountFields, amountText, readAmount } from './amount';

describe('amount entry', () => {
  it.each<[Price | null, string]>([
    [null, ''],
    [{ amountMinor: 95000, currency: 'EUR' }, '950'],
    [{ amountMinor: 12345, currency: 'EUR' }, '123.45'],
    [{ amountMinor: 5, currency: 'EUR' }, '0.05'],
    [{ amountMinor: 1500, currency: 'JPY' }, '1500'],
    [{ amountMinor: 1234, currency: 'KWD' }, '1.234'],
    [{ amountMinor: 100, currency: 'ZZZ' }, ''],
  ])('shows %j back as %j', (price, text) => {
    expect(amountText(price)).toBe(text);
  });

  it.each<[string, string, number]>([
    ['12,5', 'eur', 1250],
    [' 950 ', ' EUR', 95000],
    ['1500', 'jpy', 1500],
  ])('reads %j in %j as %d minor units', (text, currency, minor) => {
    expect(readAmount(text, currency)).toBe(minor);
  });

  it.each<[string, string]>([
    ['', 'EUR'],
    ['1.234', 'EUR'],
    ['1 000', 'EUR'],
    ['0', 'EUR'],
    ['10', 'EURO'],
  ])('refuses %j in %j', (text, currency) => {
    expect(() => readAmount(text, currency)).toThrow(
      expect.objectContaining({ code: 'invalid_price' }),
    );
  });

  it('reads back what it shows for a stored price', () => {
    const price: Price = { amountMinor: 120050, currency: 'CHF' };
    render(<AmountFields amountName="a" currencyName="c" value={price} language="en" required />);
    const amount = screen.getByLabelText('Price') as HTMLInputElement;
    const currency = screen.getByLabelText('Currency') as HTMLInputElement;
    expect(amount).toBeRequired();
    expect(readAmount(amount.value, currency.value)).toBe(price.amountMinor);
  });

  it('starts a new amount in EUR', () => {
    render(<AmountFields amountName="a" currencyName="c" value={null} language="en" />);
    expect(screen.getByLabelText('Currency')).toHaveValue('EUR');
    expect(screen.getByLabelText('Price')).not.toBeRequired();
  });
});
