/**
 * The column settings of the published board: which columns show and in what order, edited on
 * a draft and saved to the user's account; below them the state of the last save.
 */
import { useState } from 'react';
import type { UiLanguage } from '../../i18n/language';
import {
  BOARD_COLUMNS,
  COLUMN_TITLES,
  DEFAULT_COLUMN_LAYOUT,
  type ColumnKey,
  type ColumnLayout,
} from '../board';
import { COLUMN_SETTINGS_TEXTS } from './board-texts';
import type { ColumnLayoutPrefs } from './useColumnLayout';

export interface ColumnLayoutPanelProps {
  language: UiLanguage;
  prefs: ColumnLayoutPrefs;
}

const HIDEABLE: ReadonlySet<ColumnKey> = new Set(
  BOARD_COLUMNS.filter((column) => column.hideable).map((column) => column.key),
);

function moved(layout: ColumnLayout, index: number, step: -1 | 1): ColumnLayout {
  const order = [...layout.order];
  const other = index + step;
  if (other < 0 || other >= order.length) return layout;
  const [key] = order.splice(index, 1);
  if (key === undefined) return layout;
  order.splice(other, 0, key);
  return { ...layout, order };
}

function toggled(layout: ColumnLayout, key: ColumnKey, shown: boolean): ColumnLayout {
  const hidden = layout.hidden.filter((entry) => entry !== key);
  return { ...layout, hidden: shown ? hidden : [...hidden, key] };
}

export function ColumnLayoutPanel({ language, prefs }: ColumnLayoutPanelProps) {
  const t = COLUMN_SETTINGS_TEXTS[language];
  const titles = COLUMN_TITLES[language];
  // The panel edits a copy; a newly shown layout (loaded, saved or dragged) replaces it.
  const [draft, setDraft] = useState({ from: prefs.value, edit: prefs.value });
  let edit = draft.edit;
  if (draft.from !== prefs.value) {
    edit = prefs.value;
    setDraft({ from: prefs.value, edit });
  }
  const change = (next: ColumnLayout) => setDraft({ from: prefs.value, edit: next });
  const locked = !prefs.loaded || prefs.saving;

  const status =
    prefs.saveStatus === 'saving'
      ? t.saving
      : prefs.saveStatus === 'saved'
        ? t.saved
        : prefs.saveStatus === 'error'
          ? t.fail
          : t.quick;

  return (
    <div className="column-settings">
      <details>
        <summary>{t.title}</summary>
        {prefs.loaded ? (
          <>
            <p className="hint">{t.hint}</p>
            <ol className="column-settings-list">
              {edit.order.map((key, index) => {
                const hideable = HIDEABLE.has(key);
                return (
                  <li key={key}>
                    <label>
                      <input
                        type="checkbox"
                        checked={!edit.hidden.includes(key)}
                        disabled={locked || !hideable}
                        onChange={(event) => change(toggled(edit, key, event.target.checked))}
                      />
                      {titles[key]}
                    </label>
                    {hideable ? null : <span className="hint">{t.required}</span>}
                    <button
                      type="button"
                      className="button secondary"
                      aria-label={`${t.up}: ${titles[key]}`}
                      title={t.up}
                      disabled={locked || index === 0}
                      onClick={() => change(moved(edit, index, -1))}
                    >
                      ↑
                    </button>
                    <button
                      type="button"
                      className="button secondary"
                      aria-label={`${t.down}: ${titles[key]}`}
                      title={t.down}
                      disabled={locked || index === edit.order.length - 1}
                      onClick={() => change(moved(edit, index, 1))}
                    >
                      ↓
                    </button>
                  </li>
                );
              })}
            </ol>
            <div className="column-settings-actions">
              <button
                type="button"
                className="button primary"
                disabled={locked}
                onClick={() => void prefs.persist(edit)}
              >
                {t.save}
              </button>
              <button
                type="button"
                className="button secondary"
                disabled={locked}
                onClick={() => change(DEFAULT_COLUMN_LAYOUT)}
              >
                {t.reset}
              </button>
              <button
                type="button"
                className="button secondary"
                disabled={locked}
                onClick={prefs.reload}
              >
                {t.retry}
              </button>
            </div>
          </>
        ) : prefs.failed ? (
          <>
            <p role="alert">{t.fail}</p>
            <button type="button" className="button secondary" onClick={prefs.reload}>
              {t.retry}
            </button>
          </>
        ) : (
          <p>{t.loading}</p>
        )}
      </details>
      <p
        className="column-settings-status"
        role={prefs.saveStatus === 'error' ? 'alert' : 'status'}
      >
        {status}
        {prefs.saveStatus === 'error' ? (
          <button
            type="button"
            className="button secondary"
            onClick={() => void prefs.persist(prefs.retrySave())}
          >
            {t.retrySave}
          </button>
        ) : null}
      </p>
    </div>
  );
}

export default ColumnLayoutPanel;
