/**
 * The page of the shell's alert pop-up window (`index.html?view=alert`). It shows the alert the
 * shell announces and sends the window's two buttons back to the shell.
 */
import { useEffect, useState } from 'react';
import { flushSync } from 'react-dom';
import { invokeCommand, listenEvent } from '../desktop/bridge';
import './alerts.css';

export interface AlertPayload {
  title: string;
  body: string;
  route: string;
}

export const ALERT_TITLE_MAX = 300;
export const ALERT_BODY_MAX = 4_000;
export const ALERT_ROUTE_MAX = 1_000;

export function isAlertPayload(value: unknown): value is AlertPayload {
  if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
  const { title, body, route } = value as Record<string, unknown>;
  return (
    typeof title === 'string' &&
    title.length <= ALERT_TITLE_MAX &&
    typeof body === 'string' &&
    body.length <= ALERT_BODY_MAX &&
    typeof route === 'string' &&
    route.startsWith('#/') &&
    route.length <= ALERT_ROUTE_MAX
  );
}

export interface PopupAlertSource {
  /** Subscribes to announced payloads; resolves with the function that ends it. */
  subscribe(onPayload: (payload: unknown) => void): Promise<() => void>;
  /** Reads the pending alert once. */
  load(): Promise<unknown>;
  update(payload: AlertPayload): void;
  failed(): void;
}

/**
 * Subscribes first, then loads the pending alert once. An event that arrives while the load is
 * under way wins over the loaded value.
 */
export function subscribePopupAlert(source: PopupAlertSource): () => void {
  let active = true;
  let events = 0;
  let end: (() => void) | null = null;
  const endQuietly = (stop: () => void) => {
    try {
      stop();
    } catch {
      // Already ended.
    }
  };

  void (async () => {
    try {
      const stop = await source.subscribe((payload) => {
        if (!active || !isAlertPayload(payload)) return;
        events += 1;
        source.update(payload);
      });
      if (!active) {
        endQuietly(stop);
        return;
      }
      end = stop;
    } catch {
      if (active) source.failed();
    }
    const noted = events;
    try {
      const value = await source.load();
      if (active && events === noted && isAlertPayload(value)) source.update(value);
    } catch {
      if (active && events === noted) source.failed();
    }
  })();

  return () => {
    active = false;
    if (end) endQuietly(end);
    end = null;
  };
}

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
  const [alert, setAlert] = useState<AlertPayload>(INITIAL);
  const [failed, setFailed] = useState(false);

  useEffect(
    () =>
      subscribePopupAlert({
        subscribe: (onPayload) => listenEvent('lornav-alert', onPayload),
        load: () => invokeCommand('alert_current'),
        // The shell shows the window right after announcing the alert: the new text is
        // committed at once so that the first frame of the shown window already carries it.
        update: (payload) =>
          flushSync(() => {
            setAlert(payload);
            setFailed(false);
          }),
        failed: () => setFailed(true),
      }),
    [],
  );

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
          invokeCommand('alert_diagnostic_ack', { title: alert.title }).catch(() => undefined);
        }
      });
    });
    return () => {
      cancelAnimationFrame(first);
      if (second !== null) cancelAnimationFrame(second);
    };
  }, [alert]);

  const send = (command: string) => {
    invokeCommand(command).catch(() => setFailed(true));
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
