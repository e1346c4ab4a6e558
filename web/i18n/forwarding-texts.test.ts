import { describe, expect, it } from 'vitest';
import { FORWARDING_CHOICE_KEYS, FORWARDING_LABEL_KEYS, forwardingText } from './forwarding-texts';

describe('forwarding labels', () => {
  it.each([
    ['road', 'sr', false, 'Drumski'],
    ['road', 'de', false, 'Straße'],
    ['road', 'fr', false, 'Road'],
    ['door_terminal', 'en', true, 'Door to terminal'],
    // Without choiceValue only the label table is asked.
    ['door_terminal', 'en', false, 'door_terminal'],
    ['40HC', 'en', true, '40HC'],
    ['no_such_key', 'de', true, 'no_such_key'],
    ['no_such_key', 'sr', false, 'no_such_key'],
    ['firmOnly', 'fr', false, 'An estimate cannot be accepted. Request a revised firm quote.'],
    ['telex', 'fr', true, 'Telex release'],
    // A key in both tables: the choice text only when a choice value is asked for.
    ['documents', 'en', true, 'Documents'],
    ['documents', 'en', false, 'Documents to agree with agent'],
    // A mode held by a choice field falls back to the label table.
    ['air', 'de', true, 'Luft'],
    ['constructor', 'en', true, 'constructor'],
  ])('%s in %s (choice %s) reads %j', (key, language, choice, text) => {
    expect(forwardingText(key, language, choice)).toBe(text);
  });
});

describe('forwarding text tables', () => {
  it('hold 92 labels and 91 choices', () => {
    expect(new Set(FORWARDING_LABEL_KEYS).size).toBe(92);
    expect(new Set(FORWARDING_CHOICE_KEYS).size).toBe(91);
  });

  it.each(['sr', 'en', 'de'])('give every key a text of its own in %s', (language) => {
    for (const key of [...FORWARDING_LABEL_KEYS, ...FORWARDING_CHOICE_KEYS]) {
      const text = forwardingText(key, language, FORWARDING_CHOICE_KEYS.includes(key));
      expect(text).not.toBe(key);
      expect(text).toBe(text.trim());
      expect(text).not.toBe('');
    }
  });
});
