/**
 * The board's filter panel and its parts. Every control is bound to one filter key and reports
 * each edit as (key, value); the owner keeps the values and decides when they take effect.
 */
import type { ChangeEvent } from 'react';
import {
  CARGO_CATEGORIES,
  CUSTOMS_OPTIONS,
  SERVICES,
  TRANSPORT_MODES,
  VEHICLE_TYPES,
} from '../../domain/enums';
import { FORWARDING_REQUEST_FIELDS, FORWARDING_SCOPES, INCOTERMS } from '../../domain/forwarding';
import { ROAD_EQUIPMENT } from '../../domain/space';
import { BOARD_TEXTS, POSTAL_CODE_TEXTS } from '../../i18n/board-texts';
import { DOMAIN_TEXTS } from '../../i18n/domain-texts';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import { ROAD_EQUIPMENT_TEXTS } from '../../i18n/road-equipment-texts';
import { SPACE_TEXTS } from '../../i18n/space-texts';
import { ChoiceField, Field } from '../../shell/ui';
import { forwardingText } from '../../i18n/forwarding-texts';
import { MEASURE_INPUT, TEMPERATURE_INPUT } from '../input-limits';
import {
  BOARD_SORTS,
  activeFilterCount,
  dateRangeValid,
  type BoardFilterKey,
  type BoardFilters,
} from './filters';

export type FilterChange = (key: BoardFilterKey, value: string) => void;

interface FilterPartProps {
  value: BoardFilters;
  onChange: FilterChange;
  language: UiLanguage;
}

/** Longest from/to search text. */
const MAX_PLACE_SEARCH = 160;
const MAX_POSTAL_PREFIX = 20;
const MAX_TERMINAL_CODE = 12;

const bind =
  (onChange: FilterChange, key: BoardFilterKey, shape: (text: string) => string = (text) => text) =>
  (event: ChangeEvent<HTMLInputElement | HTMLSelectElement>) =>
    onChange(key, shape(event.target.value));

const countryCode = (text: string) =>
  text
    .toUpperCase()
    .replace(/[^A-Z]/g, '')
    .slice(0, 2);
const upperCase = (text: string) => text.toUpperCase();
const terminalCode = (text: string) => text.replace(/\s+/g, '').toUpperCase();

const QUICK_GROUPS = [
  ['', 'all'],
  ['parcel', 'parcel'],
  ['pallet', 'pallet'],
  ['other', 'other'],
] as const;

const LIMIT_INPUTS = [
  ['limitKg', 'kg'],
  ['limitPallets', 'pallets'],
  ['limitM3', 'volumeM3'],
  ['limitM2', 'floorM2'],
  ['limitLdm', 'loadingMetres'],
] as const;

/** The quick cargo buttons and, in a collapsed section, the five space limits. */
export function SpaceFilters({ value, onChange, language }: FilterPartProps) {
  const texts = SPACE_TEXTS[language];
  return (
    <div className="board-space-filters">
      <div className="board-quick" role="group" aria-label={texts.filter}>
        {QUICK_GROUPS.map(([group, label]) => (
          <button
            key={label}
            type="button"
            className="button"
            aria-pressed={value.cargoGroup === group}
            onClick={() => onChange('cargoGroup', group)}
          >
            {texts[label]}
          </button>
        ))}
      </div>
      <details className="board-limits">
        <summary>{texts.limits}</summary>
        <div className="board-filter-row">
          {LIMIT_INPUTS.map(([key, label]) => (
            <Field key={key} label={texts[label]}>
              <input
                type="number"
                inputMode="decimal"
                name={key}
                min={key === 'limitPallets' ? '1' : MEASURE_INPUT.min}
                max={MEASURE_INPUT.max}
                step={key === 'limitPallets' ? '1' : MEASURE_INPUT.step}
                value={value[key]}
                onChange={bind(onChange, key)}
              />
            </Field>
          ))}
        </div>
        <p className="board-hint">{texts.limitHint}</p>
      </details>
    </div>
  );
}

/** The period (the end not before the start), the order, and the alert for a reversed period. */
export function PeriodAndSortFields({ value, onChange, language }: FilterPartProps) {
  const texts = BOARD_TEXTS[language];
  return (
    <div className="board-period">
      <div className="board-filter-row">
        <Field label={texts.dateFrom}>
          <input
            type="date"
            name="dateFrom"
            value={value.dateFrom}
            onChange={bind(onChange, 'dateFrom')}
          />
        </Field>
        <Field label={texts.dateTo}>
          <input
            type="date"
            name="dateTo"
            min={value.dateFrom || undefined}
            value={value.dateTo}
            onChange={bind(onChange, 'dateTo')}
          />
        </Field>
        <ChoiceField
          label={texts.sort}
          name="sort"
          options={BOARD_SORTS}
          text={(sort) => texts[sort]}
          value={value.sort}
          onChange={(sort) => onChange('sort', sort)}
        />
      </div>
      <p className="board-hint">{texts.rangeHint}</p>
      {dateRangeValid(value) ? null : (
        <p className="board-invalid" role="alert">
          {texts.invalid}
        </p>
      )}
    </div>
  );
}

