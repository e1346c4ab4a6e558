/**
 * The fleet workspace application: every address of the page but the alert pop-up, the demos and
 * the landing page. It keeps the one copy of the workspace the pages show, lays out the frame
 * around them (side navigation, top bar, mode banner, messages, editor dialog, toast) and makes
 * every change through the workspace store.
 */
import {
  ArrowLeft,
  Building2,
  ChevronRight,
  CircleCheck,
  Info,
  LayoutDashboard,
  Route,
  Store,
  Truck,
  Users,
} from 'lucide-react';
import { memo, Suspense, useCallback, useMemo, useRef, type ReactNode } from 'react';
import type { Driver, Trip, Vehicle, WorkspaceDocument } from '../domain';
import type { WorkspacePage } from '../shell/app/routes';
import { EmptyState, Modal } from '../shell/ui';
import type { WorkspaceMode } from './data';
import { CloudTools } from './CloudTools';
import { DemoBanner } from './DemoPanels';
import { WorkspaceFrameContext, type WorkspaceFrameActions } from './frame-context';
import { LanguageButtons } from './LanguageButtons';
import { CloudModeScreen, ModeBanner, WelcomeScreen } from './ModeScreens';
import type { WorkspacePageProps } from './page-props';
import { useWorkspaceClient } from './services';
import type { UiLanguage } from '../i18n/language';
import type { WorkspaceTexts } from '../i18n/workspace-texts';
import { isDemoDocument, useWorkspaceApp, type WorkspaceApp as AppState } from './useWorkspaceApp';
import {
  AccountShellView,
  CompanyPageView,
  DriverFormView,
  DriversPageView,
  HomePageView,
  MarketplaceView,
  TripFormView,
  TripPreviewView,
  TripsPageView,
  VehicleFormView,
  VehiclesPageView,
} from './views';
import './workspace.css';

/** The side navigation, in order; each label is the text of the page's key. */
export const NAV_ITEMS = ['home', 'market', 'vehicles', 'drivers', 'trips', 'company'] as const;
export type NavItem = (typeof NAV_ITEMS)[number];

const NAV_ICONS: Record<NavItem, ReactNode> = {
  home: <LayoutDashboard aria-hidden="true" size={18} />,
  market: <Store aria-hidden="true" size={18} />,
  vehicles: <Truck aria-hidden="true" size={18} />,
  drivers: <Users aria-hidden="true" size={18} />,
  trips: <Route aria-hidden="true" size={18} />,
  company: <Building2 aria-hidden="true" size={18} />,
};

// Icons that never change are made once, so that a render of the frame (busy on, busy off, a new
// document) passes over them instead of rendering their drawings again.
const BREADCRUMB_ARROW = <ChevronRight aria-hidden="true" size={16} />;
const TOAST_ICON = <CircleCheck aria-hidden="true" size={18} />;

/** Where a navigation item leads; a cloud workspace's exchange is the published one. */
export function navTarget(item: NavItem, mode: WorkspaceMode): string {
  if (item === 'market' && mode === 'cloud') return '#/account/exchange';
  return `#/${item}`;
}

function isCurrent(item: NavItem, page: WorkspacePage): boolean {
  return item === page || (item === 'trips' && page === 'preview');
}

/** Pages that show without a company: the rest ask for the company details first. */
const PAGES_WITHOUT_COMPANY: ReadonlySet<WorkspacePage> = new Set(['home', 'company']);

function Loading({ t }: { t: WorkspaceTexts }) {
  return (
    <div className="workspace-loading" aria-busy="true">
      {t.loading}
    </div>
  );
}

function Editor({ app }: { app: AppState }) {
  const { editor, document, t, busy, error, closeEditor, commitChange } = app;
  if (!editor || !document) return null;
  const save = (value: Vehicle | Driver | Trip) => {
    void commitChange({ type: editor.type, value });
  };
  let title: string;
  let form: ReactNode;
  if (editor.type === 'vehicle') {
    title = t.addVehicle;
    form = (
      <VehicleFormView
        value={editor.record}
        t={t}
        busy={busy}
        onSave={save}
        onCancel={closeEditor}
      />
    );
  } else if (editor.type === 'driver') {
    title = t.addDriver;
    form = (
      <DriverFormView
        value={editor.record}
        t={t}
        busy={busy}
        onSave={save}
        onCancel={closeEditor}
      />
    );
  } else {
    title = editor.record ? t.editTrip : t.addTrip;
    form = (
      <TripFormView
        value={editor.record}
        state={document}
        t={t}
        busy={busy}
        onSave={save}
        onCancel={closeEditor}
      />
    );
  }
  return (
    <Modal title={title} closeLabel={t.close} busy={busy} onClose={closeEditor}>
      {error ? (
        <p className="workspace-error" role="alert">
          {t[error]}
        </p>
      ) : null}
      <Suspense fallback={<Loading t={t} />}>{form}</Suspense>
    </Modal>
  );
}

