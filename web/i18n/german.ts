/**
 * The German text objects of the areas, kept together and built lazily: each area's object is
 * created the first time a German table of that area is read, then shared. An area's table
 * refers to its own entry here (see texts.ts); the keys are checked against the area's types.
 */
import type { DomainTextKey } from './domain-texts';
import type { RoadEquipmentTextKey } from './road-equipment-texts';
import type { SpaceTextKey } from './space-texts';
import type { Texts } from './texts';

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
  roadEquipment: (): Texts<RoadEquipmentTextKey> => ({
    title: 'Ausstattung und Temperatur',
    equipment: 'Benötigte / vorhandene Ausstattung',
    min: 'Temperatur von °C',
    max: 'Temperatur bis °C',
    hint: 'Leer bedeutet nicht angegeben, nicht bestätigte Eignung.',
    all: 'Alle',
    tail_lift: 'Ladebordwand',
    pallet_jack: 'Hubwagen',
    crane: 'Kran',
    side_loading: 'Seitenbeladung',
    top_loading: 'Beladung von oben',
    ramps: 'Laderampen',
  }),
  // Checked against the workspace's own keys where its table is built (web/workspace/texts.ts).
  workspace: () => ({
    brand: 'Lornavi',
    workingName: 'Fuhrpark-Arbeitsbereich',
    skipToContent: 'Zum Hauptinhalt springen',
    language: 'Sprache des Fahrers',
    home: 'Übersicht',
    market: 'Börse',
    company: 'Firma',
    vehicles: 'Fahrzeuge',
    drivers: 'Fahrer',
    trips: 'Touren',
    account: 'Konto',
    mainNavigation: 'Hauptnavigation',
    local: 'Lokaler Arbeitsbereich',
    cloudWorkspace: 'Firmendatenbank',
    localNote:
      'Fuhrpark und Tourenentwürfe bleiben in diesem Browser. Unter Konto finden Sie die gemeinsame Börse, das Team und die Verifizierung.',
    cloudNote:
      'Die Daten Ihrer Firma werden in der Datenbank gespeichert und sind nach der Anmeldung auf einem anderen Gerät verfügbar.',
    draftNotice:
      'Gespeicherte Angaben bestätigen keine Verifizierung und reservieren keinen Transport.',
    draft: 'Entwurf',
    loading: 'Arbeitsbereich wird geöffnet…',
    localError:
      'Lokaler Speicher nicht verfügbar. Browserberechtigungen und freien Speicherplatz prüfen.',
    cloudFailure: 'Die Datenbank ist derzeit nicht erreichbar',
    retry: 'Erneut versuchen',
    saved: 'Auf diesem Gerät gespeichert',
    savedCloud: 'In der Firmendatenbank gespeichert',
    externalChange:
      'Ein anderes Fenster hat den Arbeitsbereich geändert. Vor dem Speichern aktuelle Daten laden.',
    reload: 'Aktuelle Daten laden',
    close: 'Schließen',
    complexDraftReadOnly:
      'Dieser Entwurf hat mehrere Stopps oder Ladungen. Sie können ihn derzeit ansehen und exportieren. Erweiterte Bearbeitung folgt später; gespeicherte Daten bleiben unverändert.',
    driverPreview: 'Auftragsvorschau für den Fahrer',
    welcomeTitle: 'Fracht, Fuhrpark und Touren an einem Ort',
    welcomeText:
      'Melden Sie sich an, um die Daten Ihrer Firma zu speichern und auf einem anderen Gerät zu öffnen. Oder testen Sie zuerst die Demo ohne Konto.',
    welcomeSignIn: 'Anmelden und in der Datenbank speichern',
    showcaseFull: 'Volle Demo: Angebot → Lieferung',
    cloudSetup: 'Profil hinzufügen, um Daten in der Datenbank zu speichern',
    cloudRestricted: 'Ihre zugewiesenen Touren finden Sie in Ihrem Konto',
    cloudRestrictedText:
      'Fahrer sehen nur zugewiesene Aufträge. Eigentümer oder Disponent verwalten Fuhrpark und Entwürfe.',
    cloudOpen: 'Konto und Team öffnen',
    cloudPending:
      'Die Datenbank hat diese Änderung nicht bestätigt. Sie wartet auf diesem Gerät auf eine erneute Prüfung.',
    cloudRetry: 'Prüfen und erneut speichern',
    cloudDiscard: 'Ungesendete Änderung herunterladen und verwerfen',
    cloudDiscardConfirm:
      'Ungesendete Änderung herunterladen und aus der Warteschlange entfernen? Datenbankeinträge bleiben unverändert.',
    cloudTransfer: 'Vorhandene Daten von diesem Gerät übertragen',
    cloudTransferText:
      'Die Übertragung ist nur in den leeren Arbeitsbereich der gewählten Firma möglich. Das lokale Original bleibt erhalten. Demobeispiele werden nicht übertragen.',
    cloudTransferConfirm:
      'Firma, Fuhrpark, Entwürfe und Fotos dieses Geräts in die Datenbank der gewählten Firma übertragen? Prüfen Sie, dass die Einträge zu dieser Firma gehören.',
    cloudRefresh: 'Aus der Datenbank aktualisieren',
    demoTitle: 'Plattform erkunden',
    demoIntro:
      'Beispielfahrzeuge, Fahrer, Touren und Börseninserate in diesen Browser laden und jede Seite ohne Konto ausprobieren.',
    demoStart: 'Demo ausprobieren',
    demoAccount: 'Anmelden / Konto erstellen',
    demoShowcase: 'Angebote und Lieferung testen',
    demoBanner:
      'Demodaten nur in diesem Browser. Keine echten Sendungen, Angebote oder bestätigten Buchungen.',
    demoRefresh: 'Demobeispiele erneuern',
    demoRefreshConfirm:
      'Demodaten durch neue Beispiele ersetzen? Echte Firmendaten bleiben unverändert.',
    demoEnd: 'Demo beenden',
    demoResetConfirm:
      'Lokale Demodaten und Änderungen löschen? Abbrechen und zuerst eine Sicherung exportieren, wenn Sie sie behalten möchten. Echte Konten und Daten in der Datenbank werden nicht gelöscht.',
    demoEnded: 'Demo beendet. Sie können mit Ihren eigenen Daten beginnen.',
    backup: 'Sicherung',
    backupText:
      'Laden Sie eine Sicherung herunter, bevor Sie den Computer wechseln oder Browserdaten löschen. Sie enthält die eingegebenen Kontakte.',
    export: 'Sicherung herunterladen',
    import: 'Sicherung importieren',
    confirmImport:
      'Diesen lokalen Arbeitsbereich durch die Sicherung ersetzen? Zuerst eine Kopie des aktuellen Arbeitsbereichs herunterladen.',
    confirmImportCloud:
      'Den gemeinsamen Arbeitsbereich Ihrer Organisation durch die Sicherung ersetzen? Das ändert Fuhrpark und Entwürfe für alle Mitglieder. Zuerst eine Kopie des aktuellen Arbeitsbereichs herunterladen.',
    restored: 'Sicherung wiederhergestellt.',
    invalidFile: 'JSON-Sicherung bis 20 MB auswählen.',
    lastSaved: 'Zuletzt gespeichert',
    searchVehicles: 'Name, Kennzeichen oder Ladungsart',
    searchDrivers: 'Name, Telefon oder E-Mail des Fahrers',
    searchTrips: 'Route, Referenz, Fahrer oder Kennzeichen',
    searchVehiclesShort: 'Fahrzeuge suchen',
    searchDriversShort: 'Fahrer suchen',
    searchTripsShort: 'Touren suchen',
    allStatuses: 'Jede Verfügbarkeit',
    sortBy: 'Reihenfolge',
    earliestFirst: 'Früheste Abfahrt zuerst',
    latestFirst: 'Späteste Abfahrt zuerst',
    noResults: 'Keine passenden Ergebnisse',
    noResultsHelp: 'Kürzeren Namen versuchen oder gewählte Filter entfernen.',
    clearFilters: 'Suche und Filter zurücksetzen',
    updatingResults: 'Suche läuft…',
    ofResults: 'von',
    pages: 'Ergebnisseiten',
    previousPage: 'Vorherige Seite',
    nextPage: 'Nächste Seite',
    routeAndCargo: 'Route und Ladung',
    vehicleAndDriver: 'Fahrzeug und Fahrer',
    view: 'Ansehen',
    allTrips: 'Alle Touren',
    startTitle: 'Stellen Sie Ihre erste Crew zusammen',
    startText:
      'Beginnen Sie mit Ihrer Firma, fügen Sie ein Fahrzeug und einen Fahrer hinzu und bereiten Sie dann den ersten Auftrag vor. Den restlichen Fuhrpark später ergänzen.',
    companyTitle: 'Angaben zu Ihrer Firma',
    companyText: 'Ein Firmenprofil für Fahrzeuge, Fahrer und künftige Vereinbarungen.',
    setup: 'Ersten Auftrag vorbereiten',
    setupOf: 'Schritte gespeichert',
    stepCompany: 'Firmenangaben',
    stepVehicle: 'Erstes Fahrzeug',
    stepDriver: 'Fahrerkontakt',
    stepTrip: 'Tourenentwurf',
    overviewTitle: 'Ihr Fuhrpark an einem Ort',
    overviewText: 'Fahrzeuge prüfen und die nächste Tour vorbereiten.',
    unverified: 'Verifizierung nicht begonnen',
    contactOnly: 'Kontakt gespeichert · keine Einladung gesendet',
    companyName: 'Firmenname',
    country: 'Land der Registrierung',
    countryHelp: 'Zweistelliger Code, z. B. RS, DE oder US.',
    registration: 'Registernummer',
    address: 'Geschäftsadresse',
    email: 'E-Mail',
    phone: 'Telefon',
    companySave: 'Firma speichern',
    save: 'Speichern',
    saving: 'Wird gespeichert…',
    edit: 'Bearbeiten',
    cancel: 'Abbrechen',
    vehiclesTitle: 'Fahrzeuge und freier Laderaum',
    vehiclesText: 'Legen Sie fest, was jedes Fahrzeug transportieren kann und will.',
    addVehicle: 'Fahrzeug hinzufügen',
    firstVehicle: 'Erstes Fahrzeug hinzufügen',
    emptyVehicles: 'Transporter, Lkw oder Autotransporter — Ausstattung und Ladungsarten wählen.',
    vehicleName: 'Fahrzeugbezeichnung',
    plate: 'Kennzeichen',
    vehicleType: 'Fahrzeugtyp',
    payload: 'Nutzlast (kg)',
    palletSpaces: 'Palettenplätze',
    optional: 'optional',
    cargoAccepted: 'Ladung, die ich annehme',
    cargoHelp: 'Mehrere Kategorien unabhängig vom Fahrzeugtyp wählen.',
    customs: 'Anzuzeigende Zollhinweise',
    customsHelp: 'Das sind Ihre Filter, keine Zollfreigabe der Plattform.',
    status: 'Verfügbarkeit',
    available: 'Verfügbar',
    maintenance: 'Wartung',
    inactive: 'Inaktiv',
    unavailable: 'Nicht verfügbar',
    driversTitle: 'Die Menschen hinter Ihrem Transport',
    driversText: 'Kontakte Ihrer Fahrer und ihre Verfügbarkeit für die nächste Tour.',
    addDriver: 'Fahrer hinzufügen',
    firstDriver: 'Ersten Fahrer hinzufügen',
    emptyDrivers:
      'Eigenen Kontakt eintragen, wenn Sie selbst fahren, oder einen Mitarbeiter hinzufügen.',
    driverName: 'Vollständiger Name',
    contactHelp: 'Telefon oder E-Mail genügt. Dabei wird noch kein Fahrerkonto angelegt.',
    tripsTitle: 'Touren in Vorbereitung',
    tripsText: 'Abholung, Zustellung und Laderaum vor der Disposition planen.',
    addTrip: 'Neue Tour',
    emptyTrips: 'Ihre erste Tour beginnt hier',
    emptyTripsText: 'Fahrzeug und Fahrer hinzufügen, dann Orte und Ladung verbinden.',
    tripPrerequisite:
      'Zuerst eine Firma, ein verfügbares Fahrzeug und einen verfügbaren Fahrerkontakt speichern.',
    selectVehicle: 'Fahrzeug',
    selectDriver: 'Fahrer',
    departure: 'Geplante Abfahrt',
    end: 'Geplantes Ende',
    timezone: 'Zeitzone dieses Plans',
    pickup: 'Abholung',
    delivery: 'Zustellung',
    site: 'Firma oder Standort',
    stopAddress: 'Genaue Adresse und Zufahrt',
    contactName: 'Ansprechpartner',
    contactPhone: 'Telefon des Standorts',
    reference: 'Abholnummer / Referenz',
    notes: 'Hinweise für den Fahrer',
    cargoDescription: 'Was transportiert wird',
    cargoCategory: 'Ladungsart',
    weight: 'Ladungsgewicht (kg)',
    pallets: 'Anzahl Paletten',
    saveTrip: 'Tourenentwurf speichern',
    viewTrip: 'Fahrervorschau',
    previewNote: 'Dies ist eine lokale Vorschau. Der Auftrag wurde nicht an den Fahrer gesendet.',
    load: 'Ladung',
    remaining: 'Freier Laderaum auf diesem Abschnitt',
    plannedCapacity: 'Geplante Auslastung',
    navigate: 'Navigation öffnen',
    call: 'Ansprechpartner anrufen',
    noContact: 'Noch kein Kontakt eingetragen',
    planned: 'Geplant',
    back: 'Zurück zu den Touren',
    editTrip: 'Tour bearbeiten',
    delete: 'Löschen',
    confirmDelete:
      'Diesen lokalen Entwurf löschen? Er lässt sich nur aus einer Sicherung wiederherstellen.',
    conflict:
      'Dieser Entwurf überschneidet sich mit einem anderen Entwurf für dasselbe Fahrzeug oder denselben Fahrer. Zeitplan vor der Disposition prüfen.',
    next: 'Nächster Schritt',
    open: 'Öffnen',
    companyRequired: 'Zuerst die Firmenangaben eintragen.',
    routeMissing: 'Entwurf nicht gefunden.',
    safety: 'Diese Ansicht nur bei stehendem Fahrzeug verwenden.',
    activeVehicles: 'verfügbare Fahrzeuge',
    driverContacts: 'Fahrerkontakte',
    tripDrafts: 'Tourenentwürfe',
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
