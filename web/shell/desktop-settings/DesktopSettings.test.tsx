import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type * as ActivityModule from '../desktop/activity';
import { fakeBridge, type FakeBridge } from '../desktop/test-bridge';
import type { UpdatePhase, UpdateStatus } from './DesktopSettings';

const activity = { edited: false, busy: false };
vi.mock('../desktop/activity', async (importOriginal) => ({
  ...(await importOriginal<typeof ActivityModule>()),
  readActivity: () => ({ ...activity }),
}));

const { DesktopSettings, UPDATE_STATUS_POLL_MS, UPDATE_RESTART_EVENT, readUpdateStatus } =
  await import('./DesktopSettings');
const { createActivityTracker } =
  await vi.importActual<typeof ActivityModule>('../desktop/activity');

function status(phase: UpdatePhase, extra: Partial<UpdateStatus> = {}): UpdateStatus {
  return {
    phase,
    version: phase === 'ready' || phase === 'downloading' ? '2.1.0' : null,
    countdown: null,
    preferences: { idleMinutes: 5, postponedUntil: 0 },
    ...extra,
  };
}

function deferred<T = unknown>() {
  let resolve: (value: T) => void = () => undefined;
  let reject: (error: unknown) => void = () => undefined;
  const promise = new Promise<T>((ok, fail) => {
    resolve = ok;
    reject = fail;
  });
  return { promise, resolve, reject };
}

let bridge: FakeBridge;

function sent(cmd: string) {
  return bridge.calls.filter((call) => call.cmd === cmd).map((call) => call.args);
}

async function settle(ms = 0) {
  await act(async () => {
    await vi.advanceTimersByTimeAsync(ms);
  });
}

async function mount(first: UpdateStatus | null = status('latest')) {
  if (first) bridge.answer('native_update_status', first);
  const view = render(<DesktopSettings />);
  await settle();
  return view;
}

function body() {
  return document.querySelector('.desktop-settings-body') as HTMLElement;
}

function idleSelect() {
  return screen.getByLabelText('Automatic restart when the computer is idle', {
    selector: 'select',
  });
}

beforeEach(() => {
  vi.useFakeTimers();
  localStorage.setItem('lornav-language', 'en');
  Object.assign(activity, { edited: false, busy: false });
  bridge = fakeBridge();
  bridge.answer('plugin:app|version', '2.0.3');
  bridge.answer('plugin:autostart|is_enabled', false);
  bridge.install();
});

afterEach(() => {
  bridge.remove();
  vi.useRealTimers();
});

describe('readUpdateStatus', () => {
  it('takes the shell status and refuses other shapes', () => {
    const start = {
      phase: 'idle',
      version: null,
      countdown: null,
      preferences: { idleMinutes: 15, postponedUntil: 0 },
    };
    expect(readUpdateStatus(start)).toEqual(start);
    for (const broken of [
      null,
      { ...start, phase: 'done' },
      { ...start, version: 2 },
      { ...start, countdown: -1 },
      { ...start, preferences: null },
      { ...start, preferences: { idleMinutes: '15', postponedUntil: 0 } },
    ]) {
      expect(() => readUpdateStatus(broken)).toThrow('invalid_update_status');
    }
  });
});

