/**
 * Texts of the member profile, of the member types and of the company areas. Other areas (the
 * exchange, the deals, the demos) read them too, so each table holds all three languages itself.
 */
import type { TextTable, Texts } from '../i18n/texts';

type Table<K extends string> = TextTable<K>;

function table<K extends string>(sr: Texts<K>, en: Texts<K>, de: Texts<K>): Table<K> {
  return Object.freeze({ sr, en, de });
}

export type MemberProfileTextKey =
  | 'title'
  | 'completion'
  | 'distinct'
  | 'verified'
  | 'pending'
  | 'identity'
  | 'company'
  | 'vehicle'
  | 'bio'
  | 'photo'
  | 'help'
  | 'missingPhoto'
  | 'missingBio'
  | 'save'
  | 'saved'
  | 'remove'
  | 'retry'
  | 'failure'
  | 'privacy'
  | 'readonly'
  | 'loading'
  | 'unavailable';

export const memberProfileTexts: Table<MemberProfileTextKey> = table(
  {
    title: 'Profil člana',
    completion: 'Popunjenost profila',
    distinct: 'Popunjenost nije potvrda identiteta. Proveru dokumenata odobrava administrator.',
    verified: 'Dokumenti potvrđeni',
    pending: 'Verifikacija nije završena',
    identity: 'Identitet potvrđen',
    company: 'Firma potvrđena',
    vehicle: 'Vozilo potvrđeno',
    bio: 'Kratak opis',
    photo: 'Fotografija profila / logo',
    help: 'JPG, PNG ili WebP do 8 MB; pretvara se u malu sliku bez metapodataka fotografije. Ne postavljajte lična dokumenta.',
    missingPhoto: 'Dodajte fotografiju ili logo (+20%)',
    missingBio: 'Dodajte kratak opis (+20%)',
    save: 'Sačuvaj profil',
    saved: 'Profil je sačuvan na vašem nalogu.',
    remove: 'Ukloni fotografiju profila',
    retry: 'Ponovo učitaj profil',
    failure:
      'Profil nije sačuvan ili učitan. Proverite vezu. Ako ga je drugi uređaj izmenio, ponovo ga učitajte pre izmene.',
    privacy:
      'Vaš profil ponude vidi samo druga strana razgovora. Ostali ponuđači ne vide ko je ponudio ni cene.',
    readonly: 'Samo vlasnik naloga može da menja ovaj profil.',
    loading: 'Učitavanje profila…',
    unavailable: 'Profil ovog člana nije dostupan.',
  },
  {
    title: 'Member profile',
    completion: 'Profile completeness',
    distinct:
      'Completeness is not identity verification. An administrator approves document checks.',
    verified: 'Documents verified',
    pending: 'Verification incomplete',
    identity: 'Identity verified',
    company: 'Company verified',
    vehicle: 'Vehicle verified',
    bio: 'Short description',
    photo: 'Profile photo / logo',
    help: "JPG, PNG or WebP up to 8 MB; turned into a small picture without the photo's metadata. Do not upload identity documents.",
    missingPhoto: 'Add a photo or logo (+20%)',
    missingBio: 'Add a short description (+20%)',
    save: 'Save profile',
    saved: 'Profile saved to your account.',
    remove: 'Remove profile photo',
    retry: 'Reload profile',
    failure:
      'Profile could not be saved or loaded. Check your connection. If another device changed it, reload before editing.',
    privacy:
      'Only the other conversation party sees your bid profile. Other bidders cannot see who bid or their prices.',
    readonly: 'Only the account owner can edit this profile.',
    loading: 'Loading profile…',
    unavailable: "This member's profile is not available.",
  },
  {
    title: 'Mitgliedsprofil',
    completion: 'Profilvollständigkeit',
    distinct:
      'Vollständigkeit ist keine Identitätsprüfung. Dokumentenprüfungen genehmigt ein Administrator.',
    verified: 'Dokumente verifiziert',
    pending: 'Verifizierung unvollständig',
    identity: 'Identität verifiziert',
    company: 'Unternehmen verifiziert',
    vehicle: 'Fahrzeug verifiziert',
    bio: 'Kurzbeschreibung',
    photo: 'Profilfoto / Logo',
    help: 'JPG, PNG oder WebP bis 8 MB; wird ohne Fotometadaten zu einem kleinen Bild verkleinert. Keine Ausweisdokumente hochladen.',
    missingPhoto: 'Foto oder Logo hinzufügen (+20 %)',
    missingBio: 'Kurzbeschreibung hinzufügen (+20 %)',
    save: 'Profil speichern',
    saved: 'Profil in Ihrem Konto gespeichert.',
    remove: 'Profilfoto entfernen',
    retry: 'Profil neu laden',
    failure:
      'Profil konnte nicht gespeichert oder geladen werden. Verbindung prüfen. Wurde es auf einem anderen Gerät geändert, vor dem Bearbeiten neu laden.',
    privacy:
      'Nur die andere Gesprächspartei sieht Ihr Angebotsprofil. Andere Bieter sehen weder Bieter noch Preise.',
    readonly: 'Nur der Kontoinhaber kann dieses Profil bearbeiten.',
    loading: 'Profil wird geladen…',
    unavailable: 'Das Profil dieses Mitglieds ist nicht verfügbar.',
  },
);

