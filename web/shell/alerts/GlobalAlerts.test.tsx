import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { AlertDriverDeps } from './alert-driver';

const callRpc = vi.fn(async () => null);
let driver: AlertDriverDeps | null = null;
const stopDriver = vi.fn();

vi.mock('../backend/client', () => ({
  backendClient: { fake: true },
  publishableKey: 'sb_publishable_test',
  callRpc: (...args: unknown[]) => callRpc(...(args as [])),
}));
vi.mock('./alert-driver', () => ({
  startAlertDriver: (deps: AlertDriverDeps) => {
    driver = deps;
    return stopDriver;
  },
}));

const { ALERT_TOAST_MS, GlobalAlerts } = await import('./GlobalAlerts');

const row = {
  id: 'alert-1',
  created_at: '2026-01-01T10:00:00Z',
  kind: 'listing',
  org_id: 'org 1',
  resource_id: 'listing/7',
};

describe('GlobalAlerts toast', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    callRpc.mockClear();
    driver = null;
  });
  afterEach(() => vi.useRealTimers());

  it('shows the alert text in the current language with a link to its route', () => {
    localStorage.setItem('lornav-language', 'en');
    render(<GlobalAlerts />);
    expect(driver).toMatchObject({ language: 'en', desktop: false });
    act(() => driver!.showToast(row));
    const toast = screen.getByRole('status');
    expect(toast.tagName).toBe('ASIDE');
    expect(toast).toHaveTextContent('New load on your watched route');
    expect(screen.getByRole('link', { name: 'Open' })).toHaveAttribute(
      'href',
      '#/account/exchange?org=org%201&resource=listing%2F7',
    );
  });

  it('marks the alert read when it is opened, and hides', () => {
    render(<GlobalAlerts />);
    act(() => driver!.showToast(row));
    fireEvent.click(screen.getByRole('link', { name: 'Otvori' }));
    expect(callRpc).toHaveBeenCalledWith('lq_alert_read', { p_id: 'alert-1' });
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('hides after eight seconds per alert, a newer alert restarting the time', () => {
    render(<GlobalAlerts />);
    act(() => driver!.showToast(row));
    act(() => vi.advanceTimersByTime(ALERT_TOAST_MS - 1000));
    act(() => driver!.showToast({ ...row, id: 'alert-2', kind: 'mystery' }));
    act(() => vi.advanceTimersByTime(ALERT_TOAST_MS - 1));
    expect(screen.getByRole('status')).toHaveTextContent('Obaveštenja');
    act(() => vi.advanceTimersByTime(1));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('renders backend text as text and can be dismissed', () => {
    localStorage.setItem('lornav-language', 'de');
    const { container } = render(<GlobalAlerts />);
    act(() => driver!.showToast({ ...row, kind: '<b>bold</b>', org_id: '"><script>x</script>' }));
    expect(container.querySelector('b, script')).toBeNull();
    expect(screen.getByRole('status')).toHaveTextContent('Mitteilungen');
    fireEvent.click(screen.getByRole('button', { name: 'Mitteilung schließen' }));
    expect(screen.queryByRole('status')).toBeNull();
  });

  it('restarts the driver when the language changes and stops it on unmount', () => {
    const view = render(<GlobalAlerts />);
    expect(driver!.language).toBe('sr');
    act(() => {
      localStorage.setItem('lornav-language', 'de');
      window.dispatchEvent(new StorageEvent('storage', { key: 'lornav-language' }));
    });
    expect(driver!.language).toBe('de');
    expect(stopDriver).toHaveBeenCalledTimes(1);
    view.unmount();
    expect(stopDriver).toHaveBeenCalledTimes(2);
  });
});
