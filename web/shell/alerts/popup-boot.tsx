/**
 * Boot of the shell's alert pop-up window: the language from the address, then the pop-up view
 * alone. The window is created by the first alert and shows nothing until this has run, so it
 * loads only the view's own code, none of the workspace's boot, views or routes.
 */
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { applyAddressLanguage } from '../../i18n/language';
import { NotificationPopup } from './NotificationPopup';

export function bootPopup(): void {
  applyAddressLanguage(window.location.search);
  const container = document.getElementById('root');
  if (!container) return;
  createRoot(container).render(
    <StrictMode>
      <NotificationPopup />
    </StrictMode>,
  );
}
