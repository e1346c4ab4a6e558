/**
 * The alert that the shell's pop-up window shows, followed through the desktop bridge: the
 * announced alerts and the pending one. No React here: the pop-up page's entry starts following
 * the alert at once, so the shell's answers travel while the view's code is still loading, and
 * the view draws the alert in its first frame.
 */
import { desktopBridge } from '../desktop/platform';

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

/** The shell's event that announces each shown alert. */
export const ALERT_EVENT = 'lornav-alert';

function bridge() {
  const found = desktopBridge();
  if (!found) throw new Error('desktop_bridge_unavailable');
  return found;
}

/**
 * A command of the pop-up page to the shell. The page reaches the bridge object directly rather
 * than through the bridge wrappers' module, which would be one more file to fetch before the
 * first alert is drawn.
 */
export function popupCommand(name: string, args?: Record<string, unknown>): Promise<unknown> {
  return bridge().invoke(name, args);
}

/** The pop-up window's alert source: the shell's event and its pending alert. */
export function bridgeAlertSource(
  update: (payload: AlertPayload) => void,
  failed: () => void,
): PopupAlertSource {
  return {
    subscribe: async (onPayload) => {
      const end = await bridge().listen(ALERT_EVENT, (event) => onPayload(event.payload));
      return () => {
        end().catch(() => undefined);
      };
    },
    load: () => popupCommand('alert_current'),
    update,
    failed,
  };
}

/** What the followed alert has reached: the newest alert (none yet) and whether a step failed. */
export interface PopupAlertState {
  alert: AlertPayload | null;
  failed: boolean;
  /** Grows with every change, so that a view can tell whether it has missed one. */
  version: number;
}

export interface PopupAlertView {
  update(payload: AlertPayload): void;
  failed(): void;
}

export interface PopupAlertFollower {
  state(): PopupAlertState;
  /**
   * Hands every later change to `view`; returns the function that detaches it. When `state()`
   * has changed since `seen` (the version the view drew), the view gets the current state right
   * after the running task's code, outside any render of the view.
   */
  attach(view: PopupAlertView, seen: number): () => void;
}

/**
 * Follows the pop-up window's alert for the life of the page, from now on, whether or not a view
 * is attached: the subscription and the read of the pending alert need two answers of the shell,
 * which should not wait for the view's code.
 */
export function followPopupAlert(): PopupAlertFollower {
  let state: PopupAlertState = { alert: null, failed: false, version: 0 };
  let view: PopupAlertView | null = null;
  subscribePopupAlert(
    bridgeAlertSource(
      (payload) => {
        state = { alert: payload, failed: false, version: state.version + 1 };
        view?.update(payload);
      },
      () => {
        state = { ...state, failed: true, version: state.version + 1 };
        view?.failed();
      },
    ),
  );
  return {
    state: () => state,
    attach(next, seen) {
      view = next;
      if (state.version !== seen) {
        queueMicrotask(() => {
          if (view !== next) return;
          if (state.alert) next.update(state.alert);
          if (state.failed) next.failed();
        });
      }
      return () => {
        if (view === next) view = null;
      };
    },
  };
}
