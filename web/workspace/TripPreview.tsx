/**
 * The driver's view of one trip draft (`#/preview/<trip id>`): the route stop by stop with its
 * contacts, navigation and call links, the driver and vehicle, the cargo and how much of the
 * vehicle each leg uses. Read-only: editing goes back to the editor dialog, deleting removes the
 * draft through the frame's commit.
 */
import {
  ArrowLeft,
  FileText,
  MapPin,
  Navigation,
  Pencil,
  Phone,
  Trash2,
  TriangleAlert,
} from 'lucide-react';
import { Fragment, type ReactNode } from 'react';
import {
  formatDateTime,
  legCapacity,
  overlappingTrips,
  round4,
  SPACE_MEASURES,
  type SpaceMeasure,
  type Trip,
  type TripLeg,
  type TripStop,
  type Vehicle,
  type WorkspaceDocument,
} from '../domain';
import type { UiLanguage } from '../i18n/language';
import { SPACE_TEXTS } from '../i18n/space-texts';
import { EmptyState } from '../shell/ui';
import { callUrl, directionsUrl } from '../shell/ui/maps';
import { PageHeading } from './PageHeading';
import type { WorkspaceTexts } from '../i18n/workspace-texts';
import './trip-preview.css';

export interface TripPreviewProps {
  state: WorkspaceDocument;
  tripId: string;
  language: UiLanguage;
  t: WorkspaceTexts;
  /** Opens the editor for the trip (the frame refuses drafts its forms cannot edit). */
  onEdit: (trip: Trip) => void;
  /** Removes the draft; resolves true once it is saved. */
  onDelete: (tripId: string) => Promise<boolean>;
  /** An operation runs: the action buttons wait. */
  busy?: boolean;
}

const UNKNOWN = '—';

const FREE_FIELD: Record<SpaceMeasure, 'freeFloorM2' | 'freeLoadingMetres' | 'freeVolumeM3'> = {
  floorM2: 'freeFloorM2',
  loadingMetres: 'freeLoadingMetres',
  volumeM3: 'freeVolumeM3',
};

/** The name a driver knows a stop by: its site, else its address. */
export function stopName(stop: TripStop): string {
  return stop.site.trim() !== '' ? stop.site : stop.address;
}

function measure(value: number | null | undefined): string {
  return typeof value === 'number' && Number.isFinite(value) ? String(round4(value)) : UNKNOWN;
}

/** Line breaks of a note written by hand, kept as text. */
function lines(text: string): ReactNode {
  return text.split(/\r\n|\r|\n/).map((line, index) => (
    <Fragment key={index}>
      {index > 0 ? <br /> : null}
      {line}
    </Fragment>
  ));
}

function dateTime(instant: string, language: UiLanguage, timeZone: string): string {
  try {
    return formatDateTime(instant, language, timeZone);
  } catch {
    return instant;
  }
}

function showTrips(): void {
  window.location.hash = '/trips';
}

/** The legs of a stored trip; none when its vehicle is gone or the draft no longer fits it. */
function legsOf(trip: Trip, vehicle: Vehicle | undefined): TripLeg[] {
  if (!vehicle) return [];
  try {
    return legCapacity(trip.stops, trip.loads, vehicle);
  } catch {
    return [];
  }
}

