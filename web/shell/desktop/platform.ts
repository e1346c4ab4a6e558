/**
 * Where the page runs. Inside the desktop shell the framework injects a frozen bridge object
 * before any page script runs; its presence is the one test for every desktop-only path.
 */

/** The event the bridge hands to a listener. */
export interface BridgeEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

/** The page-side bridge object of the desktop shell. */
export interface DesktopBridge {
  invoke(cmd: string, args?: unknown): Promise<unknown>;
  listen(event: string, handler: (event: BridgeEvent) => void): Promise<() => Promise<unknown>>;
  unlisten(event: string, id: number): Promise<unknown>;
}

declare global {
  interface Window {
    __LORNAVI__?: DesktopBridge;
  }
}

export function desktopBridge(): DesktopBridge | null {
  return typeof window === 'undefined' ? null : (window.__LORNAVI__ ?? null);
}

export function isNativeDesktop(): boolean {
  return desktopBridge() !== null;
}

/** The shell's pop-up window loads the page with `?view=alert`; in a browser it means nothing. */
export function isAlertWindow(search: string = window.location.search): boolean {
  return isNativeDesktop() && new URLSearchParams(search).get('view') === 'alert';
}