describe('DesktopSettings status', () => {
  it('shows 15 and a disabled idle choice until the first status, then the shell values', async () => {
    const first = deferred();
    bridge.answer('native_update_status', () => first.promise);
    render(<DesktopSettings />);
    await settle();
    expect(idleSelect()).toHaveValue('15');
    expect(idleSelect()).toBeDisabled();
    expect(screen.getByText('Check for updates', { selector: 'button' })).toBeEnabled();
    expect(screen.getByText(/^Desktop settings/)).toHaveTextContent('Desktop settings · 2.0.3');

    await act(async () => first.resolve(status('downloading')));
    expect(idleSelect()).toHaveValue('5');
    expect(idleSelect()).toBeEnabled();
    expect(screen.getByText(/^Desktop settings/)).toHaveTextContent(
      'Desktop settings · 2.0.3 · Available version 2.1.0',
    );
  });

  it.each<[UpdatePhase, string | null, boolean, boolean]>([
    ['idle', null, false, true],
    ['latest', 'You have the latest available version.', false, true],
    ['checking', 'Checking for an update…', false, false],
    ['downloading', 'Downloading and verifying signature…', false, false],
    ['installing', 'Installing and restarting…', false, false],
    ['ready', null, false, true],
    ['error', null, true, true],
  ])('phase %s: status line %j, error %s, check enabled %s', async (phase, line, error, check) => {
    await mount(status(phase));
    const lines = within(body()).queryAllByRole('status');
    expect(lines.map((node) => node.textContent)).toEqual(line ? [line] : []);
    expect(within(body()).queryAllByRole('alert')).toHaveLength(error ? 1 : 0);
    expect(screen.getByText('Check for updates', { selector: 'button' })).toHaveProperty(
      'disabled',
      !check,
    );
    expect(document.querySelector('.desktop-update-ready') !== null).toBe(phase === 'ready');
  });

  it('asks every 10 s with the activity flags, never twice at once, and keeps the last status on failure', async () => {
    const pending: Array<ReturnType<typeof deferred>> = [];
    bridge.answer('native_update_status', () => {
      const call = deferred();
      pending.push(call);
      return call.promise;
    });
    activity.edited = true;
    render(<DesktopSettings />);
    await settle();
    expect(sent('native_update_status')).toEqual([{ edited: true, busy: false }]);

    await settle(UPDATE_STATUS_POLL_MS * 3);
    expect(pending).toHaveLength(1);
    await act(async () => pending[0]!.resolve(status('latest')));
    await settle(UPDATE_STATUS_POLL_MS);
    expect(pending).toHaveLength(2);
    await act(async () => pending[1]!.reject(new Error('shell busy')));
    expect(screen.getByRole('status')).toHaveTextContent('You have the latest available version.');
    expect(screen.queryByRole('alert')).toBeNull();
    await settle(UPDATE_STATUS_POLL_MS);
    expect(pending).toHaveLength(3);
  });

  it('changes nothing and asks nothing after unmounting', async () => {
    const late = deferred();
    bridge.answer('native_update_status', () => late.promise);
    // The subscription answers only after the panel is gone.
    const listen = deferred<null>();
    const subscribe = vi.mocked(bridge.bridge.listen);
    const original = subscribe.getMockImplementation()!;
    subscribe.mockImplementationOnce(async (event, handler) => {
      await listen.promise;
      return original(event, handler);
    });
    const view = render(<DesktopSettings />);
    await settle();
    view.unmount();
    await act(async () => {
      late.resolve(status('ready'));
      listen.resolve(null);
    });
    await settle(UPDATE_STATUS_POLL_MS * 3);
    expect(sent('native_update_status')).toHaveLength(1);
    expect(bridge.listeners(UPDATE_RESTART_EVENT)).toBe(0);
    bridge.emit(UPDATE_RESTART_EVENT, null);
    await settle();
    expect(sent('native_update_install')).toEqual([]);
  });
});

