import { describe, expect, it } from 'vitest';
import { DESKTOP_SETTINGS_TEXTS } from './desktop-settings-texts';
import { inboxTexts } from './inbox-texts';
import { UI_LANGUAGES } from './language';
import { LIVE_PREFERENCE_TEXTS } from './live-preference-texts';
import type { TextTable } from './texts';
import { webPushTexts } from './web-push-texts';

const tables: Array<[string, TextTable<string>]> = [
  ['inbox', inboxTexts],
  ['desktop settings', DESKTOP_SETTINGS_TEXTS],
  ['live preferences', LIVE_PREFERENCE_TEXTS],
  ['web push', webPushTexts],
];

describe('texts of the notifications and settings areas', () => {
  it.each(tables)('%s: the same keys with a text in every language', (_name, table) => {
    const keys = Object.keys(table.en).sort();
    for (const language of UI_LANGUAGES) {
      expect(Object.keys(table[language]).sort()).toEqual(keys);
      for (const key of keys) expect(table[language][key]).toMatch(/\S/);
    }
  });

  it.each(tables)('%s: names no facility of another operating system', (_name, table) => {
    for (const language of UI_LANGUAGES) {
      for (const text of Object.values(table[language])) {
        expect(text).not.toMatch(/windows|authenticode/i);
      }
    }
  });

  it.each<[string, TextTable<string>, string, [string, string, string]]>([
    [
      'desktop settings',
      DESKTOP_SETTINGS_TEXTS,
      'auto',
      [
        'Pokreni uz desktop sesiju u system tray-u',
        'Start with the desktop session in the system tray',
        'Mit der Desktop-Sitzung im Infobereich starten',
      ],
    ],
    [
      'desktop settings',
      DESKTOP_SETTINGS_TEXTS,
      'background',
      [
        'Provera i preuzimanje rade u pozadini: prva provera posle 30 sekundi, zatim na 6 sati; neuspeh se ponavlja za 15 minuta.',
        'Background check after 30 seconds, then every 6 hours. Failed checks retry after 15 minutes.',
        'Prüfung nach 30 Sekunden, dann alle 6 Stunden im Hintergrund. Bei Fehler erneuter Versuch nach 15 Minuten.',
      ],
    ],
    [
      'inbox',
      inboxTexts,
      'reassign',
      ['Promenjen vozač ture', 'Driver assignment changed', 'Fahrerzuweisung geändert'],
    ],
    [
      'live preferences',
      LIVE_PREFERENCE_TEXTS,
      'reload',
      ['Učitaj ponovo', 'Reload settings', 'Erneut laden'],
    ],
  ])('%s: %s reads as agreed', (_name, table, key, [sr, en, de]) => {
    expect([table.sr[key], table.en[key], table.de[key]]).toEqual([sr, en, de]);
  });
});
