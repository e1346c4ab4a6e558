import { Pencil, Plus, Truck } from 'lucide-react';
import { useCallback, useMemo } from 'react';
import { VEHICLE_STATUSES, numberLocale, type Vehicle } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import { Collection } from '../../shell/ui/Collection';
import { EmptyState } from '../../shell/ui/EmptyState';
import type { OpenEditor, WorkspacePageProps } from '../page-props';
import { PageHeading } from '../PageHeading';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { vehicleEntries } from './fleet';

export const VEHICLE_PAGE_SIZE = 12;

const kilogramFormats = new Map<UiLanguage, Intl.NumberFormat>();

/** A payload in the language's number format, one formatter per language. */
function formatKilograms(value: number, language: UiLanguage): string {
  let format = kilogramFormats.get(language);
  if (!format) {
    format = new Intl.NumberFormat(numberLocale(language));
    kilogramFormats.set(language, format);
  }
  return format.format(value);
}

// Icons made once: the cards render again when busy starts and ends.
const VEHICLE_ICON = <Truck aria-hidden="true" size={22} />;
const EDIT_ICON = <Pencil aria-hidden="true" size={16} />;
const ADD_ICON = <Plus aria-hidden="true" size={18} />;

interface VehicleCardProps {
  vehicle: Vehicle;
  t: WorkspaceTexts;
  language: UiLanguage;
  busy: boolean;
  openEditor: OpenEditor;
}

function VehicleCard({ vehicle, t, language, busy, openEditor }: VehicleCardProps) {
  const kilograms = formatKilograms(vehicle.payloadKg, language);
  return (
    <li className="vehicle-card">
      <div className="vehicle-card-head">
        {VEHICLE_ICON}
        <div>
          <h2>{vehicle.label}</h2>
          <p>{t[`vehicle_${vehicle.type}`]}</p>
        </div>
        <button
          type="button"
          className="icon-button"
          aria-label={`${t.edit} ${vehicle.label}`}
          title={t.edit}
          disabled={busy}
          onClick={() => openEditor({ type: 'vehicle', record: vehicle })}
        >
          {EDIT_ICON}
        </button>
      </div>
      <p className="vehicle-plate">
        <small>{vehicle.country}</small> {vehicle.plate}
      </p>
      <p>
        <span className={vehicle.status === 'available' ? 'tag highlighted' : 'tag'}>
          {t[vehicle.status]}
        </span>
      </p>
      <p>
        {kilograms} kg
        {vehicle.palletSpaces === null
          ? null
          : ` · ${vehicle.palletSpaces} ${t.palletSpaces.toLowerCase()}`}
      </p>
      <ul className="tags">
        {vehicle.cargo.map((category) => (
          <li key={category} className="tag">
            {t[`cargo_${category}`]}
          </li>
        ))}
      </ul>
      <small className="footnote">{t.unverified}</small>
    </li>
  );
}

/** The company's vehicles as cards, twelve to a page, with the button to add one. */
export function VehiclesPage({ document, t, language, busy, openEditor }: WorkspacePageProps) {
  const entries = useMemo(() => vehicleEntries(document.vehicles, t), [document.vehicles, t]);
  const statuses = useMemo(
    () => VEHICLE_STATUSES.map((status) => ({ value: status, label: t[status] })),
    [t],
  );
  const renderPage = useCallback(
    (vehicles: Vehicle[]) => (
      <ul className="vehicle-cards">
        {vehicles.map((vehicle) => (
          <VehicleCard
            key={vehicle.id}
            vehicle={vehicle}
            t={t}
            language={language}
            busy={busy}
            openEditor={openEditor}
          />
        ))}
      </ul>
    ),
    [t, language, busy, openEditor],
  );
  const addButton = (
    <button
      type="button"
      className="button primary"
      disabled={busy}
      onClick={() => openEditor({ type: 'vehicle' })}
    >
      {ADD_ICON}
      {t.addVehicle}
    </button>
  );
  return (
    <section className="fleet-page">
      <PageHeading title={t.vehiclesTitle} text={t.vehiclesText} action={addButton} />
      {document.vehicles.length === 0 ? (
        <EmptyState
          icon={<Truck size={28} />}
          title={t.firstVehicle}
          text={t.emptyVehicles}
          action={addButton}
        />
      ) : (
        <Collection
          entries={entries}
          t={t}
          searchLabel={t.searchVehicles}
          placeholder={t.searchVehiclesShort}
          pageSize={VEHICLE_PAGE_SIZE}
          statuses={statuses}
          renderPage={renderPage}
        />
      )}
    </section>
  );
}