describe('DesktopSettings installation', () => {
  it.each<[string, Partial<typeof activity>, boolean]>([
    ['an idle page', {}, true],
    ['unsaved edits', { edited: true }, false],
    ['a busy page', { busy: true }, false],
  ])('answers a restart request from %s: installs = %s', async (_case, flags, installs) => {
    await mount(status('ready', { countdown: 0 }));
    Object.assign(activity, flags);
    bridge.answer('native_update_install', () => Promise.reject(new Error('Restart postponed')));
    bridge.emit(UPDATE_RESTART_EVENT, null);
    await settle();
    expect(sent('native_update_install')).toEqual(
      installs ? [{ automatic: true, edited: false, busy: false }] : [],
    );
    // Refusals of automatic installations are the shell's to decide and are not shown.
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('installs by hand through the confirmation, with edits but never while busy', async () => {
    await mount(status('ready', { countdown: 40 }));
    const banner = screen.getByRole('status', { name: 'Available version' });
    expect(banner).toHaveTextContent(
      'Available version 2.1.0 · Update downloaded and signature verified. Ready to restart.',
    );
    expect(banner).toHaveTextContent('Automatic restart in 40 s');
    fireEvent.click(screen.getByText('Install ready update', { selector: 'button' }));
    const confirm = screen.getByRole('group', { name: /Installation closes and restarts/ });

    activity.busy = true;
    fireEvent.click(within(confirm).getByText('Install and restart', { selector: 'button' }));
    await settle();
    expect(sent('native_update_install')).toEqual([]);
    expect(screen.getByRole('group', { name: /Installation closes/ })).toBeInTheDocument();

    Object.assign(activity, { busy: false, edited: true });
    bridge.answer('native_update_install', () => Promise.reject(new Error('installer failed')));
    fireEvent.click(within(confirm).getByText('Install and restart', { selector: 'button' }));
    await settle();
    expect(sent('native_update_install')).toEqual([
      { automatic: false, edited: true, busy: false },
    ]);
    expect(screen.queryByRole('group', { name: /Installation closes/ })).toBeNull();
    expect(screen.getByRole('alert')).toHaveTextContent('Check or installation failed.');
  });

  it('runs one check or installation at a time', async () => {
    await mount(status('ready'));
    const check = deferred();
    bridge.answer('native_update_check', () => check.promise);
    const button = screen.getByText('Check for updates', { selector: 'button' });
    fireEvent.click(button);
    fireEvent.click(button);
    bridge.emit(UPDATE_RESTART_EVENT, null);
    fireEvent.click(screen.getByText('Install ready update', { selector: 'button' }));
    fireEvent.click(screen.getByText('Install and restart', { selector: 'button' }));
    await settle();
    expect(sent('native_update_check')).toHaveLength(1);
    expect(sent('native_update_install')).toEqual([]);

    bridge.answer('native_update_status', status('latest'));
    await act(async () => check.resolve(null));
    expect(screen.getByRole('status')).toHaveTextContent('You have the latest available version.');
    fireEvent.click(button);
    await settle();
    expect(sent('native_update_check')).toHaveLength(2);
  });

  it('shows a failed check until the next successful save', async () => {
    await mount();
    bridge.answer('native_update_check', () => Promise.reject(new Error('offline')));
    fireEvent.click(screen.getByText('Check for updates', { selector: 'button' }));
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Check or installation failed. Retry; your current version keeps working.',
    );
    expect(within(body()).queryByRole('status')).toBeNull();

    bridge.answer('native_update_config', (args: unknown) => ({
      ...status('latest'),
      preferences: {
        idleMinutes: (args as { idleMinutes: number }).idleMinutes,
        postponedUntil: 0,
      },
    }));
    fireEvent.change(idleSelect(), { target: { value: '30' } });
    await settle();
    expect(sent('native_update_config')).toEqual([{ idleMinutes: 30, postpone: false }]);
    expect(idleSelect()).toHaveValue('30');
    expect(screen.queryByRole('alert')).toBeNull();
  });

  it('postpones with later: the banner shows the date and no countdown', async () => {
    vi.setSystemTime(new Date('2026-05-01T10:00:00Z'));
    await mount(status('ready', { countdown: 20 }));
    const until = Date.parse('2026-05-01T22:00:00Z') / 1000;
    bridge.answer('native_update_config', {
      ...status('ready'),
      preferences: { idleMinutes: 5, postponedUntil: until },
    });
    fireEvent.click(screen.getByText('Later · postpone 12 hours', { selector: 'button' }));
    await settle();
    expect(sent('native_update_config')).toEqual([{ idleMinutes: null, postpone: true }]);
    const banner = screen.getByRole('status', { name: 'Available version' });
    expect(banner).toHaveTextContent(
      `Automatic restart postponed until ${new Date(until * 1000).toLocaleString('en')}`,
    );
    expect(banner).not.toHaveTextContent('Automatic restart in');
  });

  it('does not count its own choices as edits of the page', async () => {
    await mount(status('ready'));
    const tracker = createActivityTracker(window);
    tracker.install();
    bridge.answer('native_update_config', status('ready'));
    fireEvent.change(idleSelect(), { target: { value: '0' } });
    fireEvent.click(screen.getByText('Install ready update', { selector: 'button' }));
    fireEvent.click(screen.getByText('Cancel', { selector: 'button' }));
    expect(tracker.read().edited).toBe(false);
    const outside = document.createElement('input');
    document.body.append(outside);
    fireEvent.input(outside, { target: { value: 'x' } });
    expect(tracker.read().edited).toBe(true);
    outside.remove();
  });
});

describe('DesktopSettings autostart', () => {
  function box() {
    return screen.getByLabelText('Start with the desktop session in the system tray', {
      selector: 'input',
    });
  }

  it('shows what the system reports after a change, not what was asked', async () => {
    await mount();
    expect(box()).not.toBeChecked();
    expect(box()).toBeEnabled();
    const enabling = deferred();
    bridge.answer('plugin:autostart|enable', () => enabling.promise);
    fireEvent.click(box());
    fireEvent.click(box());
    expect(box()).toBeDisabled();
    await act(async () => enabling.resolve(null));
    expect(sent('plugin:autostart|enable')).toHaveLength(1);
    expect(box()).not.toBeChecked();
    expect(box()).toBeEnabled();

    bridge.answer('plugin:autostart|is_enabled', true);
    fireEvent.click(box());
    await settle();
    expect(box()).toBeChecked();
    bridge.answer('plugin:autostart|is_enabled', false);
    fireEvent.click(box());
    await settle();
    expect(sent('plugin:autostart|disable')).toHaveLength(1);
    expect(box()).not.toBeChecked();
  });

  it('keeps the last state on a failed change and recovers through the retry', async () => {
    bridge.answer('plugin:autostart|is_enabled', true);
    await mount();
    bridge.answer('plugin:autostart|disable', () => Promise.reject(new Error('no entry')));
    fireEvent.click(box());
    await settle();
    expect(screen.getByRole('alert')).toHaveTextContent(
      'Autostart setting was not changed. Please retry.',
    );
    expect(box()).toBeChecked();
    bridge.answer('plugin:autostart|is_enabled', false);
    fireEvent.click(screen.getByText('Check autostart setting', { selector: 'button' }));
    await settle();
    expect(screen.queryByRole('alert')).toBeNull();
    expect(box()).not.toBeChecked();
  });

  it('stays disabled while unknown, and leaves out a version it could not read', async () => {
    bridge.answer('plugin:autostart|is_enabled', () => Promise.reject(new Error('no session')));
    bridge.answer('plugin:app|version', () => Promise.reject(new Error('no version')));
    await mount();
    expect(box()).toBeDisabled();
    expect(screen.getByRole('alert')).toHaveTextContent('Autostart setting was not changed.');
    expect(screen.getByText(/^Desktop settings/).textContent).toBe('Desktop settings');
  });
});

describe('DesktopSettings language', () => {
  it('follows a language change at the next click anywhere in the page', async () => {
    await mount();
    localStorage.setItem('lornav-language', 'de');
    expect(screen.getByText('Check for updates', { selector: 'button' })).toBeInTheDocument();
    fireEvent.click(document.body);
    expect(screen.getByText('Nach Updates suchen', { selector: 'button' })).toBeInTheDocument();
    expect(screen.getByText(/^Desktop-Einstellungen/)).toHaveTextContent(
      'Desktop-Einstellungen · 2.0.3',
    );
  });
});
