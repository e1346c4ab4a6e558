/**
 * The fleet pages as the workspace application mounts them: the overview with the frame's demo
 * start section and the company page with its backup panel, both of which run the frame's own
 * operations; the other pages as they are. Loaded on demand through `views.ts`.
 */
import { BackupPanel } from './BackupPanel';
import { DemoStartSection } from './DemoPanels';
import type { WorkspacePageProps } from './page-props';
import { CompanyPage, OverviewPage } from './pages';

export { DriversPage, TripsPage, VehiclesPage } from './pages';

export function HomePage(props: WorkspacePageProps) {
  const { document, t, busy } = props;
  return (
    <OverviewPage
      {...props}
      demoStart={<DemoStartSection document={document} t={t} busy={busy} />}
    />
  );
}

export function CompanyProfilePage(props: WorkspacePageProps) {
  const { document, t, language, busy } = props;
  return (
    <CompanyPage
      {...props}
      backupPanel={<BackupPanel document={document} t={t} language={language} busy={busy} />}
    />
  );
}