/** The equipment select and the temperature range of the board's filters. */
export function RoadEquipmentFilter({ value, onChange, language }: FilterPartProps) {
  const texts = ROAD_EQUIPMENT_TEXTS[language];
  return (
    <div className="board-filter-row board-equipment">
      <Field label={texts.equipment}>
        <select name="equipment" value={value.equipment} onChange={bind(onChange, 'equipment')}>
          <option value="">{texts.all}</option>
          {ROAD_EQUIPMENT.map((equipment) => (
            <option key={equipment} value={equipment}>
              {texts[equipment]}
            </option>
          ))}
        </select>
      </Field>
      <Field label={texts.min}>
        <input
          type="number"
          name="temperatureMinC"
          {...TEMPERATURE_INPUT}
          value={value.temperatureMinC}
          onChange={bind(onChange, 'temperatureMinC')}
        />
      </Field>
      <Field label={texts.max}>
        <input
          type="number"
          name="temperatureMaxC"
          {...TEMPERATURE_INPUT}
          value={value.temperatureMaxC}
          onChange={bind(onChange, 'temperatureMaxC')}
        />
      </Field>
    </div>
  );
}

export type AccountType = 'business' | 'individual';

/** What an individual member may search for: small road jobs by van. */
const INDIVIDUAL_SERVICES: readonly string[] = ['parcel', 'groupage'];
const INDIVIDUAL_MODES: readonly string[] = ['road'];
const INDIVIDUAL_VEHICLES: readonly string[] = ['van'];
const INDIVIDUAL_EXCLUDED_CATEGORIES: readonly string[] = ['vehicles', 'machines'];

const SHIPMENT_CHOICES: readonly string[] = (() => {
  const field = FORWARDING_REQUEST_FIELDS.find((entry) => entry.key === 'shipment');
  return field && field.kind === 'choice' ? field.choices : [];
})();
const DANGEROUS_GOODS_CHOICES = ['unknown', 'no', 'yes'] as const;

interface ChoiceSelectProps {
  label: string;
  name: BoardFilterKey;
  value: string;
  choices: readonly string[];
  allText: string;
  labelOf: (choice: string) => string;
  onChange: FilterChange;
}

function ChoiceSelect({
  label,
  name,
  value,
  choices,
  allText,
  labelOf,
  onChange,
}: ChoiceSelectProps) {
  return (
    <Field label={label}>
      <select name={name} value={value} onChange={bind(onChange, name)}>
        <option value="">{allText}</option>
        {choices.map((choice) => (
          <option key={choice} value={choice}>
            {labelOf(choice)}
          </option>
        ))}
      </select>
    </Field>
  );
}

export interface FilterPanelProps extends FilterPartProps {
  /** The quick cargo buttons and the space limits; shown unless false. */
  showSpace?: boolean;
  accountType?: AccountType;
  onReset: () => void;
}

