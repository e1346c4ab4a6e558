/**
 * The contents of the board's cells, shared by the desktop table and the narrow-screen cards.
 */
import { Package, Truck } from 'lucide-react';
import type { ReactNode } from 'react';
import { formatMeasure } from '../../domain/space';
import { memberTypeTexts } from '../../account/member-texts';
import { AVAILABILITY_TEXTS, COLUMN_TITLES } from '../../i18n/board-texts';
import { DOMAIN_TEXTS } from '../../i18n/domain-texts';
import { EXCHANGE_TEXTS } from '../../i18n/exchange-texts';
import type { UiLanguage } from '../../i18n/language';
import { LIVE_PREFERENCE_TEXTS } from '../../i18n/live-preference-texts';
import { CountryFlag } from '../../shell/ui/CountryFlag';
import type { ColumnKey } from './columns';
import type { BoardRow } from './types';

const DASH = '—';

/** The bold word of a standing service in the availability cell. */
const STANDING_WORD: Readonly<Record<UiLanguage, string>> = {
  sr: 'Stalna',
  en: 'Standing',
  de: 'Dauer',
};

const DAY = /^(\d{4})-(\d{2})-(\d{2})$/;

/** The parts of a YYYY-MM-DD day that exists, or null. */
function dayParts(value: string): [string, string, string] | null {
  const match = DAY.exec(value);
  if (!match) return null;
  const [, year, month, day] = match as unknown as [string, string, string, string];
  const date = new Date(Date.UTC(Number(year), Number(month) - 1, Number(day)));
  if (date.getUTCMonth() !== Number(month) - 1 || date.getUTCDate() !== Number(day)) return null;
  return [year, month, day];
}

/** "DD.MM." or an em dash for a malformed day. */
export function shortDay(value: string): string {
  const parts = dayParts(value);
  return parts ? `${parts[2]}.${parts[1]}.` : DASH;
}

function fullDay(value: string): string {
  const parts = dayParts(value);
  return parts ? `${parts[2]}.${parts[1]}.${parts[0]}` : DASH;
}

/** The value's label in a text table, the value itself when the table has none, else a dash. */
function labelOf(texts: Readonly<Record<string, string>>, key: string | null | undefined): string {
  if (!key) return DASH;
  return Object.hasOwn(texts, key) ? (texts[key] as string) : key;
}

function domainLabel(language: UiLanguage, prefix: string, value: string | null | undefined) {
  if (!value) return '';
  const texts = DOMAIN_TEXTS[language] as Readonly<Record<string, string>>;
  const key = `${prefix}${value}`;
  return Object.hasOwn(texts, key) ? (texts[key] as string) : value;
}

export function modeLabel(value: string, language: UiLanguage): string {
  return labelOf(EXCHANGE_TEXTS[language], value);
}

function availabilityCell(row: BoardRow, language: UiLanguage): ReactNode {
  const texts = AVAILABILITY_TEXTS[language];
  const label = row.kind === 'capacity' ? texts.shortCapacity : texts.cargoFrom;
  if (row.standing) {
    return (
      <div className="board-availability" title={texts.standing}>
        <small>{label}</small>
        <strong>{STANDING_WORD[language]}</strong>
        <small>{texts.standing}</small>
      </div>
    );
  }
  const window = row.kind === 'capacity' ? texts.capacityWindow : texts.cargoWindow;
  const from = shortDay(row.fromDate);
  const dates = row.untilDate === row.fromDate ? from : `${from}–${shortDay(row.untilDate)}`;
  return (
    <div
      className="board-availability"
      title={`${window}: ${fullDay(row.fromDate)} – ${fullDay(row.untilDate)}`}
    >
      <small>{label}</small>
      <span>{dates}</span>
    </div>
  );
}

function postalCell(country: string, postalCode: string, language: UiLanguage): ReactNode {
  return (
    <span className="board-postal">
      <CountryFlag country={country} language={language} compact />
      <span>{postalCode === '' ? DASH : postalCode}</span>
    </span>
  );
}

