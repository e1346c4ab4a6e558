import { Pencil, Plus, UserRound } from 'lucide-react';
import { useCallback, useMemo } from 'react';
import { DRIVER_AVAILABILITY, type Driver } from '../../domain';
import { Collection } from '../../shell/ui/Collection';
import { EmptyState } from '../../shell/ui/EmptyState';
import type { WorkspacePageProps } from '../page-props';
import { PageHeading } from '../PageHeading';
import { driverEntries, initials } from './fleet';

// Icons made once: the rows render again when busy starts and ends.
const EDIT_ICON = <Pencil aria-hidden="true" size={16} />;
const ADD_ICON = <Plus aria-hidden="true" size={18} />;

/** The company's driver contacts, with the button to add one. */
export function DriversPage({ document, t, busy, openEditor }: WorkspacePageProps) {
  const entries = useMemo(() => driverEntries(document.drivers), [document.drivers]);
  const statuses = useMemo(
    () =>
      DRIVER_AVAILABILITY.map((availability) => ({ value: availability, label: t[availability] })),
    [t],
  );
  const renderPage = useCallback(
    (drivers: Driver[]) => (
      <ul className="driver-rows">
        {drivers.map((driver) => (
          <li key={driver.id} className="driver-row">
            <span className="avatar" aria-hidden="true">
              {initials(driver.name)}
            </span>
            <div>
              <strong>{driver.name}</strong>
              <small>{driver.phone === '' ? driver.email : driver.phone}</small>
              <small>{t.contactOnly}</small>
            </div>
            <span className="language-code">{driver.language.toUpperCase()}</span>
            <span className={driver.availability === 'available' ? 'tag highlighted' : 'tag'}>
              {t[driver.availability]}
            </span>
            <button
              type="button"
              className="icon-button"
              aria-label={`${t.edit} ${driver.name}`}
              title={t.edit}
              disabled={busy}
              onClick={() => openEditor({ type: 'driver', record: driver })}
            >
              {EDIT_ICON}
            </button>
          </li>
        ))}
      </ul>
    ),
    [t, busy, openEditor],
  );
  const addButton = (
    <button
      type="button"
      className="button primary"
      disabled={busy}
      onClick={() => openEditor({ type: 'driver' })}
    >
      {ADD_ICON}
      {t.addDriver}
    </button>
  );
  return (
    <section className="fleet-page">
      <PageHeading title={t.driversTitle} text={t.driversText} action={addButton} />
      {document.drivers.length === 0 ? (
        <EmptyState
          icon={<UserRound size={28} />}
          title={t.firstDriver}
          text={t.emptyDrivers}
          action={addButton}
        />
      ) : (
        <Collection
          entries={entries}
          t={t}
          searchLabel={t.searchDrivers}
          placeholder={t.searchDriversShort}
          statuses={statuses}
          renderPage={renderPage}
        />
      )}
    </section>
  );
}
