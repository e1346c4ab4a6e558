/**
 * Boot of the shell's alert pop-up window: the language from the address, then the pop-up view
 * alone. The window is created by the first alert and shows nothing until this has run, so it
 * loads only the view's own code, none of the workspace's boot, views or routes, and draws the
 * view in the task that runs it.
 */
import { StrictMode } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { applyAddressLanguage } from '../../i18n/language';
import { NotificationPopup, PopupAlertContext } from './NotificationPopup';
import type { PopupAlertFollower } from './popup-alert';

/** `alert`: the pop-up's alert as the page's entry has followed it while this code loaded. */
export function bootPopup(alert: PopupAlertFollower | null = null): void {
  applyAddressLanguage(window.location.search);
  const container = document.getElementById('root');
  if (!container) return;
  const root = createRoot(container);
  flushSync(() =>
    root.render(
      <StrictMode>
        <PopupAlertContext.Provider value={alert}>
          <NotificationPopup />
        </PopupAlertContext.Provider>
      </StrictMode>,
    ),
  );
}
