/**
 * Texts of the desktop shell's settings strip and update banner. The phase words `checking`,
 * `downloading`, `installing` and `latest` are keys too, so a phase names its own status line.
 */
import { germanTexts } from './german';
import { textTable, type TextTable } from './texts';

export type DesktopSettingsTextKey =
  | 'title'
  | 'auto'
  | 'hint'
  | 'check'
  | 'latest'
  | 'checking'
  | 'available'
  | 'install'
  | 'ready'
  | 'background'
  | 'idle'
  | 'never'
  | 'later'
  | 'postponed'
  | 'protected'
  | 'countdown'
  | 'confirm'
  | 'yes'
  | 'cancel'
  | 'downloading'
  | 'installing'
  | 'error'
  | 'autoError'
  | 'retryAuto'
  | 'signature';

export const DESKTOP_SETTINGS_TEXTS: TextTable<DesktopSettingsTextKey> = textTable(
  {
    title: 'Desktop podešavanja',
    auto: 'Pokreni uz desktop sesiju u system tray-u',
    hint: 'Zatvaranje prozora ostavlja program u tray-u. Za potpuni izlaz izaberite Izlaz u tray meniju. Obaveštenja zahtevaju prijavljen nalog i internet.',
    check: 'Proveri novu verziju',
    latest: 'Koristite najnoviju dostupnu verziju.',
    checking: 'Proveravamo novu verziju…',
    available: 'Dostupna verzija',
    install: 'Instaliraj spremnu nadogradnju',
    ready: 'Nadogradnja je preuzeta i potpis proveren. Spremna je za restart.',
    background:
      'Provera i preuzimanje rade u pozadini: prva provera posle 30 sekundi, zatim na 6 sati; neuspeh se ponavlja za 15 minuta.',
    idle: 'Automatski restart kada računar miruje',
    never: 'Samo ručna potvrda',
    later: 'Kasnije · odloži 12 sati',
    postponed: 'Automatski restart odložen do',
    protected:
      'Posle izmene obrasca automatski restart je pauziran za ovu sesiju. Sačuvajte rad i izaberite instalaciju ručno.',
    countdown: 'Automatski restart za',
    confirm:
      'Sačuvajte otvorene unose. Instalacija će zatvoriti i ponovo pokrenuti program. Nastaviti?',
    yes: 'Instaliraj i ponovo pokreni',
    cancel: 'Odustani',
    downloading: 'Preuzimanje i provera potpisa…',
    installing: 'Instalacija i ponovno pokretanje…',
    error:
      'Provera ili instalacija nije uspela. Pokušajte ponovo; trenutna verzija nastavlja da radi.',
    autoError: 'Podešavanje automatskog pokretanja nije promenjeno. Pokušajte ponovo.',
    retryAuto: 'Proveri automatsko pokretanje',
    signature:
      'Ažuriranja prihvatamo samo uz Transport kriptografski potpis. Instalater se proverava njegovim minisign potpisom.',
  },
  {
    title: 'Desktop settings',
    auto: 'Start with the desktop session in the system tray',
    hint: 'Closing the window leaves the app in the tray. Choose Exit in the tray menu to quit. Alerts require a signed-in account and internet.',
    check: 'Check for updates',
    latest: 'You have the latest available version.',
    checking: 'Checking for an update…',
    available: 'Available version',
    install: 'Install ready update',
    ready: 'Update downloaded and signature verified. Ready to restart.',
    background:
      'Background check after 30 seconds, then every 6 hours. Failed checks retry after 15 minutes.',
    idle: 'Automatic restart when the computer is idle',
    never: 'Manual confirmation only',
    later: 'Later · postpone 12 hours',
    postponed: 'Automatic restart postponed until',
    protected:
      'After editing a field, unattended restart is paused for this session. Save your work and install manually.',
    countdown: 'Automatic restart in',
    confirm: 'Save open edits. Installation closes and restarts the app. Continue?',
    yes: 'Install and restart',
    cancel: 'Cancel',
    downloading: 'Downloading and verifying signature…',
    installing: 'Installing and restarting…',
    error: 'Check or installation failed. Retry; your current version keeps working.',
    autoError: 'Autostart setting was not changed. Please retry.',
    retryAuto: 'Check autostart setting',
    signature:
      'Updates require the Transport cryptographic signature. The installer is verified by its minisign signature.',
  },
  () => germanTexts('desktopSettings'),
);
