import { memo, useEffect, useMemo, useState } from 'react';
import { formatDateTime, type Driver, type Trip, type Vehicle } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import type { OpenEditor } from '../page-props';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';
import { stopName } from './fleet';
import { afterTwoFrames } from '../../shell/ui/next-step';

/** Rows rendered at first, and added every two animation frames until all are shown. */
export const TRIP_ROWS_STEP = 8;

export interface TripRowsProps {
  trips: readonly Trip[];
  vehicles: readonly Vehicle[];
  drivers: readonly Driver[];
  t: WorkspaceTexts;
  language: UiLanguage;
  busy: boolean;
  openEditor: OpenEditor;
}

function startText(trip: Trip, language: UiLanguage): string {
  try {
    return formatDateTime(trip.startAt, language, trip.timeZone);
  } catch {
    return trip.startAt;
  }
}

interface TripRowProps {
  trip: Trip;
  vehicle: Vehicle | undefined;
  driver: Driver | undefined;
  t: WorkspaceTexts;
  language: UiLanguage;
  busy: boolean;
  openEditor: OpenEditor;
}

const TripRow = memo(function TripRow({
  trip,
  vehicle,
  driver,
  t,
  language,
  busy,
  openEditor,
}: TripRowProps) {
  const first = stopName(trip.stops[0]);
  const last = stopName(trip.stops[trip.stops.length - 1]);
  const href = `#/preview/${encodeURIComponent(trip.id)}`;
  return (
    <li className="trip-row">
      <div className="trip-row-time">
        <strong>{startText(trip, language)}</strong>
        <small>{trip.timeZone}</small>
        <span className="tag">{t.draft}</span>
      </div>
      <a className="trip-row-route" href={href}>
        <strong>
          {first} → {last}
        </strong>
        <small>{trip.loads.map((load) => load.description).join(', ')}</small>
      </a>
      <div className="trip-row-crew">
        <span>{vehicle?.plate ?? ''}</span>
        <small>{driver?.name ?? ''}</small>
      </div>
      <div className="trip-row-actions">
        <a className="button" href={href} aria-label={`${t.viewTrip} ${first}`}>
          {t.view}
        </a>
        <button
          type="button"
          className="button"
          aria-label={`${t.editTrip} ${first}`}
          disabled={busy}
          onClick={() => openEditor({ type: 'trip', record: trip })}
        >
          {t.edit}
        </button>
      </div>
    </li>
  );
});

/**
 * Trip rows, rendered a few at a time so that a long list paints its first rows at once: the
 * first eight, then eight more every two animation frames; the list is marked busy until all
 * rows are there. A new list of trips starts again with eight.
 */
export function TripRows({
  trips,
  vehicles,
  drivers,
  t,
  language,
  busy,
  openEditor,
}: TripRowsProps) {
  const [progress, setProgress] = useState({ trips, count: TRIP_ROWS_STEP });
  let count = progress.count;
  if (progress.trips !== trips) {
    count = TRIP_ROWS_STEP;
    setProgress({ trips, count });
  }
  const complete = count >= trips.length;

  useEffect(() => {
    if (progress.trips !== trips || progress.count >= trips.length) return undefined;
    return afterTwoFrames(() =>
      setProgress((current) =>
        current.trips === trips ? { trips, count: current.count + TRIP_ROWS_STEP } : current,
      ),
    );
  }, [progress, trips]);

  const vehicleById = useMemo(
    () => new Map(vehicles.map((vehicle) => [vehicle.id, vehicle])),
    [vehicles],
  );
  const driverById = useMemo(
    () => new Map(drivers.map((driver) => [driver.id, driver])),
    [drivers],
  );

  return (
    <div className="trip-rows">
      <div className="trip-rows-header" aria-hidden="true">
        <span>{t.departure}</span>
        <span>{t.routeAndCargo}</span>
        <span>{t.vehicleAndDriver}</span>
      </div>
      <ul aria-busy={!complete} data-drawing="">
        {trips.slice(0, count).map((trip) => (
          <TripRow
            key={trip.id}
            trip={trip}
            vehicle={vehicleById.get(trip.vehicleId)}
            driver={driverById.get(trip.driverId)}
            t={t}
            language={language}
            busy={busy}
            openEditor={openEditor}
          />
        ))}
      </ul>
    </div>
  );
}