export type MemberTypeTextKey =
  | 'type'
  | 'business'
  | 'individual'
  | 'hint'
  | 'foreign'
  | 'registration'
  | 'vehicle'
  | 'unspecified'
  | 'restricted';

export const memberTypeTexts: Table<MemberTypeTextKey> = table(
  {
    type: 'Vrsta člana',
    business: 'Firma',
    individual: 'Fizičko lice',
    hint: 'Fizička lica prevoze pakete i manje zbirne pošiljke kombijem, uključujući kućne aparate i nameštaj; bez velikih poslova i bez profila agenta.',
    foreign:
      'Firme iz bilo koje države mogu dodati profil sa državom registracije i lokalnim matičnim brojem.',
    registration: 'Matični / registarski broj firme',
    vehicle: 'Vrsta vozila za ovaj oglas',
    unspecified: 'Nije navedeno / druga vrsta',
    restricted:
      'Ovaj prevoz nije dostupan fizičkim licima. Izaberite paket ili manju zbirnu pošiljku kombijem.',
  },
  {
    type: 'Member type',
    business: 'Business',
    individual: 'Individual member',
    hint: 'Individual members move parcels and small groupage shipments by van, household appliances and furniture included; no large jobs and no agency profile.',
    foreign:
      'Businesses from any country may add a profile with their registration country and local registration number.',
    registration: 'Business registration number',
    vehicle: 'Vehicle type for this listing',
    unspecified: 'Not specified / other type',
    restricted:
      'This transport is unavailable to individuals. Choose a parcel or small groupage shipment by van.',
  },
  {
    type: 'Mitgliedsart',
    business: 'Unternehmen',
    individual: 'Privatperson',
    hint: 'Privatpersonen befördern Pakete und kleine Sammelgutsendungen mit dem Transporter, auch Haushaltsgeräte und Möbel; keine Großaufträge und kein Agenturprofil.',
    foreign:
      'Unternehmen aus jedem Land können ein Profil mit Registrierungsland und lokaler Registernummer anlegen.',
    registration: 'Handelsregisternummer',
    vehicle: 'Fahrzeugart für dieses Inserat',
    unspecified: 'Nicht angegeben / andere Art',
    restricted:
      'Dieser Transport ist für Privatpersonen nicht verfügbar. Paket oder kleine Sammelgutsendung per Transporter wählen.',
  },
);

export type CompanyAreaTextKey =
  | 'hint'
  | 'loading'
  | 'error'
  | 'retry'
  | 'demo'
  | 'demoHint'
  | 'empty'
  | 'active'
  | 'all'
  | 'saveHint';

export const companyAreaTexts: Table<CompanyAreaTextKey> = table(
  {
    hint: 'Berza prikazuje samo oglase u vrstama transporta i obimima usluge vaše firme.',
    loading: 'Učitavanje područja firme…',
    error: 'Područja firme nisu učitana. Pokušajte ponovo da otvorite podešenu berzu.',
    retry: 'Ponovo učitaj područja firme',
    demo: 'Primer područja firme',
    demoHint: 'U demonstraciji se područja čuvaju samo na ovoj stranici.',
    empty: 'Nijedan oglas ne odgovara područjima firme.',
    active: 'Automatski filter firme',
    all: 'Sva dozvoljena područja',
    saveHint: 'Čuva se za firmu i njene vlasnike/dispečere. Prazan izbor znači sva područja.',
  },
  {
    hint: "The exchange shows only listings in your company's transport modes and service scopes.",
    loading: 'Loading company areas…',
    error: 'Company areas could not be loaded. Retry to open your configured exchange.',
    retry: 'Reload company areas',
    demo: 'Example company areas',
    demoHint: 'In the demonstration the areas are kept on this page only.',
    empty: "No listing matches the company's areas.",
    active: 'Automatic company filter',
    all: 'All permitted areas',
    saveHint: 'Saved for the company and its owners/dispatchers. Empty selection means all areas.',
  },
  {
    hint: 'Die Börse zeigt nur Inserate in den Verkehrsträgern und Leistungsumfängen Ihres Unternehmens.',
    loading: 'Unternehmensbereiche werden geladen…',
    error:
      'Unternehmensbereiche konnten nicht geladen werden. Erneut versuchen, um die eingestellte Börse zu öffnen.',
    retry: 'Unternehmensbereiche neu laden',
    demo: 'Beispielbereiche des Unternehmens',
    demoHint: 'In der Demonstration werden die Bereiche nur auf dieser Seite gehalten.',
    empty: 'Kein Inserat passt zu den Unternehmensbereichen.',
    active: 'Automatischer Unternehmensfilter',
    all: 'Alle zulässigen Bereiche',
    saveHint:
      'Für das Unternehmen und seine Inhaber/Disponenten gespeichert. Keine Auswahl bedeutet alle Bereiche.',
  },
);
