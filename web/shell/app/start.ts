/**
 * What the entry script runs: the alert pop-up window boots its view alone, every other page the
 * whole application. Both are loaded on demand, so the entry itself is only this choice and the
 * pop-up never fetches the application's code. The pop-up starts following its alert before its
 * view loads: the shell's answers then arrive while the view's code is on its way.
 */
import { followPopupAlert } from '../alerts/popup-alert';
import { isAlertWindow } from '../desktop/platform';

export interface PageBoots {
  popup(): Promise<void>;
  app(): Promise<void>;
}

const BOOTS: PageBoots = {
  popup: () => {
    const alert = followPopupAlert();
    return import('../alerts/popup-boot').then((page) => page.bootPopup(alert));
  },
  app: () => import('./boot').then((page) => page.bootApp()),
};

export function startPage(boots: PageBoots = BOOTS): Promise<void> {
  return isAlertWindow() ? boots.popup() : boots.app();
}
