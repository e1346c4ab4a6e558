/**
 * The demo notice's sound: on the desktop the shell's own test alert with its sound, in a browser
 * a short tone. Neither reports a failure: the notice is a demonstration.
 */
import type { UiLanguage } from '../../i18n/language';
import { isNativeDesktop } from '../../shell/desktop/platform';

/** What the tone needs of an audio context. */
export type ToneContext = Pick<
  AudioContext,
  'currentTime' | 'createOscillator' | 'createGain' | 'destination' | 'close'
>;

const TONE_HZ = 660;
const TONE_SECONDS = 0.25;
const TONE_GAIN = 0.1;

/** A 660 Hz tone for 0.25 s at gain 0.1; the context is closed when it ends. */
export function playTone(makeContext: () => ToneContext = () => new AudioContext()): void {
  let context: ToneContext | null = null;
  const close = () => {
    context?.close().catch(() => undefined);
  };
  try {
    context = makeContext();
    const oscillator = context.createOscillator();
    const gain = context.createGain();
    oscillator.frequency.value = TONE_HZ;
    gain.gain.value = TONE_GAIN;
    oscillator.connect(gain);
    gain.connect(context.destination);
    oscillator.onended = close;
    oscillator.start();
    oscillator.stop(context.currentTime + TONE_SECONDS);
  } catch {
    close();
  }
}

/** Sounds the demo notice in `language`. */
export function sendDemoNotice(language: UiLanguage, tone: () => void = playTone): void {
  if (isNativeDesktop()) {
    import('../../shell/desktop/bridge')
      .then(({ invokeCommand }) => invokeCommand('test_alert', { language }))
      .catch(() => undefined);
    return;
  }
  tone();
}
