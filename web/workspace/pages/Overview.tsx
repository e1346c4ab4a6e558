import { Check, Route } from 'lucide-react';
import { useMemo } from 'react';
import { getWorkspaceContext } from '../data/workspace-context';
import { EmptyState } from '../../shell/ui/EmptyState';
import { DemoStartSection } from '../DemoPanels';
import type { WorkspacePageProps } from '../page-props';
import { PageHeading } from '../PageHeading';
import { CompanyEditor } from './CompanyForms';
import { canPlanTrip, companyDraft, earliestTrips, setupSteps } from './fleet';
import { NewTripButton } from './NewTripButton';
import { TripRows } from './TripRows';

/** Trips in the overview's short list. */
export const SHORT_TRIP_LIST = 5;

/** `#/home`: the way to a first trip, the fleet's totals and the next trips. */
export function OverviewPage(props: WorkspacePageProps) {
  const { document, t, language, busy, openEditor, commitChange } = props;
  const context = getWorkspaceContext();
  const steps = setupSteps(document);
  const done = steps.filter((step) => step.done).length;
  const { company, vehicles, drivers, trips } = document;
  const shortList = useMemo(() => earliestTrips(trips, SHORT_TRIP_LIST), [trips]);
  const newTrip = <NewTripButton document={document} t={t} busy={busy} openEditor={openEditor} />;

  return (
    <section className="fleet-page overview">
      <DemoStartSection document={document} t={t} busy={busy} />
      {company ? (
        <PageHeading title={t.overviewTitle} text={t.overviewText} action={newTrip} />
      ) : (
        <PageHeading title={t.startTitle} text={t.startText} />
      )}
      {done < steps.length ? (
        <section className="panel setup-steps" aria-labelledby="setup-steps-title">
          <h2 id="setup-steps-title">{t.setup}</h2>
          <p>{`${done}/${steps.length} ${t.setupOf}`}</p>
          <ol>
            {steps.map((step, index) => (
              <li key={step.href} className={step.done ? 'done' : undefined}>
                <a href={step.href}>
                  <span className="step-mark">
                    {step.done ? <Check aria-label="✓" size={16} /> : index + 1}
                  </span>
                  {t[step.label]}
                </a>
              </li>
            ))}
          </ol>
        </section>
      ) : null}
      {company ? (
        <>
          <div className="totals">
            <a href="#/vehicles">
              <strong>{vehicles.filter((vehicle) => vehicle.status === 'available').length}</strong>{' '}
              {t.activeVehicles}
            </a>
            <a href="#/drivers">
              <strong>{drivers.length}</strong> {t.driverContacts}
            </a>
            <a href="#/trips">
              <strong>{trips.length}</strong> {t.tripDrafts}
            </a>
          </div>
          <section className="panel" aria-labelledby="overview-trips-title">
            <div className="panel-heading">
              <h2 id="overview-trips-title">{t.tripsTitle}</h2>
              <a href="#/trips">{t.open}</a>
            </div>
            {trips.length > 0 ? (
              <>
                <TripRows
                  trips={shortList}
                  vehicles={vehicles}
                  drivers={drivers}
                  t={t}
                  language={language}
                  busy={busy}
                  openEditor={openEditor}
                />
                <a href="#/trips">{`${t.allTrips} (${trips.length})`}</a>
              </>
            ) : (
              <EmptyState
                icon={<Route size={28} />}
                title={t.emptyTrips}
                text={t.emptyTripsText}
                action={
                  canPlanTrip(document) ? (
                    newTrip
                  ) : (
                    <a className="button" href={vehicles.length > 0 ? '#/drivers' : '#/vehicles'}>
                      {t.next}
                    </a>
                  )
                }
              />
            )}
          </section>
        </>
      ) : (
        <div className="company-layout">
          <section className="panel" aria-labelledby="overview-company-title">
            <h2 id="overview-company-title">
              {t.companyTitle} <span className="tag">{t.draft}</span>
            </h2>
            <CompanyEditor
              draft={companyDraft(document, context)}
              revision={document.revision}
              t={t}
              busy={busy}
              commitChange={commitChange}
            />
          </section>
          <aside className="panel">
            <h3>{t.stepVehicle}</h3>
            <p>{t.emptyVehicles}</p>
            <h3>{t.stepDriver}</h3>
            <p>{t.emptyDrivers}</p>
            <p className="footnote">{t.draftNotice}</p>
          </aside>
        </div>
      )}
    </section>
  );
}
