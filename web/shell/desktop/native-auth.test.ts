import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { parseSignInCallback } from './native-auth';
import { fakeBridge, type FakeBridge } from './test-bridge';
import { createThrottledRunner } from './throttle';

const CODE = 'abcdefghij_-KLMN';

let listening = new AbortController();
afterEach(() => {
  listening.abort();
  listening = new AbortController();
});

/** The details of the sign-in reports dispatched during the test. */
function reports() {
  const details: unknown[] = [];
  window.addEventListener(
    'lornav-native-auth',
    (event) => details.push((event as CustomEvent).detail),
    { signal: listening.signal },
  );
  return details;
}

describe('parseSignInCallback', () => {
  it.each([
    [`lornavi-transport://auth?code=${CODE}`, CODE],
    [`lornavi-transport://auth/?code=${CODE}&state=x`, CODE],
    [`LORNAVI-TRANSPORT://auth?code=${CODE}`, CODE],
    [`lornavi-transport://auth?code=${'a'.repeat(200)}`, 'a'.repeat(200)],
    [`lornavi-transport://auth?code=${CODE.slice(1)}`, null],
    [`lornavi-transport://auth?code=${'a'.repeat(201)}`, null],
    [`lornavi-transport://auth?code=${CODE}%21`, null],
    [`lornavi-transport://auth/?code=${CODE}&error=access_denied`, null],
    [`lornavi-transport://auth?error=&code=${CODE}`, null],
    [`lornavi-transport://other?code=${CODE}`, null],
    [`lornavi-transport://AUTH?code=${CODE}`, null],
    [`lornavi-transport://auth/callback?code=${CODE}`, null],
    [`lornavi-transport://auth:8080?code=${CODE}`, null],
    [`lornavi-transport://user@auth?code=${CODE}`, null],
    [`lornavi-transport://user:pw@auth?code=${CODE}`, null],
    [`lornavi-transport://auth?code=${CODE}#frag`, null],
    [`lornavi-transport://auth?code=${CODE}#`, null],
    [`lornavi-transport:auth?code=${CODE}`, null],
    [`https://auth?code=${CODE}`, null],
    ['lornavi-transport://auth', null],
    ['not an address', null],
    ['', null],
  ])('%s', (address, expected) => {
    expect(parseSignInCallback(address)).toBe(expected);
  });
});

describe('throttled runner', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('collapses a burst into one run and spaces a run asked for during it', async () => {
    const starts: number[] = [];
    let finish!: () => void;
    const task = vi.fn(() => {
      starts.push(Date.now());
      return new Promise<void>((resolve) => (finish = resolve));
    });
    const runner = createThrottledRunner(task);
    const t0 = Date.now();
    runner.request();
    await vi.advanceTimersByTimeAsync(50);
    runner.request();
    await vi.advanceTimersByTimeAsync(50);
    runner.request();
    await vi.advanceTimersByTimeAsync(150);
    expect(starts.map((at) => at - t0)).toEqual([200]);

    runner.request();
    runner.request();
    await vi.advanceTimersByTimeAsync(100);
    finish();
    await vi.advanceTimersByTimeAsync(5000);
    finish();
    expect(starts.map((at) => at - t0)).toEqual([200, 1200]);
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).toHaveBeenCalledTimes(2);
  });

  it('waits the minimum delay after a long quiet time and runs nothing after stop', async () => {
    const task = vi.fn();
    const runner = createThrottledRunner(task, 200, 1000);
    runner.request();
    await vi.advanceTimersByTimeAsync(5000);
    const t1 = Date.now();
    runner.request();
    await vi.advanceTimersByTimeAsync(199);
    expect(task).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(task).toHaveBeenCalledTimes(2);
    expect(Date.now() - t1).toBe(200);

    runner.request();
    runner.stop();
    runner.request();
    await vi.advanceTimersByTimeAsync(5000);
    expect(task).toHaveBeenCalledTimes(2);
  });

  it('keeps running after a failing task', async () => {
    const task = vi.fn().mockRejectedValueOnce(new Error('boom')).mockResolvedValue(undefined);
    const runner = createThrottledRunner(task);
    runner.request();
    await vi.advanceTimersByTimeAsync(200);
    runner.request();
    await vi.advanceTimersByTimeAsync(1000);
    expect(task).toHaveBeenCalledTimes(2);
  });
});

