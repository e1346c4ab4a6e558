/**
 * The form that turns an accepted road booking into a job for a driver. It starts from the draft
 * of the booking, can take a trip or a vehicle of the organisation's local fleet as a template,
 * and hands the chosen driver with the finished payload to the jobs area, which sends it as its
 * durable request. The payload's time zone is the browser's at the moment of sending.
 */
import { useEffect, useMemo, useState, type FormEvent } from 'react';
import type { WorkspaceDocument } from '../domain';
import { jobTexts } from '../i18n/job-texts';
import type { UiLanguage } from '../i18n/language';
import { Field } from '../shell/ui/Field';
import {
  browserTimeZone,
  draftFromTrip,
  draftJobFromBooking,
  offeredTrips,
  offeredVehicles,
  templateSource,
  tripLabel,
} from './draft';
import {
  SEARCH_MAX,
  type DispatchBooking,
  type DispatchPayload,
  type DispatchStop,
  type DriverOption,
} from './job-data';

export interface DispatchFormProps {
  booking: DispatchBooking;
  drivers: readonly DriverOption[];
  language: UiLanguage;
  disabled: boolean;
  userId: string;
  driverQuery: string;
  onDriverQuery: (text: string) => void;
  onSave: (driverId: string, payload: DispatchPayload) => void;
  /** The local fleet workspace (the page's own store unless a test gives another). */
  readWorkspace?: () => Promise<WorkspaceDocument>;
}

async function pageWorkspace(): Promise<WorkspaceDocument> {
  return (await import('../workspace/data/workspace-client')).readWorkspace();
}

/** The value of a local date-time field showing `instant` in the browser's zone. */
export function localInputValue(instant: string): string {
  const time = Date.parse(instant);
  if (Number.isNaN(time)) return '';
  const date = new Date(time);
  const pad = (value: number) => String(value).padStart(2, '0');
  return `${date.getFullYear()}-${pad(date.getMonth() + 1)}-${pad(date.getDate())}T${pad(
    date.getHours(),
  )}:${pad(date.getMinutes())}`;
}

/** The ISO instant of a local date-time field's value, or null when it holds none. */
export function instantOfLocal(value: string): string | null {
  if (value === '') return null;
  const time = new Date(value).getTime();
  return Number.isNaN(time) ? null : new Date(time).toISOString();
}