interface PageProps extends WorkspacePageProps {
  route: AppState['route'];
  /** The error the exchange shows itself; null on every other page. */
  marketError: AppState['error'];
  clearError: () => void;
}

/**
 * The current page. It reads only the document, the route, the language, busy and the stable
 * operations, so a render of the frame that leaves them alone (the toast, the dialog closing)
 * passes over it.
 */
const Page = memo(function Page({
  document,
  route,
  t,
  language,
  busy,
  openEditor,
  commitChange,
  marketError,
  clearError,
}: PageProps) {
  const props: WorkspacePageProps = { document, t, language, busy, openEditor, commitChange };
  const onDelete = useCallback(
    async (tripId: string) => {
      const removed = await commitChange({ type: 'remove', entity: 'trips', id: tripId });
      if (removed) window.location.hash = '/trips';
      return removed;
    },
    [commitChange],
  );
  if (!document.company && !PAGES_WITHOUT_COMPANY.has(route.page)) {
    return (
      <EmptyState
        icon={<Building2 size={28} />}
        title={t.companyRequired}
        text={t.companyText}
        action={
          <a className="button primary" href="#/company">
            {t.companyTitle}
          </a>
        }
      />
    );
  }
  switch (route.page) {
    case 'company':
      return <CompanyPageView {...props} />;
    case 'vehicles':
      return <VehiclesPageView {...props} />;
    case 'drivers':
      return <DriversPageView {...props} />;
    case 'trips':
      return <TripsPageView {...props} />;
    case 'preview':
      return (
        <TripPreviewView
          state={document}
          tripId={route.tripId}
          language={language}
          t={t}
          onEdit={(trip) => openEditor({ type: 'trip', record: trip })}
          onDelete={onDelete}
          busy={busy}
        />
      );
    case 'market':
      return (
        <MarketplaceView
          state={document}
          language={language}
          t={t}
          selectedId={route.tripId}
          busy={busy}
          error={marketError ? t[marketError] : ''}
          onCommit={commitChange}
          clearError={clearError}
        />
      );
    default:
      return <HomePageView {...props} />;
  }
});

function pageLabel(page: WorkspacePage, t: WorkspaceTexts): string {
  if (page === 'preview') return t.driverPreview;
  if (page === 'account') return t.account;
  return t[page];
}

interface SideNavigationProps {
  t: WorkspaceTexts;
  mode: WorkspaceMode;
  page: WorkspacePage;
  companyName: string | undefined;
  tripCount: number;
}

/**
 * The side column: brand, company, navigation and mode. It reads only these few values, so a
 * save that leaves them alone (busy on and off, a vehicle or driver changed) does not draw it.
 */
const SideNavigation = memo(function SideNavigation({
  t,
  mode,
  page,
  companyName,
  tripCount,
}: SideNavigationProps) {
  return (
    <aside className="workspace-side">
      <a className="workspace-brand" href="#/home">
        {t.brand}
        <small>{t.workingName}</small>
      </a>
      <p className="workspace-company">{companyName ?? t.companyTitle}</p>
      <nav aria-label={t.mainNavigation}>
        <ul>
          {NAV_ITEMS.map((item) => (
            <li key={item}>
              <a
                href={navTarget(item, mode)}
                aria-current={isCurrent(item, page) ? 'page' : undefined}
              >
                {NAV_ICONS[item]}
                <span>{t[item]}</span>
                {item === 'trips' && tripCount > 0 ? (
                  <span className="nav-count">{tripCount}</span>
                ) : null}
              </a>
            </li>
          ))}
        </ul>
      </nav>
      <div className="workspace-mode">
        <strong>{mode === 'cloud' ? t.cloudWorkspace : t.local}</strong>
        <p>{t.draftNotice}</p>
      </div>
    </aside>
  );
});

interface TopBarProps {
  t: WorkspaceTexts;
  page: WorkspacePage;
  companyName: string | undefined;
  language: UiLanguage;
  onLanguage: (language: UiLanguage) => void;
}

/** The bar above the page: where the user is, the account link and the language buttons. */
const TopBar = memo(function TopBar({ t, page, companyName, language, onLanguage }: TopBarProps) {
  return (
    <header className="workspace-top">
      <p className="breadcrumb">
        <span>{companyName ?? t.brand}</span>
        {BREADCRUMB_ARROW}
        <span>{pageLabel(page, t)}</span>
      </p>
      <a className="button" href="#/account">
        {t.account}
      </a>
      <LanguageButtons language={language} label={t.interfaceLanguage} onChange={onLanguage} />
    </header>
  );
});

