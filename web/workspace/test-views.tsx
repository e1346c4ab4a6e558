/**
 * Stand-ins for the parts of the workspace application that are loaded on demand (pages, record
 * forms, preview, exchange, account area), for the frame's tests: each shows what it was given and
 * offers the one action the tests need. Only tests import this module.
 */
import type { Driver, Trip, Vehicle } from '../domain';
import { sampleCompany, sampleTrip, sampleVehicle } from '../domain/workspace-fixtures';
import { BackupPanel } from './BackupPanel';
import { DemoStartSection } from './DemoPanels';
import type { WorkspacePageProps } from './page-props';
import type {
  AccountShellProps,
  MarketplaceProps,
  RecordFormProps,
  TripFormProps,
  TripPreviewProps,
} from './views';

export function HomePageView({ document, t, busy }: WorkspacePageProps) {
  return (
    <section>
      <DemoStartSection document={document} t={t} busy={busy} />
      <h1>home page</h1>
    </section>
  );
}

export function CompanyPageView(props: WorkspacePageProps) {
  const { document, t, language, busy, commitChange } = props;
  return (
    <section>
      <h1>company page</h1>
      <button
        type="button"
        disabled={busy}
        onClick={() => void commitChange({ type: 'company', value: sampleCompany() })}
      >
        save company
      </button>
      <BackupPanel document={document} t={t} language={language} busy={busy} />
    </section>
  );
}

export function VehiclesPageView({ document, openEditor }: WorkspacePageProps) {
  return (
    <section>
      <h1>vehicles page</h1>
      <p>{document.vehicles.length} vehicles</p>
      <button type="button" onClick={() => openEditor({ type: 'vehicle' })}>
        new vehicle
      </button>
    </section>
  );
}

export function DriversPageView() {
  return <h1>drivers page</h1>;
}

export function TripsPageView({ document, openEditor }: WorkspacePageProps) {
  return (
    <section>
      <h1>trips page</h1>
      {document.trips.map((trip) => (
        <button
          key={trip.id}
          type="button"
          onClick={() => openEditor({ type: 'trip', record: trip })}
        >
          edit {trip.id}
        </button>
      ))}
      <button type="button" onClick={() => openEditor({ type: 'trip' })}>
        new trip
      </button>
    </section>
  );
}

/** A new vehicle with a plate no other vehicle has. */
export function VehicleFormView({ onSave, onCancel }: RecordFormProps<Vehicle>) {
  const vehicle = sampleVehicle({ id: 'vehicle-new', plate: 'NS 999-ZZ' }) as unknown as Vehicle;
  return (
    <div>
      <button type="button" onClick={() => onSave(vehicle)}>
        save vehicle
      </button>
      <button type="button" onClick={onCancel}>
        cancel
      </button>
    </div>
  );
}

export function DriverFormView({ onCancel }: RecordFormProps<Driver>) {
  return (
    <button type="button" onClick={onCancel}>
      cancel
    </button>
  );
}

/** Saves the edited trip unchanged, or a new trip on the document's first vehicle and driver. */
export function TripFormView({ value, state, onSave }: TripFormProps) {
  const trip =
    value ??
    (sampleTrip({
      id: 'trip-new',
      vehicleId: state.vehicles[0]?.id,
      driverId: state.drivers[0]?.id,
      startAt: '2030-05-02T06:00:00Z',
      endAt: '2030-05-02T18:00:00Z',
    }) as unknown as Trip);
  return (
    <button type="button" onClick={() => onSave(trip)}>
      save trip
    </button>
  );
}

export function TripPreviewView({ tripId }: TripPreviewProps) {
  return <h1>preview of {tripId}</h1>;
}

export function MarketplaceView({ state }: MarketplaceProps) {
  return <h1>market page with {state.market.listings.length} listings</h1>;
}

export function AccountShellView({ initialTab }: AccountShellProps) {
  return <h1>account area {initialTab}</h1>;
}
