/**
 * Page-side wrappers of the desktop shell's bridge: commands, native events, the deep links the
 * program was started with, and opening an address with the system's handler. Loaded on demand
 * by the desktop-only paths.
 */
import { desktopBridge, type DesktopBridge } from './platform';

export const BRIDGE_UNAVAILABLE = 'desktop_bridge_unavailable';

function bridge(): DesktopBridge {
  const found = desktopBridge();
  if (!found) throw new Error(BRIDGE_UNAVAILABLE);
  return found;
}

/** Resolves with the command's JSON reply; rejects with its error text. */
export function invokeCommand<T = unknown>(name: string, args?: Record<string, unknown>) {
  return bridge().invoke(name, args) as Promise<T>;
}

export type Unlisten = () => void;

/** Subscribes to a native event; resolves with a function that ends the subscription. */
export async function listenEvent<T = unknown>(
  name: string,
  handler: (payload: T) => void,
): Promise<Unlisten> {
  const end = await bridge().listen(name, (event) => handler(event.payload as T));
  return () => {
    end().catch(() => undefined);
  };
}

/** The deep-link addresses the program was started with, or null. */
export async function currentDeepLinks(): Promise<string[] | null> {
  const links = await bridge().invoke('plugin:deep-link|get_current');
  if (!Array.isArray(links)) return null;
  return links.filter((link): link is string => typeof link === 'string');
}

export const DEEP_LINK_EVENT = 'deep-link://new-url';

/** Opens the address with the system's default handler (browser, dialler, mail program). */
export async function openExternalUrl(url: string): Promise<void> {
  await bridge().invoke('plugin:opener|open_url', { url });
}

/** Whether the program starts hidden in the tray when the desktop session begins. */
export async function autostartIsEnabled(): Promise<boolean> {
  const enabled = await bridge().invoke('plugin:autostart|is_enabled');
  if (typeof enabled !== 'boolean') throw new Error('autostart_unknown');
  return enabled;
}

export async function autostartEnable(): Promise<void> {
  await bridge().invoke('plugin:autostart|enable');
}

export async function autostartDisable(): Promise<void> {
  await bridge().invoke('plugin:autostart|disable');
}

/** The running program's version text. */
export async function appVersion(): Promise<string> {
  const version = await bridge().invoke('plugin:app|version');
  if (typeof version !== 'string') throw new Error('version_unknown');
  return version;
}