export function DispatchForm(props: DispatchFormProps) {
  const { booking, drivers, language, disabled, userId } = props;
  const t = jobTexts[language];
  const [draft, setDraft] = useState<DispatchPayload>(() => draftJobFromBooking(booking, language));
  const [driver, setDriver] = useState(userId);
  const [workspace, setWorkspace] = useState<WorkspaceDocument | null>(null);
  const [templateQuery, setTemplateQuery] = useState('');
  const [tripId, setTripId] = useState('');
  const [vehicleId, setVehicleId] = useState('');
  const zone = useMemo(() => browserTimeZone(), []);

  const read = props.readWorkspace ?? pageWorkspace;
  useEffect(() => {
    let gone = false;
    read().then(
      (document) => {
        if (!gone) setWorkspace(templateSource(document));
      },
      () => undefined,
    );
    return () => {
      gone = true;
    };
    // Read once for the booking the form was mounted for.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const trips = offeredTrips(workspace, templateQuery);
  const vehicles = offeredVehicles(workspace, templateQuery);
  const hasTemplates =
    workspace !== null && (workspace.trips.length > 0 || workspace.vehicles.length > 0);

  const chooseTrip = (id: string) => {
    setTripId(id);
    const trip = workspace?.trips.find((item) => item.id === id);
    if (!trip || !workspace) return;
    const chosen = draftFromTrip(trip, workspace, drivers, draft.timeZone);
    setDraft(chosen.draft);
    if (chosen.driverId !== null) setDriver(chosen.driverId);
  };

  const chooseVehicle = (id: string) => {
    setVehicleId(id);
    const vehicle = workspace?.vehicles.find((item) => item.id === id);
    if (vehicle)
      setDraft((current) => ({
        ...current,
        vehicle: { label: vehicle.label, plate: vehicle.plate },
      }));
  };

  const setStop = (index: number, change: Partial<DispatchStop>) =>
    setDraft((current) => ({
      ...current,
      stops: current.stops.map((stop, at) => (at === index ? { ...stop, ...change } : stop)),
    }));

  const submit = (event: FormEvent) => {
    event.preventDefault();
    if (disabled || driver === '') return;
    props.onSave(driver, { ...draft, timeZone: browserTimeZone() });
  };

  const own = drivers.find((item) => item.user_id === userId);
  const others = drivers.filter((item) => item.user_id !== userId);

  return (
    <form className="dispatch-form" onSubmit={submit}>
      <fieldset disabled={disabled}>
        <Field label={t.driver}>
          <select required value={driver} onChange={(event) => setDriver(event.target.value)}>
            <option value="">{t.choose}</option>
            {/* The member drives themselves whether or not the driver search finds them. */}
            <option value={userId}>{own ? `${t.self} (${own.email})` : t.self}</option>
            {others.map((item) => (
              <option key={item.user_id} value={item.user_id}>
                {item.email}
              </option>
            ))}
          </select>
        </Field>
        <Field label={t.driver} help={t.noDrivers}>
          <input
            type="search"
            maxLength={SEARCH_MAX}
            value={props.driverQuery}
            onChange={(event) => props.onDriverQuery(event.target.value)}
          />
        </Field>
        {hasTemplates && (
          <>
            <Field label={t.template}>
              <select value={tripId} onChange={(event) => chooseTrip(event.target.value)}>
                <option value="">{t.manual}</option>
                {trips.map((trip) => (
                  <option key={trip.id} value={trip.id}>
                    {tripLabel(trip)}
                  </option>
                ))}
              </select>
            </Field>
            <Field label={t.search}>
              <input
                type="search"
                maxLength={SEARCH_MAX}
                value={templateQuery}
                onChange={(event) => setTemplateQuery(event.target.value)}
              />
            </Field>
            <Field label={t.localVehicle}>
              <select value={vehicleId} onChange={(event) => chooseVehicle(event.target.value)}>
                <option value="">{t.manual}</option>
                {vehicles.map((vehicle) => (
                  <option key={vehicle.id} value={vehicle.id}>
                    {vehicle.label} ({vehicle.plate})
                  </option>
                ))}
              </select>
            </Field>
          </>
        )}
        <Field label={t.label}>
          <input
            required
            maxLength={120}
            value={draft.vehicle.label}
            onChange={(event) =>
              setDraft({ ...draft, vehicle: { ...draft.vehicle, label: event.target.value } })
            }
          />
        </Field>
        <Field label={t.plate}>
          <input
            required
            maxLength={40}
            value={draft.vehicle.plate}
            onChange={(event) =>
              setDraft({ ...draft, vehicle: { ...draft.vehicle, plate: event.target.value } })
            }
          />
        </Field>
        <Field label={t.cargo} wide>
          <textarea
            required
            maxLength={3000}
            value={draft.cargo}
            onChange={(event) => setDraft({ ...draft, cargo: event.target.value })}
          />
        </Field>
        <Field label={t.start} help={zone}>
          <input
            type="datetime-local"
            required
            value={localInputValue(draft.startAt)}
            onChange={(event) => {
              const instant = instantOfLocal(event.target.value);
              if (instant) setDraft({ ...draft, startAt: instant });
            }}
          />
        </Field>
        <Field label={t.end} help={zone}>
          <input
            type="datetime-local"
            required
            value={localInputValue(draft.endAt)}
            onChange={(event) => {
              const instant = instantOfLocal(event.target.value);
              if (instant) setDraft({ ...draft, endAt: instant });
            }}
          />
        </Field>
        {draft.stops.map((stop, index) => (
          <fieldset key={index} className="dispatch-stop">
            <legend>
              {index + 1}. {stop.kind === 'pickup' ? t.pickup : t.delivery}
            </legend>
            <Field label={t.address} wide>
              <textarea
                required
                maxLength={1000}
                value={stop.address}
                onChange={(event) => setStop(index, { address: event.target.value })}
              />
            </Field>
            <Field label={t.site}>
              <input
                maxLength={200}
                value={stop.site}
                onChange={(event) => setStop(index, { site: event.target.value })}
              />
            </Field>
            <Field label={t.contact}>
              <input
                maxLength={200}
                value={stop.contactName}
                onChange={(event) => setStop(index, { contactName: event.target.value })}
              />
            </Field>
            <Field label={t.phone}>
              <input
                type="tel"
                maxLength={40}
                value={stop.contactPhone}
                onChange={(event) => setStop(index, { contactPhone: event.target.value })}
              />
            </Field>
            <Field label={t.reference}>
              <input
                maxLength={200}
                value={stop.reference}
                onChange={(event) => setStop(index, { reference: event.target.value })}
              />
            </Field>
            <Field label={t.stopNotes} wide>
              <textarea
                maxLength={2000}
                value={stop.notes}
                onChange={(event) => setStop(index, { notes: event.target.value })}
              />
            </Field>
          </fieldset>
        ))}
        <Field label={t.notes} wide>
          <textarea
            maxLength={3000}
            value={draft.notes}
            onChange={(event) => setDraft({ ...draft, notes: event.target.value })}
          />
        </Field>
        <p className="hint">{t.localRouteHint}</p>
        <button type="submit">{t.create}</button>
      </fieldset>
    </form>
  );
}

export default DispatchForm;
