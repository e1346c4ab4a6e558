/**
 * The local exchange's filters: from and to, the board's space, period and sort fields, and a
 * collapsible section with the less used values. The section's fields exist only while it is
 * open; what they hold stays in force when it is closed.
 */
import {
  CARGO_CATEGORIES,
  CUSTOMS_OPTIONS,
  SERVICES,
  TRANSPORT_MODES,
  type ListingKind,
  type Vehicle,
} from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { Field } from '../../shell/ui';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { POSTAL_CODE_TEXTS, PeriodAndSortFields, SpaceFilters, type BoardFilters } from '../board';
import { Collapsible } from './Collapsible';
import type { ExchangeTexts } from './texts';
import { countSetFilters, type MarketFilterKey, type MarketFilters } from './market-view';

/** Longest from and to text. */
const PLACE_FILTER_LIMIT = 160;
/** Longest postal code prefix. */
const POSTAL_PREFIX_LIMIT = 20;

export interface MarketFilterFieldsProps {
  kind: ListingKind;
  value: MarketFilters;
  vehicles: readonly Vehicle[];
  open: boolean;
  onOpen: (open: boolean) => void;
  onChange: (key: MarketFilterKey, value: string) => void;
  onArchived: (archived: boolean) => void;
  onReset: () => void;
  m: ExchangeTexts;
  t: WorkspaceTexts;
  language: UiLanguage;
}

interface ChoiceProps {
  label: string;
  value: string;
  allLabel: string;
  options: readonly { value: string; label: string }[];
  onChange: (value: string) => void;
  help?: string;
}

function Choice({ label, value, allLabel, options, onChange, help }: ChoiceProps) {
  return (
    <Field label={label} help={help}>
      <select value={value} onChange={(event) => onChange(event.target.value)}>
        <option value="">{allLabel}</option>
        {options.map((option) => (
          <option key={option.value} value={option.value}>
            {option.label}
          </option>
        ))}
      </select>
    </Field>
  );
}

export function MarketFilterFields(props: MarketFilterFieldsProps) {
  const { kind, value, vehicles, open, onOpen, onChange, onArchived, onReset, m, t, language } =
    props;
  const postal = POSTAL_CODE_TEXTS[language];
  const change = (key: keyof BoardFilters, text: string) => onChange(key as MarketFilterKey, text);
  const count = countSetFilters(value);

  return (
    <section className="market-filters" aria-label={m.filters}>
      <div className="market-filter-row">
        <Field label={m.from}>
          <input
            type="search"
            value={value.from}
            maxLength={PLACE_FILTER_LIMIT}
            placeholder="Berlin, DE…"
            onChange={(event) => onChange('from', event.target.value)}
          />
        </Field>
        <Field label={m.to}>
          <input
            type="search"
            value={value.to}
            maxLength={PLACE_FILTER_LIMIT}
            placeholder="Novi Sad, RS…"
            onChange={(event) => onChange('to', event.target.value)}
          />
        </Field>
      </div>
      <SpaceFilters value={value} onChange={change} language={language} />
      <PeriodAndSortFields value={value} onChange={change} language={language} />
      <Collapsible
        className="market-more-filters"
        open={open}
        onOpen={onOpen}
        summary={`${m.filters} (${count})`}
      >
        {open ? (
          <div className="market-filter-grid">
            <Field label={postal.origin} help={postal.prefix}>
              <input
                value={value.originPostalCode}
                maxLength={POSTAL_PREFIX_LIMIT}
                onChange={(event) => onChange('originPostalCode', event.target.value.toUpperCase())}
              />
            </Field>
            <Field label={postal.destination} help={postal.prefix}>
              <input
                value={value.destinationPostalCode}
                maxLength={POSTAL_PREFIX_LIMIT}
                onChange={(event) =>
                  onChange('destinationPostalCode', event.target.value.toUpperCase())
                }
              />
            </Field>
            <Choice
              label={m.service}
              value={value.service}
              allLabel={m.all}
              options={SERVICES.map((service) => ({ value: service, label: m[service] }))}
              onChange={(text) => onChange('service', text)}
            />
            <Field label={m.day}>
              <input
                type="date"
                value={value.day}
                onChange={(event) => onChange('day', event.target.value)}
              />
            </Field>
            <Choice
              label={m.mode}
              value={value.mode}
              allLabel={m.all}
              options={TRANSPORT_MODES.map((mode) => ({ value: mode, label: m[mode] }))}
              onChange={(text) => onChange('mode', text)}
            />
            <Choice
              label={m.cargoCategory}
              value={value.category}
              allLabel={m.all}
              options={CARGO_CATEGORIES.map((category) => ({
                value: category,
                label: t[`cargo_${category}`],
              }))}
              onChange={(text) => onChange('category', text)}
            />
            <Choice
              label={m.customs}
              value={value.customs}
              allLabel={m.all}
              options={CUSTOMS_OPTIONS.map((customs) => ({
                value: customs,
                label: t[`customs_${customs}`],
              }))}
              onChange={(text) => onChange('customs', text)}
            />
            <Field label={t.status}>
              <select
                value={value.archived ? 'archived' : 'active'}
                onChange={(event) => onArchived(event.target.value === 'archived')}
              >
                <option value="active">{m.active}</option>
                <option value="archived">{m.archived}</option>
              </select>
            </Field>
            {kind === 'cargo' ? (
              <Choice
                label={m.matchVehicle}
                help={m.matchNote}
                value={value.vehicle}
                allLabel={m.allVehicles}
                options={vehicles.map((vehicle) => ({
                  value: vehicle.id,
                  label: `${vehicle.label} · ${vehicle.plate}`,
                }))}
                onChange={(text) => onChange('vehicle', text)}
              />
            ) : null}
            <button type="button" className="button" onClick={onReset}>
              {m.resetFilters}
            </button>
          </div>
        ) : null}
      </Collapsible>
    </section>
  );
}
