import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { bootPopup } from './popup-boot';
import { followPopupAlert } from './popup-alert';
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

  it('draws the alert its entry already followed in the call itself, on the same subscription', async () => {
    window.history.replaceState(null, '', '/index.html?view=alert');
    desktop.answer('alert_current', { title: 'Known early', body: 'Pirot → Sofia', route: '#/' });
    const follower = followPopupAlert();
    await vi.waitFor(() => expect(follower.state().alert).not.toBeNull());
    // Outside act(): the view must be in the DOM when the boot returns, not a task later.
    const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = scope.IS_REACT_ACT_ENVIRONMENT;
    scope.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      bootPopup(follower);
      expect(screen.getByText('Known early')).toBeInTheDocument();
      expect(screen.getByText('Pirot → Sofia')).toBeInTheDocument();
      desktop.emit('lornav-alert', { title: 'Next one', body: 'Kotor → Bar', route: '#/' });
      expect(screen.getByText('Next one')).toBeInTheDocument();
    } finally {
      scope.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
    expect(desktop.listeners('lornav-alert')).toBe(1);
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
