import { Suspense, useState, useSyncExternalStore } from 'react';
import { isAlertWindow, isNativeDesktop } from '../desktop/platform';
import { demoRoute, shouldShowLanding, type DemoRoute } from './routes';
import {
  ForwardingDemoView,
  GlobalAlertsView,
  NotificationPopupView,
  ServiceDemoView,
  ShowcaseDemoView,
  WelcomeView,
  WorkspaceAppView,
} from './views';

function subscribeHash(onChange: () => void): () => void {
  window.addEventListener('hashchange', onChange);
  return () => window.removeEventListener('hashchange', onChange);
}

function useHash(): string {
  return useSyncExternalStore(subscribeHash, () => window.location.hash);
}

const DEMOS: Record<DemoRoute, typeof ShowcaseDemoView> = {
  '#/showcase': ShowcaseDemoView,
  '#/forwarding-demo': ForwardingDemoView,
  '#/service-demo': ServiceDemoView,
};

const bootStatus = <p className="boot-status">Lornavi…</p>;

/** The landing page or the workspace, decided once each time the gate mounts. */
export function LandingGate() {
  const [landing, setLanding] = useState(() =>
    shouldShowLanding({
      search: window.location.search,
      hash: window.location.hash,
      desktop: isNativeDesktop(),
      localStorage: () => window.localStorage,
      sessionStorage: () => window.sessionStorage,
    }),
  );
  if (landing) {
    return (
      <Suspense fallback={bootStatus}>
        <WelcomeView onOpen={() => setLanding(false)} />
      </Suspense>
    );
  }
  return (
    <Suspense fallback={bootStatus}>
      <GlobalAlertsView />
      <WorkspaceAppView />
    </Suspense>
  );
}

/** Top-level view switch: the alert pop-up, a demo beside the alert driver, or the gate. */
export function RootView() {
  const hash = useHash();
  if (isAlertWindow()) {
    return (
      <Suspense fallback={null}>
        <NotificationPopupView />
      </Suspense>
    );
  }
  const demo = demoRoute(hash);
  if (demo) {
    const Demo = DEMOS[demo];
    return (
      <>
        <Suspense fallback={null}>
          <GlobalAlertsView />
        </Suspense>
        <Suspense fallback={<p className="boot-status">Lornavi · Demo…</p>}>
          <Demo />
        </Suspense>
      </>
    );
  }
  return <LandingGate />;
}
