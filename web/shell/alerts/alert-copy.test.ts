import { describe, expect, it, vi } from 'vitest';
import { alertLink, alertTexts, alertTitle, createChime, type ChimeContext } from './alert-copy';
import { parseAccountRoute } from '../app/routes';

describe('alert links', () => {
  it.each([
    ['listing', '#/account/exchange'],
    ['service', '#/account/exchange'],
    ['message', '#/account/messages'],
    ['bid', '#/account/messages'],
    ['job_message', '#/account/operations'],
    ['created', '#/account/operations'],
    ['something-new', '#/account/operations'],
    ['', '#/account/operations'],
  ])('%j opens %s', (kind, route) => {
    expect(alertLink(kind, 'o1', 'r1')).toBe(`${route}?org=o1&resource=r1`);
  });

  it('reads back through the account route, whatever the ids hold', () => {
    const link = alertLink('bid', 'org/1?x=&y', 'thread #5 & <b>');
    const segment = link.split('/')[2]!;
    expect(parseAccountRoute(segment)).toEqual({
      tab: 'messages',
      org: 'org/1?x=&y',
      resource: 'thread #5 & <b>',
    });
  });

  it('titles an unknown kind with the general title in every language', () => {
    expect(alertTitle('unknown', alertTexts.en)).toBe('Notifications');
    expect(alertTitle('listing', alertTexts.de)).toBe('Neue Fracht auf Ihrer Suchroute');
    expect(alertTitle('bid', alertTexts.sr)).toBe('Nova privatna ponuda');
    expect(alertTitle('toString', alertTexts.sr)).toBe('Obaveštenja');
  });

  it('has the same keys in all three languages', () => {
    const keys = Object.keys(alertTexts.en).sort();
    expect(Object.keys(alertTexts.sr).sort()).toEqual(keys);
    expect(Object.keys(alertTexts.de).sort()).toEqual(keys);
  });
});

function fakeAudio(state: AudioContextState = 'suspended') {
  const param = () => ({
    setValueAtTime: vi.fn(),
    linearRampToValueAtTime: vi.fn(),
    exponentialRampToValueAtTime: vi.fn(),
  });
  const oscillator = {
    frequency: param(),
    connect: vi.fn(),
    disconnect: vi.fn(),
    start: vi.fn(),
    stop: vi.fn(),
    onended: null as null | (() => void),
  };
  const gain = { gain: param(), connect: vi.fn(), disconnect: vi.fn() };
  const context = {
    state,
    currentTime: 3,
    destination: {},
    resume: vi.fn(async () => {
      context.state = 'running';
    }),
    createOscillator: vi.fn(() => oscillator),
    createGain: vi.fn(() => gain),
  };
  return { context, oscillator, gain, make: () => context as unknown as ChimeContext };
}

describe('chime', () => {
  it('plays nothing before it has been unlocked', async () => {
    const audio = fakeAudio();
    const chime = createChime(audio.make);
    await expect(chime.play()).resolves.toBe(false);
    expect(audio.context.createOscillator).not.toHaveBeenCalled();
  });

  it('unlocks once for overlapping attempts and then plays the two-tone chime', async () => {
    const audio = fakeAudio();
    const make = vi.fn(audio.make);
    const chime = createChime(make);
    const [a, b] = [chime.unlock(), chime.unlock()];
    expect(a).toBe(b);
    await expect(a).resolves.toBe(true);
    expect(make).toHaveBeenCalledTimes(1);

    await expect(chime.play()).resolves.toBe(true);
    expect(audio.oscillator.frequency.setValueAtTime.mock.calls).toEqual([
      [740, 3],
      [980, 3.09],
    ]);
    expect(audio.gain.gain.linearRampToValueAtTime).toHaveBeenCalledWith(0.08, 3.015);
    expect(audio.gain.gain.exponentialRampToValueAtTime).toHaveBeenCalledWith(0.001, 3.22);
    expect(audio.oscillator.start).toHaveBeenCalledWith(3);
    expect(audio.oscillator.stop).toHaveBeenCalledWith(3.24);
    audio.oscillator.onended?.();
    expect(audio.oscillator.disconnect).toHaveBeenCalled();
    expect(audio.gain.disconnect).toHaveBeenCalled();
  });

  it('reports false when audio is refused or breaks while playing', async () => {
    const refusing = createChime(() => {
      throw new Error('no audio');
    });
    await expect(refusing.unlock()).resolves.toBe(false);

    const audio = fakeAudio('running');
    audio.context.createGain.mockImplementation(() => {
      throw new Error('broken');
    });
    const chime = createChime(audio.make);
    await expect(chime.unlock()).resolves.toBe(true);
    await expect(chime.play()).resolves.toBe(false);
    expect(audio.oscillator.disconnect).toHaveBeenCalled();
  });
});
