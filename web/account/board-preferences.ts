/**
 * The live preferences that the exchange board reads: how often it refreshes itself and whether
 * new messages and notifications make a sound. Stored per user in the backend
 * (`lq_live_preferences`); the values below apply until the stored ones have loaded.
 */
import type { Texts } from '../i18n/texts';
import { LIVE_PREFERENCE_TEXTS, type LivePreferenceTextKey } from '../i18n/live-preference-texts';

export { LIVE_PREFERENCE_TEXTS };
export type { LivePreferenceTextKey };

/** Refresh intervals the user can choose, in seconds, in the order they are offered. */
export const REFRESH_CHOICES = [15, 60, 300, 600, 900] as const;
export type RefreshSeconds = (typeof REFRESH_CHOICES)[number];

export interface LivePreferences {
  refreshSeconds: RefreshSeconds;
  soundEnabled: boolean;
}

export const DEFAULT_LIVE_PREFERENCES: LivePreferences = Object.freeze({
  refreshSeconds: 60,
  soundEnabled: true,
});

export function isRefreshChoice(value: unknown): value is RefreshSeconds {
  return (REFRESH_CHOICES as readonly unknown[]).includes(value);
}

/** The label of a refresh choice: "15 seconds" for 15, otherwise whole minutes with " min". */
export function refreshLabel(seconds: RefreshSeconds, texts: Texts<LivePreferenceTextKey>): string {
  return seconds === 15 ? texts.seconds : `${seconds / 60} min`;
}

/** The backend's answer as preferences; an answer of another shape is a failed load. */
export function readLivePreferences(value: unknown): LivePreferences {
  const answer = value as Partial<Record<keyof LivePreferences, unknown>> | null;
  if (
    !answer ||
    typeof answer !== 'object' ||
    !isRefreshChoice(answer.refreshSeconds) ||
    typeof answer.soundEnabled !== 'boolean'
  ) {
    throw new Error('invalid_live_preferences');
  }
  return { refreshSeconds: answer.refreshSeconds, soundEnabled: answer.soundEnabled };
}
