import { act, fireEvent, render, screen, waitFor } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBridge } from '../shell/desktop/test-bridge';

type Handler = (params: Record<string, unknown>) => unknown;
const handlers = new Map<string, Handler>();
const callRpc = vi.fn(async (name: string, params: Record<string, unknown> = {}) => {
  const handler = handlers.get(name);
  if (!handler) throw new Error(`unexpected ${name}`);
  return handler(params);
});
const chime = { unlock: vi.fn(async () => true), play: vi.fn(async () => true) };

vi.mock('../shell/backend/client', () => ({
  callRpc: (name: string, params?: Record<string, unknown>) => callRpc(name, params),
}));
vi.mock('../shell/alerts/alert-copy', () => ({
  unlockChime: () => chime.unlock(),
  playChime: () => chime.play(),
}));

const { LivePreferencesPanel } = await import('./LivePreferencesPanel');
const { useLivePreferences } = await import('./useLivePreferences');
const { REFRESH_CHOICES, LIVE_PREFERENCE_TEXTS, refreshLabel } =
  await import('./board-preferences');

function Harness({ userId }: { userId: string }) {
  const prefs = useLivePreferences(userId);
  return <LivePreferencesPanel language="en" prefs={prefs} />;
}

function deferred<T = unknown>() {
  let resolve: (value: T) => void = () => undefined;
  const promise = new Promise<T>((ok) => (resolve = ok));
  return { promise, resolve };
}

// Label and text queries: role queries over the whole panel are slow in a busy test run.
const refresh = () => screen.getByLabelText('Automatic refresh');
const sound = () => screen.getByLabelText('Sound for new messages and notifications');
const saveButton = () => screen.getByText('Save preferences', { selector: 'button' });
const summary = () => document.querySelector('summary')!;

beforeEach(() => {
  handlers.clear();
  callRpc.mockClear();
  chime.unlock.mockReset().mockResolvedValue(true);
  chime.play.mockReset().mockResolvedValue(true);
  handlers.set('lq_live_preferences', () => ({ refreshSeconds: 300, soundEnabled: false }));
  handlers.set('lq_live_preferences_save', (p) => ({
    refreshSeconds: p.p_refresh_seconds,
    soundEnabled: p.p_sound_enabled,
  }));
});

describe('refresh choices', () => {
  it('labels 15 in seconds and the others in whole minutes', () => {
    const texts = LIVE_PREFERENCE_TEXTS.en;
    expect(REFRESH_CHOICES.map((seconds) => refreshLabel(seconds, texts))).toEqual([
      '15 seconds',
      '1 min',
      '5 min',
      '10 min',
      '15 min',
    ]);
    expect(refreshLabel(15, LIVE_PREFERENCE_TEXTS.de)).toBe('15 Sekunden');
  });
});

describe('live preferences', () => {
  it.each<[string, () => unknown]>([
    ['a failed load', () => Promise.reject(new Error('offline'))],
    ['an answer outside the choices', () => ({ refreshSeconds: 42, soundEnabled: true })],
  ])('keeps the defaults with locked controls after %s, until a reload works', async (_c, load) => {
    handlers.set('lq_live_preferences', load);
    render(<Harness userId="user-1" />);
    const reload = await screen.findByText('Reload settings', { selector: 'button' });
    await act(async () => undefined);
    expect(summary()).toHaveTextContent('Automatic refresh · 1 min');
    expect(refresh()).toHaveValue('60');
    expect(sound()).toBeChecked();
    for (const control of [refresh(), sound(), saveButton()]) expect(control).toBeDisabled();

    handlers.set('lq_live_preferences', () => ({ refreshSeconds: 900, soundEnabled: false }));
    fireEvent.click(reload);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    expect(summary()).toHaveTextContent('Automatic refresh · 15 min');
    expect(sound()).not.toBeChecked();
    expect(screen.queryByText('Reload settings', { selector: 'button' })).toBeNull();
  });

  it('ignores a late answer for the previous user', async () => {
    const first = deferred();
    handlers.set('lq_live_preferences', () => first.promise);
    const view = render(<Harness userId="user-1" />);
    handlers.set('lq_live_preferences', () => ({ refreshSeconds: 15, soundEnabled: true }));
    view.rerender(<Harness userId="user-2" />);
    await waitFor(() => expect(summary()).toHaveTextContent('15 seconds'));
    await act(async () => first.resolve({ refreshSeconds: 600, soundEnabled: false }));
    expect(summary()).toHaveTextContent('15 seconds');
    expect(refresh()).toHaveValue('15');
  });

  it('saves the edited copy once and shows what the backend stored', async () => {
    const stored = deferred();
    handlers.set('lq_live_preferences_save', () => stored.promise);
    render(<Harness userId="user-1" />);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    fireEvent.change(refresh(), { target: { value: '15' } });
    fireEvent.click(sound());
    expect(summary()).toHaveTextContent('5 min');
    fireEvent.click(saveButton());
    fireEvent.submit(saveButton().closest('form')!);
    expect(callRpc.mock.calls.filter(([name]) => name === 'lq_live_preferences_save')).toEqual([
      ['lq_live_preferences_save', { p_refresh_seconds: 15, p_sound_enabled: true }],
    ]);
    expect(saveButton()).toBeDisabled();
    await act(async () => stored.resolve({ refreshSeconds: 15, soundEnabled: true }));
    expect(screen.getByRole('status')).toHaveTextContent('Saved to your account.');
    expect(summary()).toHaveTextContent('Automatic refresh · 15 seconds');
  });

  it('keeps the edits on screen when saving fails', async () => {
    handlers.set('lq_live_preferences_save', () => Promise.reject(new Error('denied')));
    render(<Harness userId="user-1" />);
    await waitFor(() => expect(saveButton()).toBeEnabled());
    fireEvent.change(refresh(), { target: { value: '600' } });
    fireEvent.click(saveButton());
    expect(await screen.findByRole('alert')).toHaveTextContent(
      'Preferences were not saved. Try again.',
    );
    expect(refresh()).toHaveValue('600');
    expect(summary()).toHaveTextContent('5 min');
    expect(saveButton()).toBeEnabled();
  });
});

describe('sound test', () => {
  afterEach(() => fakeBridge().remove());

  it.each<[string, boolean, boolean, boolean, boolean]>([
    ['unlocked and played', true, true, true, false],
    ['audio still locked', false, true, false, true],
    ['played nothing', true, false, true, true],
  ])('in a browser, %s', async (_case, unlocked, played, playCalled, fails) => {
    chime.unlock.mockResolvedValue(unlocked);
    chime.play.mockResolvedValue(played);
    render(<Harness userId="user-1" />);
    fireEvent.click(screen.getByText('Enable and test sound', { selector: 'button' }));
    await act(async () => undefined);
    expect(chime.play).toHaveBeenCalledTimes(playCalled ? 1 : 0);
    expect(screen.queryByText('Sound unavailable. Check permissions and volume.') !== null).toBe(
      fails,
    );
  });

  it('asks the shell for a test alert on the desktop, in the interface language', async () => {
    const bridge = fakeBridge();
    bridge.install();
    bridge.answer('test_alert', () => Promise.reject(new Error('no window')));
    render(<Harness userId="user-1" />);
    fireEvent.click(screen.getByText('Enable and test sound', { selector: 'button' }));
    expect(await screen.findByRole('alert')).toHaveTextContent('Sound unavailable.');
    expect(bridge.calls).toEqual([{ cmd: 'test_alert', args: { language: 'en' } }]);
    expect(chime.unlock).not.toHaveBeenCalled();
  });
});