export function TripPreview({
  state,
  tripId,
  language,
  t,
  onEdit,
  onDelete,
  busy = false,
}: TripPreviewProps) {
  const trip = state.trips.find((candidate) => candidate.id === tripId);
  if (!trip) {
    return (
      <EmptyState
        icon={<FileText size={28} />}
        title={t.routeMissing}
        text={t.previewNote}
        action={
          <a className="button secondary" href="#/trips">
            {t.back}
          </a>
        }
      />
    );
  }

  const vehicle = state.vehicles.find((candidate) => candidate.id === trip.vehicleId);
  const driver = state.drivers.find((candidate) => candidate.id === trip.driverId);
  const legs = legsOf(trip, vehicle);
  const peakKg = legs.reduce((peak, leg) => Math.max(peak, leg.kg), 0);
  const overlaps = overlappingTrips(trip, state.trips).length > 0;
  const first = trip.stops[0];
  const last = trip.stops[trip.stops.length - 1];
  const space = SPACE_TEXTS[language];

  const remove = async () => {
    if (!window.confirm(t.confirmDelete)) return;
    if (await onDelete(trip.id)) showTrips();
  };

  return (
    <div className="trip-preview">
      <a className="back-link" href="#/trips">
        <ArrowLeft size={16} aria-hidden="true" /> {t.back}
      </a>
      <PageHeading
        title={t.driverPreview}
        text={t.previewNote}
        action={
          <button type="button" className="button" disabled={busy} onClick={() => onEdit(trip)}>
            <Pencil size={16} aria-hidden="true" /> {t.editTrip}
          </button>
        }
      />
      {overlaps ? (
        <p className="preview-warning">
          <TriangleAlert size={18} aria-hidden="true" /> {t.conflict}
        </p>
      ) : null}

      <div className="preview-layout">
        <section className="route-sheet" aria-label={t.driverPreview}>
          <header className="route-head">
            <span className="tag">{t.draft}</span>
            <h2>
              {first ? stopName(first) : UNKNOWN} → {last ? stopName(last) : UNKNOWN}
            </h2>
            <p>
              {dateTime(trip.startAt, language, trip.timeZone)} —{' '}
              {dateTime(trip.endAt, language, trip.timeZone)}
            </p>
            <p className="route-zone">{trip.timeZone}</p>
          </header>
          <ol className="route-stops">
            {trip.stops.map((stop, index) => (
              <li key={stop.id} className="route-stop">
                <div className="route-stop-head">
                  <span className="route-stop-number">{index + 1}</span>
                  <strong>{stop.kind === 'pickup' ? t.pickup : t.delivery}</strong>
                  <span className="route-stop-planned">{t.planned}</span>
                </div>
                <h3>{stopName(stop)}</h3>
                <p className="route-stop-address">
                  <MapPin size={16} aria-hidden="true" /> {stop.address}
                </p>
                <dl className="route-stop-details">
                  <dt>{t.contactName}</dt>
                  <dd>
                    {stop.contactName !== '' ? stop.contactName : t.noContact}
                    {stop.contactPhone !== '' ? ` · ${stop.contactPhone}` : null}
                  </dd>
                  <dt>{t.reference}</dt>
                  <dd>{stop.reference !== '' ? stop.reference : UNKNOWN}</dd>
                </dl>
                {stop.notes !== '' ? <p className="route-stop-notes">{lines(stop.notes)}</p> : null}
                <div className="route-stop-actions">
                  <a
                    className="button"
                    href={directionsUrl(stop.address)}
                    target="_blank"
                    rel="noopener noreferrer"
                  >
                    <Navigation size={16} aria-hidden="true" /> {t.navigate}
                  </a>
                  {stop.contactPhone !== '' ? (
                    <a className="button secondary" href={callUrl(stop.contactPhone)}>
                      <Phone size={16} aria-hidden="true" /> {t.call}
                    </a>
                  ) : null}
                </div>
              </li>
            ))}
          </ol>
          <p className="route-safety">{t.safety}</p>
        </section>

        <aside className="preview-side">
          <section className="preview-card">
            <h2>{t.selectDriver}</h2>
            {driver ? (
              <div className="preview-driver">
                <span className="avatar" aria-hidden="true">
                  {Array.from(driver.name)[0] ?? ''}
                </span>
                <div>
                  <strong>{driver.name}</strong>
                  <p>{driver.phone !== '' ? driver.phone : driver.email}</p>
                </div>
              </div>
            ) : (
              <p>{UNKNOWN}</p>
            )}
            <p className="preview-vehicle">
              {vehicle ? `${vehicle.label} · ${vehicle.plate}` : UNKNOWN}
            </p>
          </section>

          <section className="preview-card">
            <h2>{t.load}</h2>
            <ul className="preview-loads">
              {trip.loads.map((load) => (
                <li key={load.id}>
                  {load.description} {load.kg} kg
                  {load.pallets ? ` · ${t.pallets}: ${load.pallets}` : null}
                </li>
              ))}
            </ul>
          </section>

          {vehicle ? (
            <section className="preview-card" aria-label={t.plannedCapacity}>
              <h2>{t.plannedCapacity}</h2>
              <p className="preview-peak">
                <strong>{Math.round((peakKg / vehicle.payloadKg) * 100)}%</strong>{' '}
                <small>
                  {measure(peakKg)} / {measure(vehicle.payloadKg)} kg
                </small>
              </p>
              <progress max={vehicle.payloadKg} value={peakKg} />
              {legs.map((leg, index) => (
                <div className="preview-leg" key={`${leg.from.id}-${leg.to.id}`}>
                  {legs.length > 1 ? (
                    <h3>
                      {index + 1}. {stopName(leg.from)} → {stopName(leg.to)}
                    </h3>
                  ) : null}
                  {SPACE_MEASURES.map((key) => {
                    const used = leg[key];
                    const capacity = vehicle[key];
                    const known = typeof capacity === 'number' && used !== null;
                    return (
                      <div className="preview-measure" key={key} data-measure={key}>
                        <p>
                          {space[key]}: {space.used} <strong>{measure(used)}</strong> /{' '}
                          {measure(capacity)} · {space.free}{' '}
                          <strong>{measure(leg[FREE_FIELD[key]])}</strong>
                        </p>
                        {known ? <progress max={capacity} value={used} /> : null}
                      </div>
                    );
                  })}
                  <p className="preview-remaining">
                    {t.remaining}: {measure(leg.freeKg)} kg
                    {leg.freePallets !== null ? ` · ${t.palletSpaces}: ${leg.freePallets}` : null}
                  </p>
                </div>
              ))}
            </section>
          ) : null}

          {trip.notes !== '' ? (
            <section className="preview-card">
              <h2>{t.notes}</h2>
              <p className="preview-notes">{lines(trip.notes)}</p>
            </section>
          ) : null}

          <button
            type="button"
            className="button danger"
            disabled={busy}
            onClick={() => void remove()}
          >
            <Trash2 size={16} aria-hidden="true" /> {t.delete} ·{' '}
            {t.draft.toLocaleLowerCase(language)}
          </button>
        </aside>
      </div>
    </div>
  );
}
