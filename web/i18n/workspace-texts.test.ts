import { describe, expect, it } from 'vitest';
import { DOMAIN_TEXTS } from './domain-texts';
import { germanTexts } from './german';
import { UI_LANGUAGES } from './language';
import { WORKSPACE_TEXTS } from './workspace-texts';

describe('workspace texts', () => {
  it('has the same keys in sr, en and de, none of them empty', () => {
    const keys = Object.keys(WORKSPACE_TEXTS.en).sort();
    for (const language of UI_LANGUAGES) {
      const texts = WORKSPACE_TEXTS[language];
      expect(Object.keys(texts).sort()).toEqual(keys);
      expect(Object.entries(texts).filter(([, text]) => text.trim() === '')).toEqual([]);
    }
  });

  it.each(UI_LANGUAGES)('carries the domain texts of %s unchanged', (language) => {
    for (const [key, text] of Object.entries(DOMAIN_TEXTS[language])) {
      expect(WORKSPACE_TEXTS[language]).toHaveProperty(key, text);
    }
  });

  it('takes its German page texts from the shared German module', () => {
    for (const [key, text] of Object.entries(germanTexts('workspace'))) {
      expect(WORKSPACE_TEXTS.de).toHaveProperty(key, text);
    }
  });

  it('tells a cloud save and a cloud restore apart from the local ones in every language', () => {
    for (const language of UI_LANGUAGES) {
      const t = WORKSPACE_TEXTS[language];
      expect(t.savedCloud).not.toBe(t.saved);
      expect(t.confirmImportCloud).not.toBe(t.confirmImport);
    }
  });

  it('names the interface language switch apart from a driver’s language in every language', () => {
    for (const language of UI_LANGUAGES) {
      const t = WORKSPACE_TEXTS[language];
      expect(t.interfaceLanguage).not.toBe(t.language);
    }
  });
});
