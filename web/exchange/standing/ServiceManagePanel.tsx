import { useState, type FormEvent } from 'react';
import type { Price } from '../../domain/listing';
import type { UiLanguage } from '../../i18n/language';
import { AmountFields, readAmount, readCurrency } from '../amount';
import type { PublishedListingRow, ServiceBasis, ServicePricing } from '../published/types';
import { ServicePricingFields } from './fields';
import { readServicePrice } from './ServiceOfferSummary';
import {
  SERVICE_BASES,
  SERVICE_PRICINGS,
  isServiceActive,
  isServiceExpired,
  serviceCommandKey,
  useMountTime,
} from './service';
import { SERVICE_OFFER_TEXTS } from './texts';
import { useDurableServiceRequest } from './useDurableServiceRequest';

export type ServiceAction = 'renew' | 'pause' | 'resume' | 'price';

export interface ServiceManagePanelProps {
  row: PublishedListingRow;
  orgId: string;
  language: UiLanguage;
  /** Called after the backend applied a command (the detail reloads, the board refreshes). */
  onChanged: () => unknown;
}

function choice<T extends string>(list: readonly T[], value: unknown, fallback: T): T {
  return (list as readonly unknown[]).includes(value) ? (value as T) : fallback;
}

/**
 * The owner's controls of an own open standing offer: renew, pause or resume, and a new tariff.
 * Each command goes out once per request id and is kept until the backend answers for good;
 * while one is pending, only its retry is offered.
 */
export function ServiceManagePanel({ row, orgId, language, onChanged }: ServiceManagePanelProps) {
  const texts = SERVICE_OFFER_TEXTS[language];
  const service = useDurableServiceRequest(
    serviceCommandKey(orgId, row.id),
    row.id,
    'lq_service_manage',
    () => onChanged(),
  );
  const [editing, setEditing] = useState(false);
  const [unreadable, setUnreadable] = useState(false);
  const locked = service.busy || service.pending !== null;
  const price = readServicePrice(row.public_details?.askingPrice);
  // The panel is shown anew for every listing version, so its state is judged when it appears.
  const now = useMountTime();
  const paused = row.service_paused;
  const canToggle = paused ? !isServiceExpired(row, now) : isServiceActive(row, now);

  function command(action: ServiceAction, extras: Record<string, unknown> = {}) {
    setUnreadable(false);
    return service.run({
      p_listing: row.id,
      p_version: row.version,
      p_action: action,
      p_request: crypto.randomUUID(),
      ...extras,
    });
  }

  function saveTariff(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (locked) return;
    const form = new FormData(event.currentTarget);
    const basis = choice<ServiceBasis>(SERVICE_BASES, form.get('service_basis'), 'total');
    const pricing = choice<ServicePricing>(
      SERVICE_PRICINGS,
      form.get('service_pricing'),
      'on_request',
    );
    let next: Price | null = null;
    if (pricing !== 'on_request') {
      const currency = readCurrency(form.get('service_currency'));
      try {
        next = {
          ...(price ?? {}),
          amountMinor: readAmount(form.get('service_amount'), currency),
          currency,
        };
      } catch {
        setUnreadable(true);
        return;
      }
    }
    void command('price', { p_basis: basis, p_pricing: pricing, p_price: next });
  }

  return (
    <section className="service-manage">
      <p className="service-hint">{texts.hint}</p>
      {service.pending ? (
        <p className="service-pending" role="status">
          {texts.pending}{' '}
          <button
            type="button"
            disabled={service.busy}
            onClick={() => service.pending && void service.run(service.pending)}
          >
            {texts.retry}
          </button>
        </p>
      ) : null}
      {service.error || unreadable ? (
        <p className="service-error" role="alert">
          {texts.error}
        </p>
      ) : null}
      <div className="service-actions">
        <button type="button" disabled={locked} onClick={() => void command('renew')}>
          {texts.renew}
        </button>
        <button
          type="button"
          disabled={locked || !canToggle}
          onClick={() => void command(paused ? 'resume' : 'pause')}
        >
          {paused ? texts.resume : texts.pause}
        </button>
        <button
          type="button"
          aria-expanded={editing}
          disabled={locked}
          onClick={() => setEditing((open) => !open)}
        >
          {texts.edit}
        </button>
      </div>
      {editing ? (
        <form className="service-tariff" onSubmit={saveTariff}>
          <ServicePricingFields
            language={language}
            basis={choice(SERVICE_BASES, row.service_basis, 'total')}
            pricing={choice(SERVICE_PRICINGS, row.service_pricing, 'on_request')}
            disabled={locked}
          />
          <AmountFields
            amountName="service_amount"
            currencyName="service_currency"
            value={price}
            language={language}
            label={texts.price}
            disabled={locked}
          />
          <button type="submit" disabled={locked}>
            {texts.save}
          </button>
        </form>
      ) : null}
    </section>
  );
}
