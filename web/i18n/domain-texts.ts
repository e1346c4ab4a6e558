/**
 * User-facing texts of the domain: the error texts (keys `error_` + code) and the labels of
 * vehicle types, cargo categories and customs options (keys `vehicle_`, `cargo_`, `customs_` +
 * value). The workspace text table includes these keys and other areas read them from there.
 */
import { germanTexts } from './german';
import type { UiLanguage } from './language';
import { textTable, type TextTable } from './texts';
import type { CargoCategory, CustomsOption, VehicleType } from '../domain/enums';
import {
  isDomainError,
  isErrorCode,
  type DomainErrorCode,
  type ErrorTextKey,
} from '../domain/errors';

export type ValueLabelKey =
  `vehicle_${VehicleType}` | `cargo_${CargoCategory}` | `customs_${CustomsOption}`;

export type DomainTextKey = ErrorTextKey | ValueLabelKey;

const en: Record<DomainTextKey, string> = {
  error_invalid_choice: 'Check the selected value and two-letter country code.',
  error_invalid_number: 'Enter valid positive quantities. Pallet counts must be whole numbers.',
  error_invalid_market: 'Check required listing and offer fields, contacts, dates and quantities.',
  error_invalid_postal_code: 'Invalid postal code.',
  error_invalid_price: 'Enter a positive price with the precision supported by its currency.',
  error_offer_expired: 'The offer has expired. Renew it before preparing an agreement.',
  error_linked_resource: 'A trip draft uses this record. Edit or remove that draft first.',
  error_over_capacity: 'Cargo exceeds payload or pallet capacity on part of the route.',
  error_listing_changed: 'The listing changed. Load its latest version and revise the offer.',
  error_listing_closed: 'This listing is archived. Reopen it first.',
  error_offer_replaced: 'A newer version of this offer exists. Open the latest one.',
  error_duplicate_agreement: 'An agreement draft for this offer version already exists.',
  error_missing_company: 'Save company details first.',
  error_invalid_backup: 'Invalid backup. Existing data has not changed.',
  error_required: 'Complete required fields and choose at least one cargo category.',
  error_invalid_email: 'Check the email address.',
  error_invalid_phone: 'Check the phone number, including its country code.',
  error_duplicate_id: 'The backup contains duplicate records.',
  error_invalid_dates: 'Finish must be after departure, with valid dates.',
  error_invalid_route: 'Every load needs collection before delivery at a later stop.',
  error_missing_resource: 'Choose an existing vehicle and driver.',
  error_unsupported_capacity: 'Enter vehicle pallet capacity before planning pallets.',
  error_unsupported_backup: 'This backup version is not supported.',
  error_duplicate_plate: 'A vehicle with this plate and country already exists.',
  error_resource_unavailable: 'The vehicle or driver is unavailable. Check availability.',
  error_backup_too_large:
    'The local workspace exceeds the 20 MB backup limit. Export a copy and reduce its size before saving.',
  error_storage_conflict:
    'Another window changed the data. Load the latest workspace before saving.',
  error_storage_unavailable: 'Saving failed. Data has not been confirmed as saved.',
  error_cloud_pending:
    'Check the previous unsent change, or download its backup and cancel sending it, first.',
  error_cloud_profile_required: 'Add a company or profile in Account first.',
  error_cloud_readonly: 'Only an owner or dispatcher can edit the shared fleet.',
  error_cloud_unavailable:
    'The database has not confirmed the save. Check your connection and retry the unsent change.',
  vehicle_van: 'Van',
  vehicle_rigid: 'Rigid truck',
  vehicle_tractor: 'Tractor with semitrailer',
  vehicle_car_transporter: 'Car transporter',
  vehicle_refrigerated: 'Refrigerated truck',
  vehicle_other: 'Other vehicle',
  cargo_parcels: 'Parcels',
  cargo_pallets: 'Pallets',
  cargo_vehicles: 'Vehicles',
  cargo_furniture: 'Furniture',
  cargo_appliances: 'Household appliances',
  cargo_machines: 'Machines',
  cargo_other: 'Other cargo',
  customs_non_customs: 'Non-customs cargo',
  customs_customs: 'Customs cargo',
  customs_by_agreement: 'By agreement / not specified',
};

