/**
 * The desktop shell's own settings in the main window: start with the desktop session, the
 * program's version and the update workflow (status, manual check, idle-restart choice,
 * postponement, manual and automatic installation). Every 10 s it reports the page's activity to
 * the shell with the status request, and it answers the shell's restart request with an
 * automatic installation.
 */
import { useCallback, useEffect, useRef, useState } from 'react';
import { DESKTOP_SETTINGS_TEXTS } from '../../i18n/desktop-settings-texts';
import { readUiLanguage, type UiLanguage } from '../../i18n/language';
import { readActivity } from '../desktop/activity';
import {
  appVersion,
  autostartDisable,
  autostartEnable,
  autostartIsEnabled,
  invokeCommand,
  listenEvent,
  type Unlisten,
} from '../desktop/bridge';
import './desktop-settings.css';

/** Idle minutes before a ready update installs itself; 0 means confirmation only. */
export const IDLE_RESTART_CHOICES = [0, 5, 15, 30] as const;
/** The idle choice shown until the shell's first status arrives. */
const DEFAULT_IDLE_MINUTES = 15;
export const UPDATE_STATUS_POLL_MS = 10_000;
export const UPDATE_RESTART_EVENT = 'update-restart-request';

const PHASES = [
  'idle',
  'checking',
  'downloading',
  'ready',
  'installing',
  'latest',
  'error',
] as const;
export type UpdatePhase = (typeof PHASES)[number];

export interface UpdateStatus {
  phase: UpdatePhase;
  version: string | null;
  countdown: number | null;
  preferences: { idleMinutes: number; postponedUntil: number };
}

function isWholeNumber(value: unknown): value is number {
  return typeof value === 'number' && Number.isSafeInteger(value) && value >= 0;
}

/** The shell's status reply, checked: a reply of another shape is a failed request. */
export function readUpdateStatus(value: unknown): UpdateStatus {
  const reply = value as Partial<Record<keyof UpdateStatus, unknown>> | null;
  const preferences = reply?.preferences as Record<string, unknown> | null | undefined;
  if (
    !reply ||
    typeof reply !== 'object' ||
    !PHASES.includes(reply.phase as UpdatePhase) ||
    !(reply.version === null || typeof reply.version === 'string') ||
    !(reply.countdown === null || isWholeNumber(reply.countdown)) ||
    !preferences ||
    typeof preferences !== 'object' ||
    !isWholeNumber(preferences.idleMinutes) ||
    !isWholeNumber(preferences.postponedUntil)
  ) {
    throw new Error('invalid_update_status');
  }
  return {
    phase: reply.phase as UpdatePhase,
    version: reply.version,
    countdown: reply.countdown,
    preferences: {
      idleMinutes: preferences.idleMinutes,
      postponedUntil: preferences.postponedUntil,
    },
  };
}

const IN_PROGRESS: readonly UpdatePhase[] = ['checking', 'downloading', 'installing'];
const STATUS_LINE_PHASES = ['checking', 'downloading', 'installing', 'latest'] as const;
type StatusLinePhase = (typeof STATUS_LINE_PHASES)[number];

function hasStatusLine(phase: UpdatePhase): phase is StatusLinePhase {
  return (STATUS_LINE_PHASES as readonly string[]).includes(phase);
}

