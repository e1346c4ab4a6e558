import { Route, TriangleAlert } from 'lucide-react';
import { useCallback, useMemo } from 'react';
import type { Trip } from '../../domain';
import { Collection } from '../../shell/ui/Collection';
import { EmptyState } from '../../shell/ui/EmptyState';
import type { WorkspacePageProps } from '../page-props';
import { PageHeading } from '../PageHeading';
import { canPlanTrip, tripEntries } from './fleet';
import { NewTripButton } from './NewTripButton';
import { TripRows } from './TripRows';

/** The trip drafts, sortable by start, with the button for a new one. */
export function TripsPage({ document, t, language, busy, openEditor }: WorkspacePageProps) {
  const entries = useMemo(() => tripEntries(document), [document]);
  const { vehicles, drivers } = document;
  const renderPage = useCallback(
    (trips: Trip[]) => (
      <TripRows
        trips={trips}
        vehicles={vehicles}
        drivers={drivers}
        t={t}
        language={language}
        busy={busy}
        openEditor={openEditor}
      />
    ),
    [vehicles, drivers, t, language, busy, openEditor],
  );
  const newTrip = <NewTripButton document={document} t={t} busy={busy} openEditor={openEditor} />;
  return (
    <section className="fleet-page">
      <PageHeading title={t.tripsTitle} text={t.tripsText} action={newTrip} />
      {canPlanTrip(document) ? null : (
        <p className="notice">
          <TriangleAlert aria-hidden="true" size={18} />
          {t.tripPrerequisite}
        </p>
      )}
      {document.trips.length === 0 ? (
        <EmptyState icon={<Route size={28} />} title={t.emptyTrips} text={t.emptyTripsText} />
      ) : (
        <Collection
          entries={entries}
          t={t}
          searchLabel={t.searchTrips}
          placeholder={t.searchTripsShort}
          sortable
          renderPage={renderPage}
        />
      )}
    </section>
  );
}
