/**
 * Page boot: the language from the address, the desktop's activity tracker and sign-in
 * listener, then the first render.
 */
import { StrictMode, Suspense } from 'react';
import { createRoot } from 'react-dom/client';
import { installActivityTracker } from '../desktop/activity';
import { applyAddressLanguage } from '../../i18n/language';
import { isAlertWindow, isNativeDesktop } from '../desktop/platform';
import { followWorkerMessages } from '../notifications/worker-messages';
import { RootView } from './RootView';
import { DesktopSettingsView } from './views';

export function bootApp(): void {
  applyAddressLanguage(window.location.search);

  const mainWindow = isNativeDesktop() && !isAlertWindow();
  if (mainWindow) {
    // Before anything that talks to the backend loads, so its requests count as busy.
    installActivityTracker();
    import('../desktop/native-auth')
      .then(async (nativeAuth) => {
        try {
          nativeAuth.installNativeNavigation();
        } catch {
          // Links then navigate inside the web view.
        }
        await nativeAuth.listenForNativeAuth();
      })
      .catch(() => undefined);
  }

  // In a browser a click on a push notification may ask this tab to show the inbox.
  if (!isNativeDesktop()) followWorkerMessages();

  const container = document.getElementById('root');
  if (!container) return;
  createRoot(container).render(
    <StrictMode>
      {mainWindow ? (
        <Suspense fallback={null}>
          <DesktopSettingsView />
        </Suspense>
      ) : null}
      <RootView />
    </StrictMode>,
  );
}
