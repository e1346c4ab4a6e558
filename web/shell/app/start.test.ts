import { afterEach, describe, expect, it, vi } from 'vitest';
import { startPage } from './start';
import { fakeBridge } from '../desktop/test-bridge';

describe('startPage', () => {
  afterEach(() => window.history.replaceState(null, '', '/'));

  it.each([
    ['the pop-up window', '/index.html?view=alert', true, 'popup'],
    ['the pop-up address with a language', '/index.html?lang=de&view=alert', true, 'popup'],
    ['the main window', '/index.html#/showcase', true, 'app'],
    ['another view on the desktop', '/index.html?view=alerts', true, 'app'],
    ['the pop-up address in a browser', '/?view=alert', false, 'app'],
    ['a browser', '/#/trips', false, 'app'],
  ])('%s (%s) boots %s', async (_name, address, desktop, expected) => {
    window.history.replaceState(null, '', address);
    const bridge = fakeBridge();
    if (desktop) bridge.install();
    const boots = { popup: vi.fn(async () => undefined), app: vi.fn(async () => undefined) };
    try {
      await startPage(boots);
    } finally {
      if (desktop) bridge.remove();
    }
    expect(boots.popup).toHaveBeenCalledTimes(expected === 'popup' ? 1 : 0);
    expect(boots.app).toHaveBeenCalledTimes(expected === 'app' ? 1 : 0);
  });
});
