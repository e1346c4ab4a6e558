import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import {
  ALERT_RENDERED_MARK,
  DIAGNOSTIC_TITLE,
  NotificationPopup,
  PopupAlertContext,
  isAlertPayload,
  subscribePopupAlert,
  type PopupAlertSource,
} from './NotificationPopup';
import { followPopupAlert } from './popup-alert';
import { fakeBridge, type FakeBridge } from '../desktop/test-bridge';

const payload = (
  title = 'New offer',
  body = 'Belgrade → Vienna',
  route = '#/account/messages',
) => ({
  title,
  body,
  route,
});

describe('isAlertPayload', () => {
  it.each([
    [payload(), true],
    [payload('x'.repeat(300), 'y'.repeat(4000), `#/${'z'.repeat(998)}`), true],
    [payload('x'.repeat(301)), false],
    [payload('t', 'y'.repeat(4001)), false],
    [payload('t', 'b', `#/${'z'.repeat(999)}`), false],
    [payload('t', 'b', '/account'), false],
    [payload('t', 'b', 'javascript:alert(1)'), false],
    [payload('t', 'b', ''), false],
    [{ title: 't', body: 'b' }, false],
    [{ title: 1, body: 'b', route: '#/' }, false],
    [{ ...payload(), extra: true }, true],
    [['t', 'b', '#/'], false],
    [null, false],
    ['{"title":"t","body":"b","route":"#/"}', false],
  ])('%j → %s', (value, expected) => {
    expect(isAlertPayload(value)).toBe(expected);
  });
});