export function FilterPanel({
  showSpace = true,
  accountType = 'business',
  value,
  onChange,
  language,
  onReset,
}: FilterPanelProps) {
  const texts = BOARD_TEXTS[language];
  const exchange = EXCHANGE_TEXTS[language];
  const domain = DOMAIN_TEXTS[language] as Readonly<Record<string, string>>;
  const postal = POSTAL_CODE_TEXTS[language];
  const individual = accountType === 'individual';
  const exchangeLabel = (key: string) =>
    Object.hasOwn(exchange, key)
      ? ((exchange as Readonly<Record<string, string>>)[key] ?? key)
      : key;
  const domainLabel = (prefix: string) => (key: string) => domain[`${prefix}${key}`] ?? key;
  const extraCount = activeFilterCount(value);

  return (
    <div className="board-filters">
      {showSpace ? <SpaceFilters value={value} onChange={onChange} language={language} /> : null}
      <div className="board-filter-row">
        <Field label={exchange.from}>
          <input
            type="search"
            name="from"
            maxLength={MAX_PLACE_SEARCH}
            placeholder="Berlin…"
            value={value.from}
            onChange={bind(onChange, 'from')}
          />
        </Field>
        <Field label={exchange.to}>
          <input
            type="search"
            name="to"
            maxLength={MAX_PLACE_SEARCH}
            placeholder="Novi Sad…"
            value={value.to}
            onChange={bind(onChange, 'to')}
          />
        </Field>
        <Field label={texts.kind}>
          <select name="kind" value={value.kind} onChange={bind(onChange, 'kind')}>
            <option value="">{texts.all}</option>
            <option value="cargo">{exchange.cargo}</option>
            <option value="capacity">{exchange.capacity}</option>
          </select>
        </Field>
      </div>
      <PeriodAndSortFields value={value} onChange={onChange} language={language} />
      <details className="board-extra">
        <summary>
          {texts.extra}
          {extraCount > 0 ? ` (${extraCount})` : ''}
        </summary>
        <RoadEquipmentFilter value={value} onChange={onChange} language={language} />
        <div className="board-filter-row">
          <ChoiceSelect
            label={exchange.service}
            name="service"
            value={value.service}
            choices={
              individual ? SERVICES.filter((s) => INDIVIDUAL_SERVICES.includes(s)) : SERVICES
            }
            allText={texts.all}
            labelOf={exchangeLabel}
            onChange={onChange}
          />
          <ChoiceSelect
            label={exchange.mode}
            name="mode"
            value={value.mode}
            choices={
              individual
                ? TRANSPORT_MODES.filter((m) => INDIVIDUAL_MODES.includes(m))
                : TRANSPORT_MODES
            }
            allText={texts.all}
            labelOf={exchangeLabel}
            onChange={onChange}
          />
          <ChoiceSelect
            label={exchange.cargoCategory}
            name="category"
            value={value.category}
            choices={
              individual
                ? CARGO_CATEGORIES.filter((c) => !INDIVIDUAL_EXCLUDED_CATEGORIES.includes(c))
                : CARGO_CATEGORIES
            }
            allText={texts.all}
            labelOf={domainLabel('cargo_')}
            onChange={onChange}
          />
          <ChoiceSelect
            label={texts.vehicle}
            name="vehicleType"
            value={value.vehicleType}
            choices={
              individual
                ? VEHICLE_TYPES.filter((v) => INDIVIDUAL_VEHICLES.includes(v))
                : VEHICLE_TYPES
            }
            allText={texts.all}
            labelOf={domainLabel('vehicle_')}
            onChange={onChange}
          />
          <ChoiceSelect
            label={exchange.customs}
            name="customs"
            value={value.customs}
            choices={CUSTOMS_OPTIONS}
            allText={texts.all}
            labelOf={domainLabel('customs_')}
            onChange={onChange}
          />
        </div>
        <div className="board-filter-row">
          <Field label={texts.originCountry}>
            <input
              name="originCountry"
              placeholder="DE"
              autoComplete="off"
              value={value.originCountry}
              onChange={bind(onChange, 'originCountry', countryCode)}
            />
          </Field>
          <Field label={texts.destinationCountry}>
            <input
              name="destinationCountry"
              placeholder="DE"
              autoComplete="off"
              value={value.destinationCountry}
              onChange={bind(onChange, 'destinationCountry', countryCode)}
            />
          </Field>
          <Field label={postal.origin} help={postal.prefix}>
            <input
              name="originPostalCode"
              maxLength={MAX_POSTAL_PREFIX}
              autoComplete="off"
              value={value.originPostalCode}
              onChange={bind(onChange, 'originPostalCode', upperCase)}
            />
          </Field>
          <Field label={postal.destination} help={postal.prefix}>
            <input
              name="destinationPostalCode"
              maxLength={MAX_POSTAL_PREFIX}
              autoComplete="off"
              value={value.destinationPostalCode}
              onChange={bind(onChange, 'destinationPostalCode', upperCase)}
            />
          </Field>
        </div>
        {individual ? null : (
          <div className="board-filter-row">
            <ChoiceSelect
              label={forwardingText('shipment', language)}
              name="freightShipment"
              value={value.freightShipment}
              choices={SHIPMENT_CHOICES}
              allText={texts.all}
              labelOf={(choice) => forwardingText(choice, language, true)}
              onChange={onChange}
            />
            <ChoiceSelect
              label={forwardingText('scope', language)}
              name="freightScope"
              value={value.freightScope}
              choices={FORWARDING_SCOPES}
              allText={texts.all}
              labelOf={(choice) => forwardingText(choice, language, true)}
              onChange={onChange}
            />
            <ChoiceSelect
              label={forwardingText('incoterm', language)}
              name="incoterm"
              value={value.incoterm}
              choices={INCOTERMS}
              allText={texts.all}
              labelOf={(choice) => choice}
              onChange={onChange}
            />
            <ChoiceSelect
              label={forwardingText('dg', language)}
              name="dangerousGoods"
              value={value.dangerousGoods}
              choices={DANGEROUS_GOODS_CHOICES}
              allText={texts.all}
              labelOf={(choice) => forwardingText(choice, language, true)}
              onChange={onChange}
            />
            <Field label={forwardingText('terminal_originCode', language)}>
              <input
                name="terminalFrom"
                maxLength={MAX_TERMINAL_CODE}
                autoComplete="off"
                value={value.terminalFrom}
                onChange={bind(onChange, 'terminalFrom', terminalCode)}
              />
            </Field>
            <Field label={forwardingText('terminal_destinationCode', language)}>
              <input
                name="terminalTo"
                maxLength={MAX_TERMINAL_CODE}
                autoComplete="off"
                value={value.terminalTo}
                onChange={bind(onChange, 'terminalTo', terminalCode)}
              />
            </Field>
          </div>
        )}
      </details>
      <div>
        <button type="button" className="button" onClick={onReset}>
          {texts.clear}
        </button>
      </div>
    </div>
  );
}
