import { describe, expect, it } from 'vitest';
import { CARGO_CATEGORIES, CUSTOMS_OPTIONS, VEHICLE_TYPES } from '../domain/enums';
import { DomainError, ERROR_CODES } from '../domain/errors';
import {
  DOMAIN_TEXTS,
  cargoLabel,
  customsLabel,
  errorText,
  vehicleLabel,
  type DomainTextKey,
} from './domain-texts';
import { UI_LANGUAGES } from './language';

describe('domain texts', () => {
  const keys = Object.keys(DOMAIN_TEXTS.en).sort();

  it.each(UI_LANGUAGES)('%s has a non-empty text for every code and value label', (language) => {
    const texts = DOMAIN_TEXTS[language];
    expect(Object.keys(texts).sort()).toEqual(keys);
    for (const code of ERROR_CODES) expect(texts[`error_${code}`]).toMatch(/\S/);
    for (const value of VEHICLE_TYPES) expect(vehicleLabel(value, language)).toMatch(/\S/);
    for (const value of CARGO_CATEGORIES) expect(cargoLabel(value, language)).toMatch(/\S/);
    for (const value of CUSTOMS_OPTIONS) expect(customsLabel(value, language)).toMatch(/\S/);
  });

  it('has 32 error texts and 16 value labels per language', () => {
    expect(keys.filter((key) => key.startsWith('error_'))).toHaveLength(32);
    expect(keys.filter((key) => !key.startsWith('error_'))).toHaveLength(16);
  });

  it.each<[DomainTextKey, string, string, string]>([
    [
      'error_invalid_market',
      'Proverite obavezna polja oglasa i ponude, kontakte, datume i količine.',
      'Check required listing and offer fields, contacts, dates and quantities.',
      'Pflichtfelder, Kontakte, Termine und Mengen im Inserat bzw. Angebot prüfen.',
    ],
    [
      'error_cloud_unavailable',
      'Baza nije potvrdila čuvanje. Proverite vezu i ponovo proverite neposlatu izmenu.',
      'The database has not confirmed the save. Check your connection and retry the unsent change.',
      'Speicherung nicht bestätigt. Verbindung prüfen und die ungesendete Änderung erneut senden.',
    ],
    ['vehicle_tractor', 'Tegljač sa poluprikolicom', 'Tractor with semitrailer', 'Sattelzug'],
    [
      'customs_by_agreement',
      'Po dogovoru / nije navedeno',
      'By agreement / not specified',
      'Nach Vereinbarung / nicht angegeben',
    ],
  ])('%s reads the same in the three tables as agreed', (key, sr, en, de) => {
    expect([DOMAIN_TEXTS.sr[key], DOMAIN_TEXTS.en[key], DOMAIN_TEXTS.de[key]]).toEqual([
      sr,
      en,
      de,
    ]);
  });

  it('shows the text of a caught failure, and the fallback for anything else', () => {
    expect(errorText(new DomainError('listing_closed'), 'en')).toBe(
      'This listing is archived. Reopen it first.',
    );
    expect(errorText('duplicate_plate', 'de')).toBe(
      'Fahrzeug mit diesem Kennzeichen und Land bereits vorhanden.',
    );
    expect(errorText(new TypeError('boom'), 'sr', 'storage_unavailable')).toBe(
      'Čuvanje nije uspelo. Podaci nisu potvrđeni kao sačuvani.',
    );
  });
});
