import { describe, expect, it, vi } from 'vitest';
import { DOMAIN_TEXTS } from './domain-texts';
import { SPACE_TEXTS } from './space-texts';
import { germanTexts } from './german';
import { textKeys, textTable } from './texts';

describe('text tables', () => {
  it('builds the German object on first use only, then shares it', () => {
    const build = vi.fn(() => ({ hello: 'Hallo' }));
    const table = textTable({ hello: 'Zdravo' }, { hello: 'Hello' }, build);
    expect(table.sr.hello).toBe('Zdravo');
    expect(build).not.toHaveBeenCalled();
    expect(table.de.hello).toBe('Hallo');
    expect(table.de).toBe(table.de);
    expect(build).toHaveBeenCalledTimes(1);
    expect(textKeys(table)).toEqual(['hello']);
  });

  it('refers each area table to its own entry of the shared German module', () => {
    expect(DOMAIN_TEXTS.de).toBe(germanTexts('domain'));
    expect(SPACE_TEXTS.de).toBe(germanTexts('space'));
  });

  it.each([
    ['domain', DOMAIN_TEXTS],
    ['space', SPACE_TEXTS],
  ] as const)('%s has the same keys in sr, en and de', (_area, table) => {
    const keys = Object.keys(table.en).sort();
    expect(Object.keys(table.sr).sort()).toEqual(keys);
    expect(Object.keys(table.de).sort()).toEqual(keys);
  });
});
