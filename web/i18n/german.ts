/**
 * The German text objects of the areas, kept together and built lazily: each area's object is
 * created the first time a German table of that area is read, then shared. An area's table
 * refers to its own entry here (see texts.ts); the keys are checked against the area's types.
 */
import type { AccountTextKey } from './account-texts';
import type { DesktopSettingsTextKey } from './desktop-settings-texts';
import type { DomainTextKey } from './domain-texts';
import type { InboxTextKey } from './inbox-texts';
import type { JobTextKey } from './job-texts';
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
  account: (): Texts<AccountTextKey> => ({
    title: 'Konto und Zugang',
    subtitle: 'Ihr Konto, Ihr Team und Ihre Berechtigungen an einem Ort.',
    account: 'Konto',
    exchange: 'Börse',
    team: 'Team',
    verification: 'Verifizierung',
    messages: 'Nachrichten',
    operations: 'Aufträge',
    notifications: 'Benachrichtigungen',
    ai: 'KI-Hilfe und Guthaben',
    review: 'Anträge prüfen',
    driverSettings: 'Kontoeinstellungen',
    operationsIntro: 'Zugewiesene Aufträge, Stopps und Zustellbestätigungen Ihres Unternehmens.',
    platformAi:
      'Die KI-Hilfe ist ein Dienst der Plattform, auf der Website und im Desktop-Programm gleich. Ihr Unternehmen bestimmt, wer sie nutzt, und das Budget; ein persönliches KI-Konto oder ein Schlüssel ist nicht nötig. Prüfen Sie jeden Vorschlag vor dem Speichern oder Veröffentlichen.',
    disconnected: 'Cloud-Konto ist noch nicht verbunden',
    disconnectedText:
      'Diese Version hat keine Serververbindung. Fuhrpark und Demonstration funktionieren weiterhin auf diesem Gerät.',
    login: 'Anmelden',
    googleSignIn: 'Weiter mit Google',
    demoLink: 'Demonstration ohne Konto ansehen',
    googleHelp:
      'Google teilt nur Ihren Namen und Ihre E-Mail-Adresse. Ein Passwort können Sie später hinzufügen.',
    orEmail: 'oder E-Mail und Passwort verwenden',
    googleUnavailable:
      'Die Google-Anmeldung ist noch nicht aktiv. Sehen Sie sich die Demonstration ohne Konto an oder versuchen Sie es nach Abschluss der Einrichtung erneut.',
    googleCancelled:
      'Die Anmeldung wurde nicht abgeschlossen oder der Link ist abgelaufen. Bitte erneut über die Anmeldeschaltfläche versuchen.',
    networkError: 'Keine Verbindung zum Server. Internetverbindung prüfen und erneut versuchen.',
    signup: 'Konto erstellen',
    reset: 'Passwort vergessen',
    email: 'E-Mail',
    password: 'Passwort',
    passwordHelp: 'Mindestens 12 Zeichen.',
    confirm: 'Passwort bestätigen',
    mismatch: 'Die Passwörter stimmen nicht überein.',
    sendReset: 'Link zum Zurücksetzen senden',
    newPassword: 'Neues Passwort speichern',
    checkEmail:
      'Wenn dieses Konto berechtigt ist, finden Sie einen Link in Ihrer E-Mail. Öffnen Sie ihn im selben Browser, in dem Sie die Anfrage gestartet haben.',
    signout: 'Abmelden',
    confirmed: 'E-Mail bestätigt',
    unconfirmed: 'Bestätigen Sie Ihre E-Mail-Adresse, um fortzufahren.',
    resend: 'Bestätigung erneut senden',
    authError: 'Anmeldung fehlgeschlagen. E-Mail, Passwort und Kontobestätigung prüfen.',
    organization: 'Aktives Unternehmen / Profil',
    fleetWorkspace: 'Fuhrpark und Entwürfe in der Datenbank',
    createOrg: 'Unternehmen oder persönliches Profil hinzufügen',
    name: 'Firmenname / Ihr Name',
    country: 'Land (RS, DE…)',
    kind: 'Wie Sie die Plattform nutzen',
    customer: 'Ich brauche Transport',
    carrier: 'Ich biete Transport an',
    agent: 'Agent / Spediteur',
    create: 'Profil speichern',
    noOrg: 'Fügen Sie Ihr Profil hinzu oder nehmen Sie eine Firmeneinladung an.',
    owner: 'Inhaber',
    dispatcher: 'Disponent',
    driver: 'Fahrer',
    viewer: 'Nur lesen',
    billing: 'Finanzen',
    roleHelp: 'Rollen und Berechtigungen',
    ownerRights: 'Inhaber: Team, Berechtigungen, Fuhrpark, Aufträge, Preisannahme und KI-Budget.',
    dispatcherRights:
      'Disponent: Fuhrpark, Inserate, Angebote, Nachrichten und Auftragsvergabe. Die Annahme von Vereinbarungen gibt der Inhaber gesondert frei.',
    driverRights:
      'Fahrer: nur zugewiesene Aufträge, Kontakte, Navigation und Abhol-/Zustellmeldungen; keine Preise und keine Aufträge anderer Fahrer.',
    viewerRights:
      'Leser: Börse und grundlegende Firmendaten; keine Verwaltung von Fuhrpark, Angeboten oder Team.',
    billingRights:
      'Finanzen: KI-Guthaben und Verbrauch; keine Teamverwaltung und keine Preisannahme.',
    aiRights:
      'KI ist eine eigene Berechtigung, abhängig vom verfügbaren Guthaben; sie ändert weder Rolle noch Annahmerecht.',
    teamHelp:
      'E-Mail des Fahrers oder der Kollegin eingeben, Rolle wählen und den kopierten Link senden. Die Person meldet sich mit derselben E-Mail an und nimmt die Mitgliedschaft an. Einladungen laufen nach 7 Tagen ab; es wird keine E-Mail automatisch gesendet.',
    copyInviteLink: 'Einladungslink kopieren',
    pendingInviteHint:
      'Eine Firmeneinladung liegt bereit. Mit der eingeladenen E-Mail anmelden, dann prüfen und Mitgliedschaft annehmen.',
    teamSearch: 'Team nach E-Mail durchsuchen',
    nextTeam: 'Nächste Mitglieder',
    previousTeam: 'Vorherige Mitglieder',
    noMembers: 'Keine Mitglieder passen zu dieser Suche.',
    removeMember: 'Firmenzugang entfernen',
    removeConfirm:
      'Firmenzugang dieses Mitglieds entfernen? Der Auftragsverlauf bleibt erhalten und das persönliche Konto wird nicht gelöscht.',
    restoreMember: 'Zugang wiederherstellen',
    removedMember: 'Zugang entfernt',
    memberActiveJobs:
      'Dieses Mitglied hat einen unfertigen Auftrag. Vor der Änderung einem anderen Fahrer zuweisen oder stornieren.',
    memberOwnerProtected:
      'Inhaberschaft ist geschützt. Hier kann kein Inhaber entfernt und keine Inhaberschaft übertragen werden.',
    inviteInvalid:
      'Diese Einladung ist abgelaufen, wurde widerrufen oder gehört zu einer anderen E-Mail. Fordern Sie eine neue Einladung für Ihr Konto an.',
    memberExists:
      'Dieses Konto ist bereits aktives Mitglied. Berechtigungen in der Teamliste ändern.',
    invite: 'Einladung vorbereiten',
    inviteEmail: 'E-Mail der eingeladenen Person',
    role: 'Rolle',
    inviteCode: 'Einladungscode',
    copy: 'Kopieren',
    copied: 'Kopiert.',
    inviteReady:
      'Einladung vorbereitet; es wurde keine E-Mail gesendet. Teilen Sie den Code mit der eingeladenen Person. Er gilt sieben Tage und erfordert deren bestätigte E-Mail.',
    previewInvite: 'Einladung prüfen',
    acceptInvite: 'Mitgliedschaft annehmen',
    revoke: 'Einladung widerrufen',
    pendingInvites: 'Offene Einladungen',
    expired: 'Abgelaufen',
    active: 'Aktives Mitglied',
    canAccept: 'Darf Preise und Buchungen annehmen',
    aiEnabled: 'KI aktiviert',
    save: 'Speichern',
    ownerOnly: 'Diese Einstellungen verwaltet der Firmeninhaber.',
    verificationIntro:
      'Die E-Mail-Bestätigung verifiziert weder Identität noch Dokumente. Abzeichen ändern sich erst nach einer Prüfung durch eine berechtigte Person.',
    verificationScope:
      'E-Mail: 10 %. Frachtführer: Identität 30 %, Anbieterregistrierung 30 %, passende Fahrzeugzulassung/-foto 30 %. Auftraggeber oder Agent: Identität 45 % und Registrierung 45 %. Dies verifiziert nicht jedes Fahrzeug des Fuhrparks.',
    identity: 'Identität der verantwortlichen Person',
    company: 'Firmen- / Anbieterregistrierung',
    vehicle_registration: 'Fahrzeugzulassung',
    vehicle_photo: 'Fahrzeugfoto',
    documentKind: 'Nachweis zur Prüfung',
    subject: 'Personenbezeichnung oder Kennzeichen',
    subjectHelp:
      'Für Zulassung und Foto desselben Fahrzeugs dieselbe Bezeichnung verwenden. Keine Passnummern eingeben.',
    file: 'Dokument (PDF, JPG oder PNG, bis 8 MB)',
    upload: 'Zur Prüfung senden',
    pending: 'In Prüfung',
    approved: 'Genehmigt',
    rejected: 'Änderungen nötig',
    validUntil: 'Gültig bis',
    verified: 'Verifizierung abgeschlossen',
    notVerified: 'Verifizierung unvollständig',
    noDocuments: 'Noch keine eingereichten Dokumente.',
    privateDocuments:
      'Nur Antragsteller und berechtigte Prüfer sehen das Dokument. Andere Nutzer sehen nur das Ergebnis.',
    download: 'Dokument herunterladen',
    reason: 'Begründung der Prüfung',
    approve: 'Dokument genehmigen',
    reject: 'Änderungen anfordern',
    noQueue: 'Keine Anträge zu prüfen.',
    reviewFilter: 'Angezeigte Anträge',
    revoked: 'Verifizierung widerrufen',
    revokeVerification: 'Genehmigung widerrufen',
    invalidFile: 'PDF, JPG oder PNG bis 8 MB wählen.',
    balance: 'Verfügbares KI-Guthaben',
    monthly: 'Monatliches Guthabenlimit',
    spent: 'Diesen Monat verbraucht',
    creditsInfo:
      'Es gibt kein KI-Abonnement und keine Nutzergebühr. Guthaben sind technische Einheiten zur Nutzungssteuerung, keine Geldschuld. Der Inhaber wählt die berechtigten Mitglieder. Eine Textanalyse kostet 1 Guthaben, ein Foto 3; bei fehlgeschlagener Verarbeitung wird es erstattet.',
    paymentPending:
      'Abrechnung und Guthabenkauf sind nicht aktiv. Künftige optionale KI-Pakete erfordern die vorherige Zustimmung des Unternehmens.',
    text: 'Inseratstext',
    analyze: 'Analysieren',
    aiResult: 'Vorschlag',
    aiNote: 'Vorschlag vor dem Speichern oder Veröffentlichen prüfen.',
    noAi: 'KI-Hilfe ist für Ihr Konto nicht aktiviert.',
    budgetError: 'KI ist deaktiviert oder Guthaben / Monatskontingent reichen nicht aus.',
    unknown: 'Nicht erkannt',
    noThreads: 'Noch keine Unterhaltungen.',
    privacy:
      'Unterhaltungen sind privat zwischen Inserent und einem bietenden Unternehmen. Andere Bieter sehen weder Bieter noch Preis.',
    writeMessage: 'Nachricht schreiben',
    send: 'Senden',
    refresh: 'Aktualisieren',
    saved: 'Auf dem Server gespeichert.',
    busy: 'Wird bearbeitet…',
    error:
      'Die Aktion wurde nicht abgeschlossen. Verbindung und Zugriff prüfen, dann erneut versuchen.',
    loading: 'Konto wird geladen…',
  }),
  jobs: (): Texts<JobTextKey> => ({
    reputation: 'Bewertungen',
    noReviews: 'Noch keine veröffentlichten Bewertungen.',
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