function cargoCell(row: BoardRow, language: UiLanguage, isNew: boolean): ReactNode {
  const exchange = EXCHANGE_TEXTS[language];
  const fresh = LIVE_PREFERENCE_TEXTS[language];
  const mode = modeLabel(row.mode, language);
  const service = labelOf(exchange, row.service);
  const tooltip = [
    row.title,
    row.mode ? mode : '',
    row.service ? service : '',
    ...row.categories.map((category) => domainLabel(language, 'cargo_', category)),
    row.container,
    row.forwarding?.incoterm ?? '',
    domainLabel(language, 'customs_', row.customs),
  ]
    .filter((part) => part !== '')
    .join(' · ');
  const Icon = row.kind === 'capacity' ? Truck : Package;
  let title: ReactNode;
  if (row.disabled) title = <span className="board-title">{row.title}</span>;
  else if (row.href !== undefined) {
    title = (
      <a className="board-title" href={row.href}>
        {row.title}
      </a>
    );
  } else {
    title = (
      <button type="button" className="board-title" onClick={row.onOpen}>
        {row.title}
      </button>
    );
  }
  return (
    <div className="board-cargo" title={tooltip}>
      <div className="board-cargo-title">
        {isNew ? (
          <span className="board-new" title={fresh.freshHint}>
            {fresh.fresh}
          </span>
        ) : null}
        <Icon className="board-kind" aria-label={exchange[row.kind]} size={16} />
        {title}
      </div>
      <small>
        {mode} · {service}
      </small>
    </div>
  );
}

function measureCell(value: number | null | undefined, title: string): ReactNode {
  const text = formatMeasure(value ?? null);
  return (
    <span className="board-number" title={`${text} ${title}`}>
      {text}
    </span>
  );
}

function paymentCell(row: BoardRow, language: UiLanguage): ReactNode {
  const texts = EXCHANGE_TEXTS[language];
  const price = row.askingPrice;
  const days = price?.paymentDays;
  if (typeof days !== 'number') return DASH;
  const text = days === 0 ? texts.immediately : `${days} ${texts.days}`;
  const tooltip = [
    text,
    price?.paymentTrigger ? texts[price.paymentTrigger] : '',
    price?.paymentMethod ? texts[price.paymentMethod] : '',
  ]
    .filter((part) => part !== '')
    .join(' · ');
  return <span title={tooltip}>{text}</span>;
}

function memberCell(row: BoardRow, language: UiLanguage): ReactNode {
  const types = memberTypeTexts[language] as Readonly<Record<string, string>>;
  const type =
    row.memberType && Object.hasOwn(types, row.memberType) ? types[row.memberType] : row.memberType;
  const tooltip = [row.member, row.memberCountry, type, row.status]
    .filter((part) => part !== '' && part !== undefined)
    .join(' · ');
  return (
    <span className="board-member" title={tooltip}>
      <CountryFlag country={row.memberCountry} language={language} compact />
      <span>{row.member}</span>
    </span>
  );
}

/** The content of one cell of a row. */
export function cellContent(
  key: ColumnKey,
  row: BoardRow,
  language: UiLanguage,
  isNew: boolean,
): ReactNode {
  const titles = COLUMN_TITLES[language];
  switch (key) {
    case 'availability':
      return availabilityCell(row, language);
    case 'origin':
      return row.origin || DASH;
    case 'originPostal':
      return postalCell(row.originCountry, row.originPostalCode, language);
    case 'destination':
      return row.destination || DASH;
    case 'destinationPostal':
      return postalCell(row.destinationCountry, row.destinationPostalCode, language);
    case 'cargo':
      return cargoCell(row, language, isNew);
    case 'mode':
      return modeLabel(row.mode, language);
    case 'service':
      return labelOf(EXCHANGE_TEXTS[language], row.service);
    case 'vehicle':
      return row.vehicleType
        ? domainLabel(language, 'vehicle_', row.vehicleType)
        : row.container || DASH;
    case 'kg':
      return measureCell(row.kg, titles.kg);
    case 'ldm':
      return measureCell(row.space?.loadingMetres, titles.ldm);
    case 'pallets':
      return measureCell(row.pallets, titles.pallets);
    case 'm2':
      return measureCell(row.space?.floorM2, titles.m2);
    case 'm3':
      return measureCell(row.volumeM3, titles.m3);
    case 'price':
      return row.price ?? DASH;
    case 'payment':
      return paymentCell(row, language);
    case 'member':
      return memberCell(row, language);
    case 'action':
      return row.action ?? null;
  }
}
