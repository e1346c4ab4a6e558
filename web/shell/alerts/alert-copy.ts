/**
 * Alert texts in three languages, the route of each alert kind, the alert link builder and the
 * short chime of a new alert. Shared by the web alerts, the inbox and the alert settings.
 */
import alertKindTable from '../../../config/alert-kinds.json';
import type { UiLanguage } from '../../i18n/language';
import type { TextTable } from '../../i18n/texts';

// The kinds, their routes and texts come from the table the desktop shell and the database's
// checks share: a new kind is written there once.
declare const alertKindBrand: unique symbol;
export type AlertKind = string & { readonly [alertKindBrand]: true };

export const ALERT_KINDS: readonly AlertKind[] = Object.freeze(
  alertKindTable.kinds.map((entry) => entry.kind as AlertKind),
);
const kindRoutes = new Map<string, string>(
  alertKindTable.kinds.map((entry) => [entry.kind, entry.route]),
);

export function isAlertKind(kind: unknown): kind is AlertKind {
  return typeof kind === 'string' && kindRoutes.has(kind);
}

function kindTexts(language: UiLanguage): Readonly<Record<AlertKind, string>> {
  return Object.fromEntries(
    alertKindTable.kinds.map((entry) => [entry.kind, entry.text[language]]),
  );
}

export type AlertTextKey =
  | AlertKind
  | 'title'
  | 'open'
  | 'dismiss'
  | 'test'
  | 'help'
  | 'route'
  | 'from'
  | 'to'
  | 'save'
  | 'stop'
  | 'saved'
  | 'error'
  | 'desktop'
  | 'web';

export const alertTexts: TextTable<AlertTextKey> = Object.freeze({
  sr: Object.freeze({
    ...kindTexts('sr'),
    title: 'Obaveštenja',
    open: 'Otvori',
    dismiss: 'Zatvori obaveštenje',
    test: 'Testiraj zvuk i obaveštenje',
    help: 'Desktop ostaje u system tray-u kada zatvorite prozor. Obaveštenja sa zvukom stižu dok aplikacija radi i postoji internet. Isključeno računalo, spavanje, odjava i sistemski režim bez ometanja mogu zaustaviti isporuku. Mobilni browser/PWA push zahteva dozvolu uređaja. Pozadinski push Android APK-a zavisi od Firebase podešavanja; sistem, baterija i veza mogu odložiti ili zaustaviti isporuku.',
    route: 'Prati novu ponudu na ruti',
    from: 'Polazište za obaveštenja',
    to: 'Odredište za obaveštenja',
    save: 'Sačuvaj praćenje rute',
    stop: 'Zaustavi praćenje',
    saved: 'Podešavanje je sačuvano u bazi.',
    error: 'Nije sačuvano. Proverite vezu i ovlašćenja.',
    desktop: 'Desktop prozor se zatvara u tray; Izlaz iz menija zaustavlja obaveštenja.',
    web: 'Aktivan sajt osvežava prijemno sanduče; mobilni browser/PWA push uključujete zasebno uz dozvolu. Desktop tray zahteva prijavljen program i internet.',
  }),
  en: Object.freeze({
    ...kindTexts('en'),
    title: 'Notifications',
    open: 'Open',
    dismiss: 'Dismiss notification',
    test: 'Test sound and notification',
    help: 'Closing the desktop window keeps it in the system tray. Sound alerts arrive while the app is running and online. Shutdown, sleep, sign-out and system Do Not Disturb can prevent delivery. Mobile browser/PWA push requires device permission. Android APK background push depends on Firebase configuration; OS settings, battery and connectivity can delay or prevent delivery.',
    route: 'Watch new offers on a route',
    from: 'Alert origin',
    to: 'Alert destination',
    save: 'Save route watch',
    stop: 'Stop watching',
    saved: 'Settings saved in the database.',
    error: 'Not saved. Check connection and permissions.',
    desktop: 'Closing the desktop window keeps it in the tray; Exit from its menu stops alerts.',
    web: 'An active website refreshes the inbox; mobile browser/PWA push is enabled separately with permission. Desktop tray alerts require the signed-in app and internet.',
  }),
  de: Object.freeze({
    ...kindTexts('de'),
    title: 'Mitteilungen',
    open: 'Öffnen',
    dismiss: 'Mitteilung schließen',
    test: 'Ton und Mitteilung testen',
    help: 'Beim Schließen bleibt die Desktop-App im System-Tray. Tonhinweise kommen, solange die App läuft und online ist. Ausschalten, Ruhezustand, Abmelden oder Nicht stören können die Zustellung verhindern. Push im mobilen Browser/PWA benötigt die Geräteberechtigung. Hintergrund-Push der Android-APK hängt von der Firebase-Konfiguration ab; System, Akku und Verbindung können die Zustellung verzögern oder verhindern.',
    route: 'Neue Angebote auf einer Route verfolgen',
    from: 'Startort für Hinweise',
    to: 'Zielort für Hinweise',
    save: 'Suchroute speichern',
    stop: 'Suche stoppen',
    saved: 'Einstellung in der Datenbank gespeichert.',
    error: 'Nicht gespeichert. Verbindung und Berechtigung prüfen.',
    desktop: 'Schließen minimiert in den Tray; Beenden im Menü stoppt Mitteilungen.',
    web: 'Die aktive Webseite aktualisiert den Posteingang; mobilen Browser/PWA-Push separat mit Berechtigung aktivieren. Desktop-Tray-Hinweise benötigen die angemeldete App und Internet.',
  }),
});