const sr: Record<DomainTextKey, string> = {
  error_invalid_choice: 'Proverite izabranu vrednost i dvoslovnu oznaku države.',
  error_invalid_number: 'Unesite važeće pozitivne količine. Broj paleta mora biti ceo broj.',
  error_invalid_market: 'Proverite obavezna polja oglasa i ponude, kontakte, datume i količine.',
  error_invalid_postal_code: 'Neispravan poštanski broj.',
  error_invalid_price: 'Unesite pozitivan iznos sa brojem decimala koji odgovara valuti.',
  error_offer_expired: 'Rok ponude je istekao. Obnovite podatke pre pripreme dogovora.',
  error_linked_resource: 'Ovaj unos koristi nacrt ture. Prvo izmenite ili obrišite taj nacrt.',
  error_over_capacity: 'Teret premašuje nosivost ili broj paletnih mesta na delu rute.',
  error_listing_changed: 'Oglas je izmenjen. Učitajte najnoviju verziju i obnovite ponudu.',
  error_listing_closed: 'Ovaj oglas je arhiviran. Prvo ga ponovo otvorite.',
  error_offer_replaced: 'Postoji novija verzija ove ponude. Otvorite najnoviju.',
  error_duplicate_agreement: 'Nacrt dogovora za ovu verziju ponude već postoji.',
  error_missing_company: 'Prvo sačuvajte podatke firme.',
  error_invalid_backup: 'Kopija nije ispravna. Postojeći podaci nisu promenjeni.',
  error_required: 'Popunite obavezna polja i izaberite bar jednu vrstu tereta.',
  error_invalid_email: 'Proverite e-mail adresu.',
  error_invalid_phone: 'Proverite broj telefona, uključujući pozivni broj.',
  error_duplicate_id: 'Kopija sadrži duplirane zapise.',
  error_invalid_dates: 'Završetak mora biti posle polaska, sa važećim datumima.',
  error_invalid_route: 'Svaki teret mora prvo biti preuzet, pa isporučen na narednoj stanici.',
  error_missing_resource: 'Izaberite postojeće vozilo i vozača.',
  error_unsupported_capacity: 'Unesite paletni kapacitet vozila pre planiranja paleta.',
  error_unsupported_backup: 'Verzija ove kopije nije podržana.',
  error_duplicate_plate: 'Vozilo sa ovom registracijom i državom već postoji.',
  error_resource_unavailable: 'Vozilo ili vozač nisu dostupni. Proverite raspoloživost.',
  error_backup_too_large:
    'Lokalni prostor prelazi limit kopije od 20 MB. Sačuvajte kopiju i smanjite obim pre novog upisa.',
  error_storage_conflict:
    'Drugi prozor je promenio podatke. Učitajte najnovije stanje pre čuvanja.',
  error_storage_unavailable: 'Čuvanje nije uspelo. Podaci nisu potvrđeni kao sačuvani.',
  error_cloud_pending:
    'Prvo proverite prethodnu neposlatu izmenu ili preuzmite njenu kopiju i odustanite od slanja.',
  error_cloud_profile_required: 'Prvo dodajte firmu ili profil u Nalogu.',
  error_cloud_readonly: 'Za izmenu zajedničke flote potreban je vlasnik ili dispečer.',
  error_cloud_unavailable:
    'Baza nije potvrdila čuvanje. Proverite vezu i ponovo proverite neposlatu izmenu.',
  vehicle_van: 'Kombi',
  vehicle_rigid: 'Solo kamion',
  vehicle_tractor: 'Tegljač sa poluprikolicom',
  vehicle_car_transporter: 'Auto transporter',
  vehicle_refrigerated: 'Frigo',
  vehicle_other: 'Drugo vozilo',
  cargo_parcels: 'Paketi',
  cargo_pallets: 'Palete',
  cargo_vehicles: 'Vozila',
  cargo_furniture: 'Nameštaj',
  cargo_appliances: 'Kućni uređaji',
  cargo_machines: 'Mašine',
  cargo_other: 'Drugi teret',
  customs_non_customs: 'Nije carinska roba',
  customs_customs: 'Carinska roba',
  customs_by_agreement: 'Po dogovoru / nije navedeno',
};

/** Error texts and value labels in the three languages. */
export const DOMAIN_TEXTS: TextTable<DomainTextKey> = textTable(sr, en, () =>
  germanTexts('domain'),
);

/**
 * The text of a domain failure: a `DomainError` (or its code) gives its own text; anything else
 * gives `fallback`'s text (the caller decides what an unexpected failure means to the user).
 */
export function errorText(
  failure: unknown,
  language: UiLanguage,
  fallback: DomainErrorCode = 'invalid_market',
): string {
  const texts = DOMAIN_TEXTS[language];
  if (isDomainError(failure)) return texts[`error_${failure.code}`];
  if (isErrorCode(failure)) return texts[`error_${failure}`];
  return texts[`error_${fallback}`];
}

export function vehicleLabel(value: VehicleType, language: UiLanguage): string {
  return DOMAIN_TEXTS[language][`vehicle_${value}`];
}

export function cargoLabel(value: CargoCategory, language: UiLanguage): string {
  return DOMAIN_TEXTS[language][`cargo_${value}`];
}

export function customsLabel(value: CustomsOption, language: UiLanguage): string {
  return DOMAIN_TEXTS[language][`customs_${value}`];
}