export function DesktopSettings() {
  const [language, setLanguage] = useState<UiLanguage>(() => readUiLanguage());
  const [version, setVersion] = useState('');
  const [autostart, setAutostart] = useState<boolean | null>(null);
  const [autostartPending, setAutostartPending] = useState(false);
  const [autostartFailed, setAutostartFailed] = useState(false);
  const [status, setStatus] = useState<UpdateStatus | null>(null);
  // The page's clock when the status arrived: a postponement is shown while it lies ahead.
  const [statusClock, setStatusClock] = useState(0);
  const [updateFailed, setUpdateFailed] = useState(false);
  const [confirmOpen, setConfirmOpen] = useState(false);

  const mounted = useRef(false);
  // A check or an installation call is under way; checked and set synchronously so that a
  // second press or a restart request during one is dropped.
  const operationRunning = useRef(false);
  // The autostart state as the handlers must see it between renders.
  const autostartNow = useRef<{ enabled: boolean | null; pending: boolean }>({
    enabled: null,
    pending: false,
  });

  const showAutostart = useCallback((enabled: boolean) => {
    autostartNow.current.enabled = enabled;
    setAutostart(enabled);
  }, []);

  const setPending = useCallback((pending: boolean) => {
    autostartNow.current.pending = pending;
    if (mounted.current) setAutostartPending(pending);
  }, []);

  const showStatus = useCallback((next: UpdateStatus) => {
    setStatus(next);
    setStatusClock(Date.now() / 1000);
  }, []);

  const refreshUpdateStatus = useCallback(async () => {
    const { edited, busy } = readActivity();
    const reply = await invokeCommand('native_update_status', { edited, busy });
    const next = readUpdateStatus(reply);
    if (mounted.current) showStatus(next);
  }, [showStatus]);

  const checkForUpdate = useCallback(async () => {
    if (operationRunning.current) return;
    operationRunning.current = true;
    setUpdateFailed(false);
    try {
      await invokeCommand('native_update_check');
      await refreshUpdateStatus();
    } catch {
      if (mounted.current) setUpdateFailed(true);
    } finally {
      operationRunning.current = false;
    }
  }, [refreshUpdateStatus]);

  const saveUpdateConfig = useCallback(
    async (idleMinutes: number | null, postpone = false) => {
      try {
        const reply = await invokeCommand('native_update_config', { idleMinutes, postpone });
        const next = readUpdateStatus(reply);
        if (mounted.current) {
          showStatus(next);
          setUpdateFailed(false);
        }
      } catch {
        if (mounted.current) setUpdateFailed(true);
      }
    },
    [showStatus],
  );

  const installReadyUpdate = useCallback(
    async (automatic = false) => {
      if (operationRunning.current) return;
      const { edited, busy } = readActivity();
      // A manual installation goes ahead with unsaved edits: the confirmation asked to save.
      if (busy || (automatic && edited)) return;
      operationRunning.current = true;
      setConfirmOpen(false);
      setUpdateFailed(false);
      try {
        await invokeCommand('native_update_install', { automatic, edited, busy });
        // A successful installation ends the program; this runs only if it did not.
        await refreshUpdateStatus();
      } catch {
        // The shell refuses automatic installations for its own reasons (postponed, no longer
        // idle) and asks again later: those refusals are no failure to show.
        if (mounted.current && !automatic) setUpdateFailed(true);
      } finally {
        operationRunning.current = false;
      }
    },
    [refreshUpdateStatus],
  );

  const toggleAutostart = useCallback(async () => {
    const { enabled, pending } = autostartNow.current;
    if (enabled === null || pending) return;
    setPending(true);
    setAutostartFailed(false);
    try {
      if (enabled) await autostartDisable();
      else await autostartEnable();
      // The box shows what the system reports, not what was asked for.
      const now = await autostartIsEnabled();
      if (mounted.current) showAutostart(now);
    } catch {
      if (mounted.current) setAutostartFailed(true);
    } finally {
      setPending(false);
    }
  }, [setPending, showAutostart]);

  const retryAutostart = useCallback(async () => {
    if (autostartNow.current.pending) return;
    setPending(true);
    setAutostartFailed(false);
    try {
      const now = await autostartIsEnabled();
      if (mounted.current) showAutostart(now);
    } catch {
      if (mounted.current) setAutostartFailed(true);
    } finally {
      setPending(false);
    }
  }, [setPending, showAutostart]);

  useEffect(() => {
    mounted.current = true;
    let alive = true;

    appVersion().then(
      (text) => {
        if (alive) setVersion(text);
      },
      () => undefined,
    );
    autostartIsEnabled().then(
      (enabled) => {
        if (alive) showAutostart(enabled);
      },
      () => {
        if (alive) setAutostartFailed(true);
      },
    );

    // One status request at a time: a slow shell makes the poll skip turns, never pile up.
    let polling = false;
    const poll = () => {
      if (polling || !alive) return;
      polling = true;
      refreshUpdateStatus()
        .catch(() => undefined)
        .finally(() => {
          polling = false;
        });
    };
    poll();
    const timer = setInterval(poll, UPDATE_STATUS_POLL_MS);

    let unlisten: Unlisten | null = null;
    listenEvent(UPDATE_RESTART_EVENT, () => {
      if (alive) void installReadyUpdate(true);
    }).then(
      (end) => {
        if (alive) unlisten = end;
        else end();
      },
      () => undefined,
    );

    const followLanguage = () => setLanguage(readUiLanguage());
    document.addEventListener('click', followLanguage);

    return () => {
      alive = false;
      mounted.current = false;
      clearInterval(timer);
      document.removeEventListener('click', followLanguage);
      unlisten?.();
    };
  }, [installReadyUpdate, refreshUpdateStatus, showAutostart]);

  const t = DESKTOP_SETTINGS_TEXTS[language];
  const phase: UpdatePhase = status?.phase ?? 'idle';
  const inProgress = IN_PROGRESS.includes(phase);
  const availableVersion = status?.version ?? null;
  const postponedUntil = status?.preferences.postponedUntil ?? 0;
  const postponed = postponedUntil > statusClock;

  return (
    <>
      {phase === 'ready' ? (
        <aside className="desktop-update-ready" role="status" aria-label={t.available}>
          <strong>
            {t.available} {availableVersion} · {t.ready}
          </strong>
          {status?.countdown !== null && status?.countdown !== undefined ? (
            <span>
              {t.countdown} {status.countdown} s
            </span>
          ) : null}
          {postponed ? (
            <span>
              {t.postponed} {new Date(postponedUntil * 1000).toLocaleString(language)}
            </span>
          ) : null}
          <div className="desktop-update-actions">
            <button type="button" className="button primary" onClick={() => setConfirmOpen(true)}>
              {t.install}
            </button>
            <button
              type="button"
              className="button secondary"
              onClick={() => void saveUpdateConfig(null, true)}
            >
              {t.later}
            </button>
          </div>
          {confirmOpen ? (
            <div role="group" aria-label={t.confirm} className="desktop-update-confirm">
              <span>{t.confirm}</span>
              <button
                type="button"
                className="button primary"
                onClick={() => void installReadyUpdate(false)}
              >
                {t.yes}
              </button>
              <button
                type="button"
                className="button secondary"
                onClick={() => setConfirmOpen(false)}
              >
                {t.cancel}
              </button>
            </div>
          ) : null}
        </aside>
      ) : null}
      <details className="desktop-settings" onToggle={() => setLanguage(readUiLanguage())}>
        <summary>
          {t.title}
          {version ? ` · ${version}` : ''}
          {availableVersion ? ` · ${t.available} ${availableVersion}` : ''}
        </summary>
        <div className="desktop-settings-body">
          <p>{t.hint}</p>
          <label className="desktop-autostart">
            <input
              type="checkbox"
              checked={autostart === true}
              disabled={autostart === null || autostartPending}
              onChange={() => void toggleAutostart()}
            />
            {t.auto}
          </label>
          {autostartFailed ? (
            <div className="desktop-autostart-error">
              <p role="alert">{t.autoError}</p>
              <button
                type="button"
                className="button secondary"
                disabled={autostartPending}
                onClick={() => void retryAutostart()}
              >
                {t.retryAuto}
              </button>
            </div>
          ) : null}
          <div>
            <button
              type="button"
              className="button secondary"
              disabled={inProgress}
              onClick={() => void checkForUpdate()}
            >
              {t.check}
            </button>
          </div>
          <p>{t.background}</p>
          <label className="desktop-idle">
            {t.idle}
            <select
              aria-label={t.idle}
              value={status?.preferences.idleMinutes ?? DEFAULT_IDLE_MINUTES}
              disabled={status === null}
              onChange={(event) => void saveUpdateConfig(Number(event.target.value), false)}
            >
              {IDLE_RESTART_CHOICES.map((minutes) => (
                <option key={minutes} value={minutes}>
                  {minutes === 0 ? t.never : `${minutes} min`}
                </option>
              ))}
            </select>
          </label>
          <p>{t.protected}</p>
          {updateFailed || phase === 'error' ? <p role="alert">{t.error}</p> : null}
          {!updateFailed && hasStatusLine(phase) ? <p role="status">{t[phase]}</p> : null}
          <p>{t.signature}</p>
        </div>
      </details>
    </>
  );
}

export default DesktopSettings;