function deferred<T>() {
  let resolve!: (value: T) => void;
  let reject!: (reason: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

function source() {
  let deliver: (value: unknown) => void = () => undefined;
  const subscribed = deferred<() => void>();
  const loaded = deferred<unknown>();
  const end = vi.fn();
  const order: string[] = [];
  const spec: PopupAlertSource = {
    subscribe: vi.fn((onPayload) => {
      order.push('subscribe');
      deliver = onPayload;
      return subscribed.promise;
    }),
    load: vi.fn(() => {
      order.push('load');
      return loaded.promise;
    }),
    update: vi.fn(),
    failed: vi.fn(),
  };
  return { spec, subscribed, loaded, end, order, deliver: (value: unknown) => deliver(value) };
}

describe('subscribePopupAlert', () => {
  it('subscribes before it loads, and an event wins over a value loaded meanwhile', async () => {
    const s = source();
    subscribePopupAlert(s.spec);
    await Promise.resolve();
    expect(s.order).toEqual(['subscribe']);
    s.subscribed.resolve(s.end);
    await vi.waitFor(() => expect(s.order).toEqual(['subscribe', 'load']));
    s.deliver(payload('from the event'));
    s.loaded.resolve(payload('loaded'));
    await s.loaded.promise;
    await Promise.resolve();
    expect(vi.mocked(s.spec.update).mock.calls).toEqual([[payload('from the event')]]);
  });

  it('shows a valid loaded value and leaves the text for an empty pending alert', async () => {
    for (const [loaded, shown] of [
      [payload('pending'), 1],
      [{ title: '', body: '', route: '' }, 0],
      [null, 0],
    ] as const) {
      const s = source();
      subscribePopupAlert(s.spec);
      s.subscribed.resolve(s.end);
      s.loaded.resolve(loaded);
      await vi.waitFor(() => expect(s.spec.load).toHaveBeenCalled());
      await s.loaded.promise;
      await Promise.resolve();
      expect(s.spec.update).toHaveBeenCalledTimes(shown);
      expect(s.spec.failed).not.toHaveBeenCalled();
    }
  });

  it('ignores invalid events and reports failures only while nothing newer arrived', async () => {
    const s = source();
    subscribePopupAlert(s.spec);
    s.subscribed.reject('forbidden');
    await vi.waitFor(() => expect(s.spec.failed).toHaveBeenCalledTimes(1));
    expect(s.spec.load).toHaveBeenCalled();
    s.deliver(payload('t'.repeat(301)));
    s.loaded.reject('no window');
    await vi.waitFor(() => expect(s.spec.failed).toHaveBeenCalledTimes(2));
    expect(s.spec.update).not.toHaveBeenCalled();
  });

  it('ends a subscription that completes after the view closed, and shows nothing', async () => {
    const s = source();
    const cancel = subscribePopupAlert(s.spec);
    cancel();
    s.subscribed.resolve(s.end);
    await vi.waitFor(() => expect(s.end).toHaveBeenCalledTimes(1));
    s.deliver(payload());
    expect(s.spec.update).not.toHaveBeenCalled();
  });
});

describe('NotificationPopup', () => {
  let desktop: FakeBridge;
  beforeEach(() => {
    desktop = fakeBridge();
    desktop.install();
  });
  afterEach(() => desktop.remove());

  it('starts with the product name, then shows an announced alert as text', async () => {
    desktop.answer('alert_current', { title: '', body: '', route: '' });
    const { container } = render(<NotificationPopup />);
    expect(screen.getByText('Lornavi')).toBeInTheDocument();
    expect(screen.getByText('Transport')).toBeInTheDocument();
    await vi.waitFor(() => expect(desktop.listeners('lornav-alert')).toBe(1));
    act(() => desktop.emit('lornav-alert', payload('<img src=x onerror=alert(1)>', '<b>body</b>')));
    expect(screen.getByText('<img src=x onerror=alert(1)>')).toBeInTheDocument();
    expect(container.querySelector('img, b')).toBeNull();
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('has the announced text in the DOM when the event handler returns', async () => {
    render(<NotificationPopup />);
    await vi.waitFor(() => expect(desktop.listeners('lornav-alert')).toBe(1));
    // The shell shows the window right after announcing the alert; a render left to a later
    // task would reach the screen a frame late. Outside act(), as the shell delivers it.
    const scope = globalThis as { IS_REACT_ACT_ENVIRONMENT?: boolean };
    const actEnvironment = scope.IS_REACT_ACT_ENVIRONMENT;
    scope.IS_REACT_ACT_ENVIRONMENT = false;
    try {
      desktop.emit('lornav-alert', payload('At once', 'Novi Sad → Graz'));
      expect(screen.getByText('At once')).toBeInTheDocument();
      expect(screen.getByText('Novi Sad → Graz')).toBeInTheDocument();
    } finally {
      scope.IS_REACT_ACT_ENVIRONMENT = actEnvironment;
    }
  });

  it('sends its buttons to the shell and shows the error line when the shell refuses', async () => {
    desktop.answer('dismiss_alert', () => {
      throw 'forbidden';
    });
    render(<NotificationPopup />);
    fireEvent.click(screen.getByRole('button', { name: '↗ Lornavi' }));
    fireEvent.click(screen.getByRole('button', { name: 'Close / Zatvori / Schließen' }));
    expect(desktop.calls.map((c) => c.cmd)).toContain('open_alert');
    expect(desktop.calls.map((c) => c.cmd)).toContain('dismiss_alert');
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Otvorite Lornavi iz tray-a / Open Lornavi from the tray / Lornavi im Infobereich öffnen.',
    );
    act(() => desktop.emit('lornav-alert', payload('Next')));
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('marks each alert and acknowledges the test alert two frames after showing it, unless a newer alert came', async () => {
    performance.clearMarks(ALERT_RENDERED_MARK);
    const frames = new Map<number, FrameRequestCallback>();
    let nextFrame = 0;
    vi.spyOn(window, 'requestAnimationFrame').mockImplementation((callback) => {
      nextFrame += 1;
      frames.set(nextFrame, callback);
      return nextFrame;
    });
    vi.spyOn(window, 'cancelAnimationFrame').mockImplementation((id) => void frames.delete(id));
    const runFrame = () =>
      act(() => {
        const due = [...frames.values()];
        frames.clear();
        for (const callback of due) callback(0);
      });
    render(<NotificationPopup />);
    await vi.waitFor(() => expect(desktop.listeners('lornav-alert')).toBe(1));

    act(() => desktop.emit('lornav-alert', payload(DIAGNOSTIC_TITLE)));
    runFrame();
    act(() => desktop.emit('lornav-alert', payload('Real alert')));
    runFrame();
    runFrame();
    expect(desktop.calls.some((c) => c.cmd === 'alert_diagnostic_ack')).toBe(false);

    act(() => desktop.emit('lornav-alert', payload(DIAGNOSTIC_TITLE)));
    runFrame();
    expect(desktop.calls.some((c) => c.cmd === 'alert_diagnostic_ack')).toBe(false);
    runFrame();
    expect(desktop.calls.filter((c) => c.cmd === 'alert_diagnostic_ack')).toEqual([
      { cmd: 'alert_diagnostic_ack', args: { title: DIAGNOSTIC_TITLE } },
    ]);
    const marked = performance.getEntriesByName(ALERT_RENDERED_MARK) as PerformanceMark[];
    expect(marked.map((m) => m.detail)).toEqual(['Real alert', DIAGNOSTIC_TITLE]);
  });

  it('with a boot follower: draws its alert first and subscribes nothing of its own', async () => {
    const follower = followPopupAlert();
    await vi.waitFor(() => expect(desktop.calls.map((c) => c.cmd)).toEqual(['alert_current']));
    act(() => desktop.emit('lornav-alert', payload('Followed early')));
    render(
      <PopupAlertContext.Provider value={follower}>
        <NotificationPopup />
      </PopupAlertContext.Provider>,
    );
    expect(screen.getByText('Followed early')).toBeInTheDocument();
    act(() => desktop.emit('lornav-alert', payload('Then shown in place')));
    expect(screen.getByText('Then shown in place')).toBeInTheDocument();
    expect(desktop.listeners('lornav-alert')).toBe(1);
    expect(desktop.calls.map((c) => c.cmd)).toEqual(['alert_current']);
  });
});