function Frame({ app, document }: { app: AppState; document: WorkspaceDocument }) {
  const { t, context, route, busy, error, toast, editor, language, setLanguage } = app;
  const mainRef = useRef<HTMLElement>(null);
  const fileRef = useRef<HTMLInputElement>(null);
  const cloud = context.mode === 'cloud';
  const companyName = document.company?.name;

  const frameActions = useMemo<WorkspaceFrameActions>(
    () => ({
      mode: context.mode,
      startDemo: app.startDemo,
      downloadBackup: app.downloadBackup,
      chooseBackupFile: () => fileRef.current?.click(),
    }),
    [context.mode, app.startDemo, app.downloadBackup],
  );

  const showError = error !== null && editor === null && route.page !== 'market';

  return (
    <WorkspaceFrameContext.Provider value={frameActions}>
      <div className="workspace">
        <a
          className="skip-link"
          href="#workspace-main"
          onClick={(event) => {
            // The hash is the route: move the focus without touching the address.
            event.preventDefault();
            mainRef.current?.focus();
          }}
        >
          {t.skipToContent}
        </a>
        <SideNavigation
          t={t}
          mode={context.mode}
          page={route.page}
          companyName={companyName}
          tripCount={document.trips.length}
        />
        <div className="workspace-body">
          <TopBar
            t={t}
            page={route.page}
            companyName={companyName}
            language={language}
            onLanguage={setLanguage}
          />
          <ModeBanner mode={context.mode} name={context.name} t={t} />
          <main id="workspace-main" className="workspace-main" ref={mainRef} tabIndex={-1}>
            {cloud ? (
              <CloudTools
                t={t}
                busy={busy}
                pending={app.pendingChange}
                offerTransfer={!document.company && context.role === 'owner'}
                onRefresh={() => void app.reload()}
                onRetry={app.retrySave}
                onDiscard={app.discardPendingChange}
                onTransfer={app.transferLocal}
              />
            ) : null}
            {isDemoDocument(document) ? (
              <DemoBanner t={t} busy={busy} onRefresh={app.refreshDemo} onEnd={app.endDemo} />
            ) : null}
            {app.externalChange ? (
              <div className="notice" role="status">
                <p>{t.externalChange}</p>
                <button
                  type="button"
                  className="button"
                  disabled={busy}
                  onClick={() => void app.reload()}
                >
                  {t.reload}
                </button>
              </div>
            ) : null}
            {showError ? (
              <p className="workspace-error" role="alert">
                {t[error]}
              </p>
            ) : null}
            <Suspense fallback={<Loading t={t} />}>
              <Page
                document={document}
                route={route}
                t={t}
                language={language}
                busy={busy}
                openEditor={app.openEditor}
                commitChange={app.commitChange}
                marketError={route.page === 'market' ? error : null}
                clearError={app.clearError}
              />
            </Suspense>
          </main>
        </div>
        <input
          ref={fileRef}
          type="file"
          hidden
          accept="application/json,.json"
          aria-label={t.import}
          onChange={(event) => void app.importBackup(event)}
        />
        {toast ? (
          <div className="workspace-toast" role="status">
            {TOAST_ICON}
            {t[toast]}
          </div>
        ) : null}
        <Editor app={app} />
      </div>
    </WorkspaceFrameContext.Provider>
  );
}

function AccountFrame({ app }: { app: AppState }) {
  const { t, language, setLanguage, route } = app;
  return (
    <div className="account-frame">
      <header className="workspace-top">
        <a className="workspace-brand" href="#/home">
          <ArrowLeft aria-hidden="true" size={18} />
          {t.brand}
        </a>
        <LanguageButtons language={language} label={t.interfaceLanguage} onChange={setLanguage} />
      </header>
      <Suspense fallback={<Loading t={t} />}>
        <AccountShellView key={route.tripId} language={language} initialTab={route.tripId} />
      </Suspense>
    </div>
  );
}

export function WorkspaceApp() {
  const app = useWorkspaceApp(useWorkspaceClient());
  const { route, loadFailed, document, context, t } = app;

  if (route.page === 'account') return <AccountFrame app={app} />;
  if (loadFailed) {
    return (
      <main className="mode-screen">
        <Info aria-hidden="true" size={32} />
        <h1>{context.mode === 'cloud' ? t.cloudFailure : t.localError}</h1>
        <button type="button" className="button primary" onClick={() => void app.reload()}>
          {t.retry}
        </button>
      </main>
    );
  }
  if (!document) return <Loading t={t} />;
  if (context.mode === 'setup' || context.mode === 'restricted') {
    return <CloudModeScreen mode={context.mode} t={t} />;
  }
  if (context.mode === 'guest' && !document.company) {
    return (
      <WelcomeScreen
        t={t}
        language={app.language}
        onLanguage={app.setLanguage}
        busy={app.busy}
        error={app.error}
        onStartDemo={app.startDemo}
      />
    );
  }
  return <Frame app={app} document={document} />;
}

/**
 * The view the page's root mounts. The root draws again on every change of the address (it picks
 * the view by the hash), before the application has seen that change itself; without props of
 * its own the application then has nothing to draw, instead of drawing the page being left once
 * more just before the page being opened.
 */
export default memo(WorkspaceApp);
