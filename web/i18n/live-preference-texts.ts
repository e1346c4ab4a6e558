/**
 * Texts of the live preferences (automatic refresh of the exchange, alert sound) and of the NEW
 * mark of the exchange board, which the preferences' help text describes.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type LivePreferenceTextKey =
  | 'refresh'
  | 'seconds'
  | 'sound'
  | 'test'
  | 'save'
  | 'saved'
  | 'failure'
  | 'help'
  | 'fresh'
  | 'freshHint'
  | 'testFailed'
  | 'reload';

export const LIVE_PREFERENCE_TEXTS: TextTable<LivePreferenceTextKey> = textTable(
  {
    refresh: 'Automatsko osvežavanje',
    seconds: '15 sekundi',
    sound: 'Zvuk za nove poruke i obaveštenja',
    test: 'Uključi i testiraj zvuk',
    save: 'Sačuvaj podešavanja',
    saved: 'Sačuvano na vašem nalogu.',
    failure: 'Podešavanja nisu sačuvana. Pokušajte ponovo.',
    help: 'Zeleno NOVO: prvih 15 minuta posle objave. Poruke se proveravaju zasebno na svakih 20 sekundi. U browseru prvo kliknite test zvuka; zatvoren sajt ili uređaj u mirovanju ne prima obaveštenja.',
    fresh: 'NOVO',
    freshHint: 'Objavljeno u poslednjih 15 minuta',
    testFailed: 'Zvuk nije dostupan. Proverite dozvole i jačinu zvuka.',
    reload: 'Učitaj ponovo',
  },
  {
    refresh: 'Automatic refresh',
    seconds: '15 seconds',
    sound: 'Sound for new messages and notifications',
    test: 'Enable and test sound',
    save: 'Save preferences',
    saved: 'Saved to your account.',
    failure: 'Preferences were not saved. Try again.',
    help: 'Green NEW: first 15 minutes after publication. Messages are checked separately every 20 seconds. Click the sound test first in a browser; a closed website or sleeping device cannot receive alerts.',
    fresh: 'NEW',
    freshHint: 'Published within the last 15 minutes',
    testFailed: 'Sound unavailable. Check permissions and volume.',
    reload: 'Reload settings',
  },
  () => germanTexts('livePreferences'),
);
