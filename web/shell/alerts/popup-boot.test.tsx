import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { bootPopup } from './popup-boot';
import { fakeBridge, type FakeBridge } from '../desktop/test-bridge';

describe('bootPopup', () => {
  let desktop: FakeBridge;
  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
    document.documentElement.lang = 'sr-Latn';
    localStorage.clear();
    desktop = fakeBridge();
    desktop.install();
  });
  afterEach(() => {
    desktop.remove();
    window.history.replaceState(null, '', '/');
    document.body.innerHTML = '';
  });

  it('shows the pending alert in the pop-up view and nothing of the application', async () => {
    window.history.replaceState(null, '', '/index.html?view=alert');
    desktop.answer('alert_current', { title: 'New offer', body: 'Niš → Linz', route: '#/account' });
    await act(async () => bootPopup());
    expect(await screen.findByText('Niš → Linz')).toBeInTheDocument();
    expect(screen.getByText('New offer')).toBeInTheDocument();
    expect(desktop.listeners('lornav-alert')).toBe(1);
    expect(screen.queryByText('Lornavi…')).toBeNull();
    // Nothing of the main window's desktop boot (sign-in hand-off, deep links) runs here.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(desktop.calls.map((c) => c.cmd)).toEqual(['alert_current']);
  });

  it.each([
    ['en', 'en', 'en'],
    ['fr', null, 'sr-Latn'],
  ])('lang=%s stores %j and sets the document language %s', async (lang, stored, documentLang) => {
    window.history.replaceState(null, '', `/index.html?view=alert&lang=${lang}`);
    await act(async () => bootPopup());
    expect(localStorage.getItem('lornav-language')).toBe(stored);
    expect(document.documentElement.lang).toBe(documentLang);
    expect(await screen.findByText('Transport')).toBeInTheDocument();
  });
});