/** The account route that an alert of this kind opens (the shell uses the same table). */
export function alertRoute(kind: string): string {
  return kindRoutes.get(kind) ?? alertKindTable.fallback_route;
}

export function alertLink(kind: string, orgId: string, resourceId: string): string {
  return `${alertRoute(kind)}?org=${encodeURIComponent(orgId)}&resource=${encodeURIComponent(resourceId)}`;
}

/** The toast title of a kind: its own text, or the general title for an unknown kind. */
export function alertTitle(kind: string, texts: Readonly<Record<AlertTextKey, string>>): string {
  return (isAlertKind(kind) ? texts[kind] : undefined) ?? texts.title;
}

/** The audio-context operations the chime needs. */
export type ChimeContext = Pick<
  AudioContext,
  'state' | 'resume' | 'currentTime' | 'createOscillator' | 'createGain' | 'destination'
>;

export interface Chime {
  unlock(): Promise<boolean>;
  play(): Promise<boolean>;
}

function platformContext(): ChimeContext {
  return new AudioContext();
}

export function createChime(makeContext: () => ChimeContext = platformContext): Chime {
  let context: ChimeContext | null = null;
  let unlocking: Promise<boolean> | null = null;

  async function attemptUnlock(): Promise<boolean> {
    try {
      if (!context || context.state === 'closed') context = makeContext();
      if (context.state !== 'running') await context.resume();
      return context.state === 'running';
    } catch {
      return false;
    }
  }

  return {
    unlock() {
      if (!unlocking) {
        unlocking = attemptUnlock().finally(() => {
          unlocking = null;
        });
      }
      return unlocking;
    },
    async play() {
      const ctx = context;
      if (!ctx || ctx.state !== 'running') return false;
      let oscillator: OscillatorNode | null = null;
      let gain: GainNode | null = null;
      const disconnect = () => {
        try {
          oscillator?.disconnect();
          gain?.disconnect();
        } catch {
          // Already disconnected.
        }
      };
      try {
        oscillator = ctx.createOscillator();
        gain = ctx.createGain();
        oscillator.connect(gain);
        gain.connect(ctx.destination);
        const t = ctx.currentTime;
        oscillator.frequency.setValueAtTime(740, t);
        oscillator.frequency.setValueAtTime(980, t + 0.09);
        gain.gain.setValueAtTime(0, t);
        gain.gain.linearRampToValueAtTime(0.08, t + 0.015);
        gain.gain.exponentialRampToValueAtTime(0.001, t + 0.22);
        oscillator.onended = disconnect;
        oscillator.start(t);
        oscillator.stop(t + 0.24);
        return true;
      } catch {
        try {
          oscillator?.stop();
        } catch {
          // Never started.
        }
        disconnect();
        return false;
      }
    },
  };
}

const pageChime = createChime();

export function unlockChime(): Promise<boolean> {
  return pageChime.unlock();
}

export function playChime(): Promise<boolean> {
  return pageChime.play();
}
