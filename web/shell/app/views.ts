/** The views the root view mounts, each loaded on demand. */
import { lazy } from 'react';

export interface WelcomeProps {
  /** Opens the workspace instead of the landing page for the rest of the gate's life. */
  onOpen: () => void;
}

export const NotificationPopupView = lazy(() => import('../alerts/NotificationPopup'));
export const GlobalAlertsView = lazy(() => import('../alerts/GlobalAlerts'));

export const DesktopSettingsView = lazy(() => import('../desktop-settings/DesktopSettings'));
export const WelcomeView = lazy(() => import('../../demos/welcome/Welcome'));
export const WorkspaceAppView = lazy(() => import('../../workspace/WorkspaceApp'));
export const ShowcaseDemoView = lazy(() => import('../../demos/showcase/Showcase'));
export const ForwardingDemoView = lazy(() => import('../../demos/forwarding/ForwardingDemo'));
export const ServiceDemoView = lazy(() => import('../../demos/service/ServiceDemo'));
