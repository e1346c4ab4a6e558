/**
 * The views the root view mounts, each loaded on demand. An area whose code is not in the tree
 * yet has a loader that never settles, so its suspense fallback stays on screen instead of a
 * made-up page; replacing the loader with the area's import is all it takes to show it.
 */
import { lazy, type ComponentType } from 'react';

type Loaded<P> = Promise<{ default: ComponentType<P> }>;

function notInTree<P>(): Loaded<P> {
  return new Promise(() => undefined);
}

export interface WelcomeProps {
  /** Opens the workspace instead of the landing page for the rest of the gate's life. */
  onOpen: () => void;
}

export const NotificationPopupView = lazy(() => import('../alerts/NotificationPopup'));
export const GlobalAlertsView = lazy(() => import('../alerts/GlobalAlerts'));

export const DesktopSettingsView = lazy(() => import('../desktop-settings/DesktopSettings'));
export const WelcomeView = lazy(() => notInTree<WelcomeProps>());
export const WorkspaceAppView = lazy(() => import('../../workspace/WorkspaceApp'));
export const ShowcaseDemoView = lazy(() => notInTree<object>());
export const ForwardingDemoView = lazy(() => import('../../demos/forwarding/ForwardingDemo'));
export const ServiceDemoView = lazy(() => import('../../demos/service/ServiceDemo'));
