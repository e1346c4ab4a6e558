import { act } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bootApp } from './boot';

describe('bootApp', () => {
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.lang = 'sr-Latn';
  });
  afterEach(() => {
    window.history.replaceState(null, '', '/');
    document.body.innerHTML = '';
  });

  it.each([
    ['de', 'de', 'de'],
    ['sr', 'sr', 'sr-Latn'],
    ['en', 'en', 'en'],
    ['fr', null, 'sr-Latn'],
    ['DE', null, 'sr-Latn'],
  ])('lang=%s stores %j and sets the document language %s', async (lang, stored, documentLang) => {
    window.history.replaceState(null, '', `/?lang=${lang}#/showcase`);
    await act(async () => bootApp());
    expect(localStorage.getItem('lornav-language')).toBe(stored);
    expect(document.documentElement.lang).toBe(documentLang);
    expect(document.getElementById('root')).toHaveTextContent('Lornavi · Demo…');
  });
});