describe('desktop sign-in return', () => {
  let desktop: FakeBridge;
  const exchange = vi.fn();

  async function loadNativeAuth() {
    vi.resetModules();
    vi.doMock('../backend/client', () => ({
      backendClient: { auth: { exchangeCodeForSession: exchange } },
    }));
    return import('./native-auth');
  }

  beforeEach(() => {
    desktop = fakeBridge();
    desktop.install();
    exchange.mockReset();
    exchange.mockResolvedValue({ data: {}, error: null });
    window.location.hash = '';
  });
  afterEach(() => {
    desktop.remove();
    vi.doUnmock('./backend');
  });

  it('exchanges the code the program was started with, once', async () => {
    const details = reports();
    desktop.answer('plugin:deep-link|get_current', [`lornavi-transport://auth?code=${CODE}`]);
    const { listenForNativeAuth } = await loadNativeAuth();
    const first = listenForNativeAuth();
    expect(listenForNativeAuth()).toBe(first);
    await first;
    expect(exchange).toHaveBeenCalledWith(CODE);
    expect(window.location.hash).toBe('#/account');
    expect(details).toEqual([{ error: false }]);

    desktop.emit('deep-link://new-url', [
      `lornavi-transport://auth?code=${CODE}`,
      `lornavi-transport://auth?code=${CODE.slice(1)}`,
      'lornavi-transport://auth?code=secondcode_0123456',
    ]);
    await vi.waitFor(() => expect(exchange).toHaveBeenCalledTimes(2));
    expect(exchange).toHaveBeenLastCalledWith('secondcode_0123456');
  });

  it('reports a failed exchange and still opens the account page', async () => {
    const details = reports();
    exchange.mockResolvedValueOnce({ data: {}, error: { message: 'invalid grant' } });
    exchange.mockRejectedValueOnce(new Error('offline'));
    const { listenForNativeAuth } = await loadNativeAuth();
    await listenForNativeAuth();
    desktop.emit('deep-link://new-url', [
      `lornavi-transport://auth?code=${CODE}`,
      'lornavi-transport://auth?code=another_code_1234',
    ]);
    await vi.waitFor(() => expect(details).toEqual([{ error: true }, { error: true }]));
    expect(window.location.hash).toBe('#/account');
  });

  it.each([null, 'text', { urls: [] }, [42, null]])(
    'ignores a deep-link payload of %j',
    async (payload) => {
      const { listenForNativeAuth } = await loadNativeAuth();
      await listenForNativeAuth();
      desktop.emit('deep-link://new-url', payload);
      await Promise.resolve();
      expect(exchange).not.toHaveBeenCalled();
    },
  );

  it('rejects with native_auth_unavailable when the deep-link facility refuses, and tries again later', async () => {
    desktop.answer('plugin:event|listen', () => undefined);
    (desktop.bridge.listen as ReturnType<typeof vi.fn>).mockRejectedValueOnce('forbidden');
    const { listenForNativeAuth, openNativeSignIn } = await loadNativeAuth();
    await expect(listenForNativeAuth()).rejects.toThrow('native_auth_unavailable');
    await expect(listenForNativeAuth()).resolves.toBeUndefined();
    await openNativeSignIn('http://127.0.0.1:54321/auth/v1/authorize?provider=google');
    expect(desktop.calls.at(-1)).toEqual({
      cmd: 'plugin:opener|open_url',
      args: { url: 'http://127.0.0.1:54321/auth/v1/authorize?provider=google' },
    });
  });

  it('does nothing in a browser', async () => {
    desktop.remove();
    const { listenForNativeAuth } = await loadNativeAuth();
    await expect(listenForNativeAuth()).resolves.toBeUndefined();
    expect(desktop.bridge.listen).not.toHaveBeenCalled();
  });
});

describe('external links on the desktop', () => {
  let desktop: FakeBridge;
  beforeEach(() => {
    desktop = fakeBridge();
    desktop.install();
  });
  afterEach(() => {
    desktop.remove();
    document.body.innerHTML = '';
  });

  it.each([
    ['<a href="tel:+381111">call</a>', 'tel:+381111'],
    ['<a href="mailto:x@example.com"><span>mail</span></a>', 'mailto:x@example.com'],
    ['<a href="geo:0,0?q=Novi%20Sad">navigate</a>', 'geo:0,0?q=Novi%20Sad'],
    ['<a href="geo:45.2671,19.8335" target="_blank">pin</a>', 'geo:45.2671,19.8335'],
    [
      '<a href="https://www.google.com/maps/place/x">map</a>',
      'https://www.google.com/maps/place/x',
    ],
    ['<a href="https://maps.apple.com/?q=x">map</a>', 'https://maps.apple.com/?q=x'],
    ['<a href="https://lornavi.example/legal">site</a>', 'https://lornavi.example/legal'],
    ['<a href="tel:+381111" download>card</a>', null],
    ['<a href="https://evil.example/maps">other</a>', null],
    ['<a href="http://maps.apple.com/">plain http</a>', null],
    ['<a href="#/vehicles">inside</a>', null],
    ['<a>no address</a>', null],
  ])('%s', async (html, opened) => {
    vi.resetModules();
    const { installNativeNavigation } = await import('./native-auth');
    const remove = installNativeNavigation();
    installNativeNavigation();
    listening.signal.addEventListener('abort', remove);
    document.body.innerHTML = html;
    const target = document.body.querySelector('span') ?? document.body.querySelector('a')!;
    const click = new MouseEvent('click', { bubbles: true, cancelable: true });
    target.dispatchEvent(click);
    await vi.waitFor(() => expect(desktop.calls.length).toBe(opened ? 1 : 0));
    expect(click.defaultPrevented).toBe(opened !== null);
    if (opened)
      expect(desktop.calls[0]).toEqual({ cmd: 'plugin:opener|open_url', args: { url: opened } });
  });

  it('reports a refused opening as a failed sign-in', async () => {
    vi.resetModules();
    desktop.answer('plugin:opener|open_url', () => {
      throw 'not allowed';
    });
    const details = reports();
    const { installNativeNavigation } = await import('./native-auth');
    listening.signal.addEventListener('abort', installNativeNavigation());
    document.body.innerHTML = '<a href="mailto:x@example.com">mail</a>';
    document.querySelector('a')!.click();
    await vi.waitFor(() => expect(details).toEqual([{ error: true }]));
  });
});
