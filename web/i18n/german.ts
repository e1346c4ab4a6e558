/**
 * The German text objects of the areas, kept together and built lazily: each area's object is
 * created the first time a German table of that area is read, then shared. An area's table
 * refers to its own entry here (see texts.ts); the keys are checked against the area's types.
 */
import type { DesktopSettingsTextKey } from './desktop-settings-texts';
import type { DomainTextKey } from './domain-texts';
import type { InboxTextKey } from './inbox-texts';
import type { LivePreferenceTextKey } from './live-preference-texts';
import type { SpaceTextKey } from './space-texts';
import type { Texts } from './texts';
import type { WebPushTextKey } from './web-push-texts';

const AREAS = {
  domain: (): Texts<DomainTextKey> => ({
    error_invalid_choice: 'Auswahl und zweistelligen Ländercode prüfen.',
    error_invalid_number: 'Gültige positive Mengen eingeben. Palettenanzahl muss ganzzahlig sein.',
    error_invalid_market:
      'Pflichtfelder, Kontakte, Termine und Mengen im Inserat bzw. Angebot prüfen.',
    error_invalid_postal_code: 'Ungültige Postleitzahl.',
    error_invalid_price:
      'Positiven Preis mit der für die Währung unterstützten Genauigkeit eingeben.',
    error_offer_expired: 'Angebot abgelaufen. Vor der Vereinbarung erneuern.',
    error_linked_resource:
      'Ein Tourenentwurf verwendet diesen Eintrag. Zuerst den Entwurf bearbeiten oder entfernen.',
    error_over_capacity:
      'Ladung überschreitet Nutzlast oder Palettenkapazität auf einem Abschnitt.',
    error_listing_changed: 'Inserat geändert. Aktuelle Version laden und Angebot überarbeiten.',
    error_listing_closed: 'Inserat archiviert. Zuerst erneut öffnen.',
    error_offer_replaced: 'Eine neuere Angebotsversion ist vorhanden.',
    error_duplicate_agreement:
      'Für diese Angebotsversion besteht bereits ein Vereinbarungsentwurf.',
    error_missing_company: 'Zuerst Profildaten speichern.',
    error_invalid_backup: 'Ungültige Sicherung. Bestehende Daten bleiben unverändert.',
    error_required: 'Pflichtfelder ausfüllen und mindestens eine Ladungsart auswählen.',
    error_invalid_email: 'E-Mail-Adresse prüfen.',
    error_invalid_phone: 'Telefonnummer einschließlich Ländervorwahl prüfen.',
    error_duplicate_id: 'Sicherung enthält doppelte Einträge.',
    error_invalid_dates: 'Ende muss nach der Abfahrt liegen; gültige Termine eingeben.',
    error_invalid_route:
      'Jede Ladung muss vor ihrer Zustellung an einem früheren Stopp abgeholt werden.',
    error_missing_resource: 'Vorhandenes Fahrzeug und vorhandenen Fahrer auswählen.',
    error_unsupported_capacity: 'Vor Palettenplanung Fahrzeugkapazität eintragen.',
    error_unsupported_backup: 'Diese Sicherungsversion wird nicht unterstützt.',
    error_duplicate_plate: 'Fahrzeug mit diesem Kennzeichen und Land bereits vorhanden.',
    error_resource_unavailable: 'Fahrzeug oder Fahrer nicht verfügbar. Verfügbarkeit prüfen.',
    error_backup_too_large:
      'Arbeitsbereich überschreitet 20 MB. Sicherung exportieren und Umfang vor dem Speichern reduzieren.',
    error_storage_conflict:
      'Daten wurden in einem anderen Fenster geändert. Aktuellen Arbeitsbereich laden.',
    error_storage_unavailable:
      'Speichern fehlgeschlagen. Daten sind nicht als gespeichert bestätigt.',
    error_cloud_pending:
      'Zuerst die ungesendete Änderung prüfen oder ihre Sicherung herunterladen und den Versand abbrechen.',
    error_cloud_profile_required: 'Zuerst unter Konto eine Firma oder ein Profil hinzufügen.',
    error_cloud_readonly:
      'Nur Eigentümer oder Disponenten dürfen den gemeinsamen Fuhrpark bearbeiten.',
    error_cloud_unavailable:
      'Speicherung nicht bestätigt. Verbindung prüfen und die ungesendete Änderung erneut senden.',
    vehicle_van: 'Transporter',
    vehicle_rigid: 'Lkw',
    vehicle_tractor: 'Sattelzug',
    vehicle_car_transporter: 'Autotransporter',
    vehicle_refrigerated: 'Kühlfahrzeug',
    vehicle_other: 'Sonstiges Fahrzeug',
    cargo_parcels: 'Pakete',
    cargo_pallets: 'Paletten',
    cargo_vehicles: 'Fahrzeuge',
    cargo_furniture: 'Möbel',
    cargo_appliances: 'Haushaltsgeräte',
    cargo_machines: 'Maschinen',
    cargo_other: 'Sonstige Ladung',
    customs_non_customs: 'Keine Zollware',
    customs_customs: 'Zollware',
    customs_by_agreement: 'Nach Vereinbarung / nicht angegeben',
  }),
  space: (): Texts<SpaceTextKey> => ({
    floorM2: 'Bodenfläche m²',
    loadingMetres: 'Lademeter LDM',
    volumeM3: 'Volumen m³',
    pieces: 'Stückzahl',
    lengthCm: 'Stücklänge cm',
    widthCm: 'Stückbreite cm',
    heightCm: 'Stückhöhe cm',
    stackable: 'Stapelbar',
    unknown: 'Nicht angegeben',
    yes: 'Ja',
    no: 'Nein',
    details: 'Maße und Platzschätzung',
    eur: 'EUR-Paletten 120 × 80 cm',
    calculate: 'Schätzung berechnen und übernehmen',
    deck: 'Nutzbare Ladebreite m',
    hint: 'Ohne Stapelung: Länge × Breite × Stückzahl. LDM = m² / nutzbare Ladebreite. Anordnung, Türen und Nutzlast prüfen. Palettenplätze, m², m³ und kg sind getrennte Grenzen.',
    required: 'Benötigt',
    free: 'Frei',
    total: 'Gesamte nutzbare Kapazität',
    used: 'Belegt',
    parcel: 'Kleine Pakete',
    all: 'Alle Sendungen',
    pallet: 'Paletten / Sammelgut',
    other: 'Andere Sendungen',
    filter: 'Schnellauswahl Fracht',
    limits: 'Platz und Nutzlast',
    limitHint:
      'Fracht: höchstens transportierbar. Freier Laderaum: mindestens benötigt. Unbekannte Maße erfüllen keine gesetzte Grenze.',
    kg: 'Gewicht kg',
    pallets: 'Palettenplätze',
    invalid:
      'Gültige positive Maße eingeben. Länge, Breite und Stückzahl werden für die Schätzung benötigt.',
    dimensions: 'Maße eines Stücks / gleicher Stücke',
    manual: 'Manuell prüfen: Maße fehlen',
  }),
  inbox: (): Texts<InboxTextKey> => ({
    title: 'Mitteilungen',
    intro:
      'Mitteilungen werden in der Datenbank gespeichert. Diese offene Ansicht aktualisiert sich jede Minute; keine Push-Zustellung auf gesperrte Telefone.',
    created: 'Neuer Auftrag zugewiesen',
    complete: 'Stopp erledigt',
    reassign: 'Fahrerzuweisung geändert',
    cancel: 'Auftrag storniert',
    resume: 'Auftrag reaktiviert',
    issue: 'Problem gemeldet',
    read: 'Als gelesen markieren',
    refresh: 'Aktualisieren',
    empty: 'Keine Mitteilungen.',
    error: 'Laden fehlgeschlagen. Verbindung und Profilzugriff prüfen.',
    loading: 'Wird geladen…',
    unread: 'Nur ungelesene',
    next: 'Weiter',
    previous: 'Zurück',
    open: 'Aufträge öffnen',
  }),
  desktopSettings: (): Texts<DesktopSettingsTextKey> => ({
    title: 'Desktop-Einstellungen',
    auto: 'Mit der Desktop-Sitzung im Infobereich starten',
    hint: 'Beim Schließen bleibt die App im Infobereich aktiv. Zum Beenden dort Exit wählen. Meldungen benötigen Anmeldung und Internet.',
    check: 'Nach Updates suchen',
    latest: 'Sie verwenden die neueste verfügbare Version.',
    checking: 'Update wird geprüft…',
    available: 'Verfügbare Version',
    install: 'Bereites Update installieren',
    ready: 'Update heruntergeladen und Signatur geprüft. Bereit zum Neustart.',
    background:
      'Prüfung nach 30 Sekunden, dann alle 6 Stunden im Hintergrund. Bei Fehler erneuter Versuch nach 15 Minuten.',
    idle: 'Automatischer Neustart bei inaktivem Computer',
    never: 'Nur manuelle Bestätigung',
    later: 'Später · 12 Stunden verschieben',
    postponed: 'Automatischer Neustart verschoben bis',
    protected:
      'Nach Feldeingaben pausiert der automatische Neustart für diese Sitzung. Arbeit speichern und manuell installieren.',
    countdown: 'Automatischer Neustart in',
    confirm:
      'Offene Eingaben speichern. Die Installation beendet und startet die App neu. Fortfahren?',
    yes: 'Installieren und neu starten',
    cancel: 'Abbrechen',
    downloading: 'Download und Signaturprüfung…',
    installing: 'Installation und Neustart…',
    error:
      'Prüfung oder Installation fehlgeschlagen. Erneut versuchen; die aktuelle Version läuft weiter.',
    autoError: 'Autostart-Einstellung wurde nicht geändert. Erneut versuchen.',
    retryAuto: 'Autostart prüfen',
    signature:
      'Updates erfordern die kryptografische Transport-Signatur. Der Installer wird über seine minisign-Signatur geprüft.',
  }),
  livePreferences: (): Texts<LivePreferenceTextKey> => ({
    refresh: 'Automatische Aktualisierung',
    seconds: '15 Sekunden',
    sound: 'Ton für neue Nachrichten und Mitteilungen',
    test: 'Ton aktivieren und testen',
    save: 'Einstellungen speichern',
    saved: 'In Ihrem Konto gespeichert.',
    failure: 'Einstellungen wurden nicht gespeichert. Erneut versuchen.',
    help: 'Grünes NEU: die ersten 15 Minuten nach Veröffentlichung. Nachrichten werden separat alle 20 Sekunden geprüft. Im Browser zuerst den Tontest anklicken; eine geschlossene Webseite oder ein Gerät im Ruhezustand erhält keine Hinweise.',
    fresh: 'NEU',
    freshHint: 'In den letzten 15 Minuten veröffentlicht',
    testFailed: 'Ton nicht verfügbar. Berechtigungen und Lautstärke prüfen.',
    reload: 'Erneut laden',
  }),
  webPush: (): Texts<WebPushTextKey> => ({
    title: 'Mitteilungen bei geschlossener App',
    enable: 'Push auf diesem Gerät aktivieren',
    disable: 'Push auf diesem Gerät deaktivieren',
    enabled: 'Dieses Gerät ist für Push angemeldet.',
    disabled: 'Push ist auf diesem Gerät aus.',
    saved: 'Geräteeinstellung gespeichert.',
    fail: 'Änderung nicht bestätigt. Mitteilungsberechtigung und Verbindung prüfen, dann erneut versuchen.',
    unavailable:
      'Web-Push ist hier nicht verfügbar. Einen unterstützten HTTPS-Browser verwenden; iPhone/iPad erfordert das Hinzufügen der App zum Home-Bildschirm. Der Desktop-Client nutzt eigene Mitteilungen.',
    help: 'Optional und pro Gerät aktiviert (bis zu 5). Sperrbildschirme zeigen nur einen allgemeinen Hinweis; für Details anmelden. Zustellung und Ton hängen von System/Browser ab; Energiesparen, Offline-Betrieb oder ausgeschaltete Geräte können sie verzögern. Abmelden deaktiviert dieses Gerät.',
    config: 'Push ist derzeit nicht eingerichtet. Mitteilungen im Konto bleiben verfügbar.',
  }),
};

export type GermanArea = keyof typeof AREAS;
type AreaTexts<A extends GermanArea> = ReturnType<(typeof AREAS)[A]>;

const built = new Map<GermanArea, unknown>();

/** The German object of `area`, built on first request and shared afterwards. */
export function germanTexts<A extends GermanArea>(area: A): AreaTexts<A> {
  let texts = built.get(area) as AreaTexts<A> | undefined;
  if (!texts) {
    texts = Object.freeze(AREAS[area]()) as AreaTexts<A>;
    built.set(area, texts);
  }
  return texts;
}
