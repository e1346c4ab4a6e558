import { render } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { CountryFlag, FLAG_SPRITE_INDEX } from './CountryFlag';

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
