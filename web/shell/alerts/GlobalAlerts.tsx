/**
 * Alert driver of the workspace and the demos. In a browser it shows a new alert as a toast
 * with a short chime; on the desktop the shell shows its own pop-up and this only keeps the
 * shell informed of the session.
 */
import { useEffect, useState } from 'react';
import { alertLink, alertTexts, alertTitle, playChime, unlockChime } from './alert-copy';
import { startAlertDriver } from './alert-driver';
import type { AlertFeedRow } from './alert-feed';
import { backendClient, callRpc, publishableKey } from '../backend/client';
import { isNativeDesktop } from '../desktop/platform';
import { useUiLanguage } from '../ui/useUiLanguage';
import './alerts.css';

export const ALERT_TOAST_MS = 8_000;

export function GlobalAlerts() {
  const language = useUiLanguage();
  const [toast, setToast] = useState<AlertFeedRow | null>(null);
  const desktop = isNativeDesktop();

  useEffect(() => {
    const client = backendClient;
    if (!client) return undefined;
    return startAlertDriver({
      client,
      desktop,
      language,
      publishableKey,
      showToast: setToast,
      clearToast: () => setToast(null),
      playChime,
    });
  }, [desktop, language]);

  // Browsers start audio only after a user gesture: try on each one.
  useEffect(() => {
    if (desktop || !backendClient) return undefined;
    const unlock = () => void unlockChime();
    document.addEventListener('pointerdown', unlock, { passive: true });
    document.addEventListener('keydown', unlock);
    return () => {
      document.removeEventListener('pointerdown', unlock);
      document.removeEventListener('keydown', unlock);
    };
  }, [desktop]);

  const toastId = toast?.id;
  useEffect(() => {
    if (toastId === undefined) return undefined;
    const timer = setTimeout(() => setToast(null), ALERT_TOAST_MS);
    return () => clearTimeout(timer);
  }, [toastId]);

  if (!toast) return null;
  const texts = alertTexts[language];
  return (
    <aside className="activity-toast" role="status">
      <strong className="activity-toast-title">{alertTitle(toast.kind, texts)}</strong>
      <div className="activity-toast-actions">
        <a
          className="button primary"
          href={alertLink(toast.kind, toast.org_id, toast.resource_id)}
          onClick={() => {
            callRpc('lq_alert_read', { p_id: toast.id }).catch(() => undefined);
            setToast(null);
          }}
        >
          {texts.open}
        </a>
        <button type="button" className="button quiet" onClick={() => setToast(null)}>
          {texts.dismiss}
        </button>
      </div>
    </aside>
  );
}

export default GlobalAlerts;
