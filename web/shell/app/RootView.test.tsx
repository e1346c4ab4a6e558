import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { RootView } from './RootView';
import { fakeBridge, type FakeBridge } from '../desktop/test-bridge';

function visit(address: string) {
  window.history.replaceState(null, '', address);
}

describe('RootView', () => {
  // The workspace application is a large module graph; loaded once up front, it cannot still be
  // loading (and slowing the next case down) after the case that mounted it has ended.
  beforeAll(() => import('../../workspace/WorkspaceApp'), 60_000);
  afterEach(() => visit('/'));

  it.each([
    ['a first visit shows the landing page', '/', 'Teret, flota i ture na jednom mestu'],
    ['view=alert in a browser is ignored', '/?view=alert', 'Lornavi…'],
    ['a demo route shows the demo fallback', '/#/showcase', 'Lornavi · Demo…'],
    ['the service demo', '/?lang=en#/service-demo', 'Lornavi · Demo…'],
    ['a workspace route', '/#/vehicles', 'Lornavi…'],
  ])('%s', async (_name, address, text) => {
    visit(address);
    render(<RootView />);
    expect(await screen.findByText(text)).toBeInTheDocument();
  });

  it('follows the hash from a demo back to the gate', async () => {
    visit('/#/forwarding-demo');
    render(<RootView />);
    expect(await screen.findByText('Lornavi · Demo…')).toBeInTheDocument();
    act(() => {
      window.location.hash = '#/trips';
      window.dispatchEvent(new HashChangeEvent('hashchange'));
    });
    expect(await screen.findByText('Lornavi…')).toBeInTheDocument();
    expect(screen.queryByText('Lornavi · Demo…')).toBeNull();
  });

  describe('on the desktop', () => {
    let desktop: FakeBridge;
    beforeEach(() => {
      desktop = fakeBridge();
      desktop.install();
    });
    afterEach(() => desktop.remove());

    it('shows the alert pop-up alone in the alert window', async () => {
      visit('/index.html?view=alert');
      render(<RootView />);
      expect(await screen.findByText('Transport')).toBeInTheDocument();
      expect(screen.queryByText('Lornavi…')).toBeNull();
    });
  });
});
