/**
 * The page of the shell's alert pop-up window (`index.html?view=alert`). It shows the alert the
 * shell announces and sends the window's two buttons back to the shell.
 */
import { createContext, useContext, useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import {
  bridgeAlertSource,
  popupCommand,
  subscribePopupAlert,
  type AlertPayload,
  type PopupAlertFollower,
} from './popup-alert';
import './alerts.css';

export {
  ALERT_BODY_MAX,
  ALERT_ROUTE_MAX,
  ALERT_TITLE_MAX,
  isAlertPayload,
  subscribePopupAlert,
  type AlertPayload,
  type PopupAlertSource,
} from './popup-alert';

/**
 * The alert the page's boot has been following since the page started; without one the view
 * follows the alert itself from its mount.
 */
export const PopupAlertContext = createContext<PopupAlertFollower | null>(null);

const INITIAL: AlertPayload = {
  title: 'Lornavi',
  body: 'Transport',
  route: '#/account/notifications',
};
/** Title of the shell's test alert; its display is acknowledged for the diagnostic run. */
export const DIAGNOSTIC_TITLE = 'Lornavi · Demo / Test';
/** The performance mark of every alert the pop-up has put on the screen (its title as detail). */
export const ALERT_RENDERED_MARK = 'lornav-alert-rendered';
const ERROR_LINE =
  'Otvorite Lornavi iz tray-a / Open Lornavi from the tray / Lornavi im Infobereich öffnen.';

export function NotificationPopup() {
  const follower = useContext(PopupAlertContext);
  // What the boot's follower had when the view first drew: the alert that created the window is
  // usually known by then, and is in the first frame.
  const [drawn] = useState(() => follower?.state() ?? null);
  const [alert, setAlert] = useState<AlertPayload>(drawn?.alert ?? INITIAL);
  const [failed, setFailed] = useState(drawn?.failed ?? false);

  useEffect(() => {
    // The shell shows the window right after announcing the alert: the new text is committed at
    // once so that the first frame of the shown window already carries it.
    const update = (payload: AlertPayload) =>
      flushSync(() => {
        setAlert(payload);
        setFailed(false);
      });
    const fail = () => setFailed(true);
    if (!follower) return subscribePopupAlert(bridgeAlertSource(update, fail));
    return follower.attach({ update, failed: fail }, drawn?.version ?? 0);
  }, [follower, drawn]);

  // Two frames after an alert has been rendered it is on the screen: the page marks the moment
  // in its performance timeline (a profile sees it, also for the alert that created the window),
  // and acknowledges the test alert.
  useEffect(() => {
    if (alert.title === '') return undefined;
    let second: number | null = null;
    const first = requestAnimationFrame(() => {
      second = requestAnimationFrame(() => {
        second = null;
        performance.mark(ALERT_RENDERED_MARK, { detail: alert.title });
        if (alert.title === DIAGNOSTIC_TITLE) {
          popupCommand('alert_diagnostic_ack', { title: alert.title }).catch(() => undefined);
        }
      });
    });
    return () => {
      cancelAnimationFrame(first);
      if (second !== null) cancelAnimationFrame(second);
    };
  }, [alert]);

  const send = (command: string) => {
    popupCommand(command).catch(() => setFailed(true));
  };

  return (
    <main className="notification-popup">
      <strong>{alert.title}</strong>
      <p>{alert.body}</p>
      {failed ? <p role="alert">{ERROR_LINE}</p> : null}
      <div className="notification-popup-actions">
        <button type="button" onClick={() => send('open_alert')}>
          ↗ Lornavi
        </button>
        <button
          type="button"
          aria-label="Close / Zatvori / Schließen"
          onClick={() => send('dismiss_alert')}
        >
          ×
        </button>
      </div>
    </main>
  );
}

export default NotificationPopup;
