import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { CountryFlag, FLAG_SPRITE_INDEX } from './CountryFlag';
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

describe('country flag', () => {
  it.each(['', 'D', 'DEU', '1A'])('shows nothing for %j', (code) => {
    const { container } = render(<CountryFlag country={code} language="en" />);
    expect(container).toBeEmptyDOMElement();
  });

  it('reads a lower-case code with spaces and names the region', () => {
    const { container } = render(<CountryFlag country=" de " language="en" />);
    expect(container.firstElementChild).toHaveAttribute('title', 'Germany (DE)');
    expect(container).toHaveTextContent('Germany');
  });

  it('shows the code in compact mode', () => {
    const { container } = render(<CountryFlag country="rs" language="sr" compact />);
    expect(container.textContent).toContain('RS');
    expect(container.firstElementChild?.getAttribute('title')).toMatch(/\(RS\)$/);
  });

  it.each([
    ['US', true],
    ['JP', true],
    ['XK', true],
    ['EU', true],
    ['QQ', false],
    ['ZZ', false],
  ])('%s has a flag tile: %s', (code, tile) => {
    const { container } = render(<CountryFlag country={code} language="de" />);
    expect(container.querySelector('.country-flag-tile') !== null).toBe(tile);
    expect(container.firstElementChild?.getAttribute('title')).toMatch(
      new RegExp(`\\(${code}\\)$`),
    );
  });

  it.each([
    ['AD', '0px 0px'],
    ['AZ', '-330px 0px'],
    ['BA', '0px -16px'],
    ['RS', '-44px -192px'],
    ['ZW', '0px -256px'],
  ])('shows the tile of %s from its place in the sprite', (code, position) => {
    const { container } = render(<CountryFlag country={code} language="en" />);
    const tile = container.querySelector<HTMLElement>('.country-flag-tile');
    expect(tile?.style.backgroundPosition).toBe(position);
  });

  it('numbers the tiles in alphabetical order of the codes', () => {
    const codes = [...FLAG_SPRITE_INDEX.keys()];
    expect(codes).toHaveLength(257);
    expect(codes).toEqual([...codes].sort());
    expect(codes.map((code) => FLAG_SPRITE_INDEX.get(code))).toEqual(
      codes.map((_, index) => index),
    );
  });
});
