/**
 * The live preferences form: automatic refresh of the exchange and the alert sound, with a sound
 * test. Shown in the alert settings and on the published exchange, each with its own hook.
 */
import { useRef, useState } from 'react';
import {
  LIVE_PREFERENCE_TEXTS,
  REFRESH_CHOICES,
  isRefreshChoice,
  readLivePreferences,
  refreshLabel,
  type LivePreferences,
} from './board-preferences';
import type { UiLanguage } from '../i18n/language';
import { playChime, unlockChime } from '../shell/alerts/alert-copy';
import { callRpc } from '../shell/backend/client';
import { isNativeDesktop } from '../shell/desktop/platform';
import type { LivePreferencesState } from './useLivePreferences';

export interface LivePreferencesPanelProps {
  language: UiLanguage;
  prefs: LivePreferencesState;
}

type Status = 'saved' | 'failure' | 'testFailed' | null;

/**
 * Sounds the alert once: on the desktop the shell's test alert, in a browser the chime, which
 * plays only once the browser has let the page start audio.
 */
export async function testAlertSound(language: UiLanguage): Promise<boolean> {
  if (isNativeDesktop()) {
    const { invokeCommand } = await import('../shell/desktop/bridge');
    await invokeCommand('test_alert', { language });
    return true;
  }
  if (!(await unlockChime())) return false;
  return playChime();
}

export function LivePreferencesPanel({ language, prefs }: LivePreferencesPanelProps) {
  const t = LIVE_PREFERENCE_TEXTS[language];
  // The form edits a copy; a new stored value replaces it.
  const [draft, setDraft] = useState<{ from: LivePreferences; edit: LivePreferences }>({
    from: prefs.value,
    edit: prefs.value,
  });
  const [saving, setSaving] = useState(false);
  // Set before the first await, so a second press during a save is dropped.
  const savingNow = useRef(false);
  const [status, setStatus] = useState<Status>(null);

  let edit = draft.edit;
  if (draft.from !== prefs.value) {
    edit = prefs.value;
    setDraft({ from: prefs.value, edit });
  }
  const locked = !prefs.loaded || saving;

  async function save() {
    if (locked || savingNow.current) return;
    savingNow.current = true;
    setSaving(true);
    setStatus(null);
    try {
      const answer = await callRpc('lq_live_preferences_save', {
        p_refresh_seconds: edit.refreshSeconds,
        p_sound_enabled: edit.soundEnabled,
      });
      prefs.saved(readLivePreferences(answer));
      setStatus('saved');
    } catch {
      setStatus('failure');
    } finally {
      savingNow.current = false;
      setSaving(false);
    }
  }

  async function test() {
    try {
      if (!(await testAlertSound(language))) setStatus('testFailed');
    } catch {
      setStatus('testFailed');
    }
  }

  return (
    <details className="live-preferences">
      <summary>
        {t.refresh} · {refreshLabel(prefs.value.refreshSeconds, t)}
      </summary>
      <form
        onSubmit={(event) => {
          event.preventDefault();
          void save();
        }}
      >
        <label>
          {t.refresh}
          <select
            value={edit.refreshSeconds}
            disabled={locked}
            onChange={(event) => {
              const seconds = Number(event.target.value);
              if (isRefreshChoice(seconds)) {
                setDraft({ from: prefs.value, edit: { ...edit, refreshSeconds: seconds } });
              }
            }}
          >
            {REFRESH_CHOICES.map((seconds) => (
              <option key={seconds} value={seconds}>
                {refreshLabel(seconds, t)}
              </option>
            ))}
          </select>
        </label>
        <label>
          <input
            type="checkbox"
            checked={edit.soundEnabled}
            disabled={locked}
            onChange={(event) =>
              setDraft({ from: prefs.value, edit: { ...edit, soundEnabled: event.target.checked } })
            }
          />
          {t.sound}
        </label>
        <div className="live-preferences-actions">
          <button type="button" className="button secondary" onClick={() => void test()}>
            {t.test}
          </button>
          <button type="submit" className="button primary" disabled={locked}>
            {t.save}
          </button>
          {!prefs.loaded ? (
            <button type="button" className="button secondary" onClick={prefs.retry}>
              {t.reload}
            </button>
          ) : null}
        </div>
      </form>
      <p>{t.help}</p>
      {status ? <p role={status === 'saved' ? 'status' : 'alert'}>{t[status]}</p> : null}
    </details>
  );
}

export default LivePreferencesPanel;
