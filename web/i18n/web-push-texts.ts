/** Texts of the web push panel of the alert settings. */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type WebPushTextKey =
  | 'title'
  | 'enable'
  | 'disable'
  | 'enabled'
  | 'disabled'
  | 'saved'
  | 'fail'
  | 'unavailable'
  | 'help'
  | 'config';

export const webPushTexts: TextTable<WebPushTextKey> = textTable(
  {
    title: 'Obaveštenja dok je aplikacija zatvorena',
    enable: 'Uključi push na ovom uređaju',
    disable: 'Isključi push na ovom uređaju',
    enabled: 'Ovaj uređaj je prijavljen za push.',
    disabled: 'Push je isključen na ovom uređaju.',
    saved: 'Podešavanje uređaja je sačuvano.',
    fail: 'Promena nije potvrđena. Proverite dozvolu za obaveštenja i vezu, pa pokušajte ponovo.',
    unavailable:
      'Web push ovde nije dostupan. Koristite podržan HTTPS browser; iPhone/iPad zahteva dodavanje aplikacije na početni ekran. Desktop klijent koristi sopstvena obaveštenja.',
    help: 'Opciono i uključuje se po uređaju (do 5). Zaključan ekran prikazuje samo opšte obaveštenje; prijavite se da vidite detalje. Isporuka i zvuk zavise od sistema/browsera; štednja energije, rad bez veze ili isključen uređaj mogu ih odložiti. Odjava isključuje ovaj uređaj.',
    config: 'Push trenutno nije podešen. Obaveštenja na nalogu ostaju dostupna.',
  },
  {
    title: 'Notifications while the app is closed',
    enable: 'Enable push on this device',
    disable: 'Disable push on this device',
    enabled: 'This device is subscribed to push.',
    disabled: 'Push is off on this device.',
    saved: 'Device setting saved.',
    fail: 'Change not confirmed. Check notification permission and connection, then retry.',
    unavailable:
      'Web push is unavailable here. Use a supported HTTPS browser; iPhone/iPad requires adding the app to the Home Screen. The desktop client uses its own notifications.',
    help: 'Optional and enabled per device (up to 5). Lock screens show only a generic alert; sign in to see details. Delivery and sound depend on the OS/browser; power saving, offline or switched-off devices can delay them. Signing out disables this device.',
    config: 'Push is currently not configured. In-account notifications remain available.',
  },
  () => germanTexts('webPush'),
);
