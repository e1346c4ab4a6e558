/**
 * What the entry script runs: the alert pop-up window boots its view alone, every other page the
 * whole application. Both are loaded on demand, so the entry itself is only this choice and the
 * pop-up never fetches the application's code.
 */
import { isAlertWindow } from '../desktop/platform';

export interface PageBoots {
  popup(): Promise<void>;
  app(): Promise<void>;
}

const BOOTS: PageBoots = {
  popup: () => import('../alerts/popup-boot').then((page) => page.bootPopup()),
  app: () => import('./boot').then((page) => page.bootApp()),
};

export function startPage(boots: PageBoots = BOOTS): Promise<void> {
  return isAlertWindow() ? boots.popup() : boots.app();
}
