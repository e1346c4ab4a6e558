import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { formatMoney } from '../../domain/format';
import type { Price } from '../../domain/listing';
import { SERVICE_OFFER_TEXTS } from '../../i18n/service-offer-texts';
import { UI_LANGUAGES } from '../../i18n/language';
import { germanTexts } from '../../i18n/german';
import {
  SERVICE_VALIDITY_MS,
  isServiceActive,
  serviceExpiry,
  serviceState,
  type ServiceStateRow,
} from './service';
import {
  ServiceOfferSummary,
  ServiceReference,
  type ServiceSummaryRow,
} from './ServiceOfferSummary';
import { ServicePricingFields, StandingKindChoice } from './fields';

const NOW = Date.parse('2026-05-10T12:00:00Z');
const texts = SERVICE_OFFER_TEXTS.en;

describe('service offer texts', () => {
  it('has the same 58 keys with a text in sr, en and de', () => {
    const keys = Object.keys(SERVICE_OFFER_TEXTS.en).sort();
    expect(keys).toHaveLength(58);
    for (const language of UI_LANGUAGES) {
      expect(Object.keys(SERVICE_OFFER_TEXTS[language]).sort()).toEqual(keys);
      for (const text of Object.values(SERVICE_OFFER_TEXTS[language])) expect(text).toMatch(/\S/);
    }
    expect(SERVICE_OFFER_TEXTS.de).toBe(germanTexts('serviceOffer'));
  });
});

describe('standing offer state', () => {
  const row = (over: Partial<ServiceStateRow>): ServiceStateRow => ({
    standing: true,
    service_paused: false,
    service_expires_at: '2026-06-01T00:00:00Z',
    ...over,
  });

  it.each<[string, Partial<ServiceStateRow>, string, boolean]>([
    ['before its expiry', {}, 'active', true],
    ['without an expiry', { service_expires_at: null }, 'active', true],
    ['with an unreadable expiry', { service_expires_at: 'soon' }, 'active', true],
    ['expiring exactly now', { service_expires_at: new Date(NOW).toISOString() }, 'expired', false],
    ['past its expiry', { service_expires_at: '2026-05-01T00:00:00Z' }, 'expired', false],
    ['paused', { service_paused: true }, 'paused', false],
    [
      'paused and expired',
      { service_paused: true, service_expires_at: '2026-05-01T00:00:00Z' },
      'paused',
      false,
    ],
    ['a spot listing', { standing: false }, 'active', false],
  ])('%s', (_case, over, state, active) => {
    expect(serviceState(row(over), NOW)).toBe(state);
    expect(isServiceActive(row(over), new Date(NOW))).toBe(active);
  });

  it('expires 30 days after the given moment', () => {
    expect(Date.parse(serviceExpiry(NOW)) - NOW).toBe(SERVICE_VALIDITY_MS);
    expect(serviceExpiry(new Date('2026-01-31T10:00:00Z'))).toBe('2026-03-02T10:00:00.000Z');
  });
});

describe('ServiceOfferSummary', () => {
  const row: ServiceSummaryRow = {
    standing: true,
    service_paused: false,
    service_expires_at: null,
    service_confirmed_at: '2026-05-01T08:00:00Z',
    service_basis: 'pallet',
    service_pricing: 'from',
  };
  const price: Price = { amountMinor: 4500, currency: 'EUR', paymentDays: 30 };

  // The money part is the pages' money format; the rate line builds around it.
  const money = formatMoney(4500, 'EUR', 'en');

  it.each<[string, Partial<ServiceSummaryRow>, Price | null, string]>([
    ['a price from, per basis', {}, price, `From ${money} per pallet`],
    [
      'a fixed tariff of an unknown basis',
      { service_pricing: 'fixed', service_basis: null },
      price,
      `Fixed tariff ${money} per job`,
    ],
    [
      'price on request despite a price',
      { service_pricing: 'on_request' },
      price,
      'Price on request',
    ],
    ['no price', { service_pricing: 'fixed' }, null, 'Price on request'],
  ])('reads %s', (_case, over, shown, rate) => {
    const { container } = render(
      <ServiceOfferSummary
        row={{ ...row, ...over }}
        price={shown}
        language="en"
        now={NOW}
        compact
      />,
    );
    expect(container.querySelector('.service-rate')?.textContent).toBe(rate);
  });

  it('shows an offer without an expiry as active, with its terms and last confirmation', () => {
    const { container } = render(
      <ServiceOfferSummary row={row} price={price} language="en" now={NOW} />,
    );
    expect(container.querySelector('.service-state')).toHaveTextContent(texts.active);
    expect(container.textContent).toContain('30 days');
    expect(container.textContent).toContain(`${texts.confirmed}: `);
    expect(container.textContent).not.toContain(texts.expires);
    expect(container.textContent).toContain(texts.rateOnly);
  });

  it('keeps the compact form to state, rate and terms', () => {
    const { container } = render(
      <ServiceOfferSummary
        row={{ ...row, service_expires_at: '2026-05-01T00:00:00Z' }}
        price={price}
        language="en"
        now={NOW}
        compact
      />,
    );
    expect(container.querySelector('.service-state')).toHaveTextContent(texts.expired);
    expect(container.textContent).not.toContain(texts.confirmed);
    expect(container.textContent).not.toContain(texts.rateOnly);
  });
});

describe('ServiceReference', () => {
  it.each<[string, Parameters<typeof ServiceReference>[0]['value'], string]>([
    [
      'a price from',
      { pricing: 'from', basis: 'kg', price: { amountMinor: 125, currency: 'EUR' } },
      'From 1.25 EUR per kg',
    ],
    [
      'a fixed tariff',
      { pricing: 'fixed', basis: 'wm', price: { amountMinor: 9000, currency: 'JPY' } },
      '9000 JPY per W/M',
    ],
    [
      'an unknown basis',
      { pricing: 'fixed', basis: 'pallet-km', price: { amountMinor: 100, currency: 'EUR' } },
      '1 EUR pallet-km',
    ],
    ['no price', { pricing: 'fixed', basis: 'kg', price: null }, 'Price on request'],
    ['an empty reference', {}, 'Price on request'],
  ])('%s', (_case, value, line) => {
    render(<ServiceReference value={value} language="en" />);
    expect(screen.getByRole('heading')).toHaveTextContent(texts.reference);
    expect(screen.getByText(line)).toBeInTheDocument();
  });
});

describe('standing fields', () => {
  it('asks for the tariff only for a standing offer', () => {
    const { container } = render(
      <form>
        <StandingKindChoice language="en" />
      </form>,
    );
    const form = () => new FormData(container.querySelector('form')!);
    expect(form().get('standing')).toBe('no');
    expect(form().get('service_basis')).toBeNull();
    fireEvent.change(screen.getByLabelText(texts.kind, { selector: 'select' }), {
      target: { value: 'yes' },
    });
    expect(screen.getByText(texts.hint)).toBeInTheDocument();
    expect([form().get('service_basis'), form().get('service_pricing')]).toEqual([
      'total',
      'on_request',
    ]);
  });

  it('starts the tariff selects at the given choices', () => {
    render(<ServicePricingFields language="en" basis="container" pricing="fixed" />);
    expect(screen.getByLabelText(texts.basis)).toHaveValue('container');
    expect(screen.getByLabelText(texts.pricing)).toHaveValue('fixed');
  });
});
