/**
 * The state of the workspace application and every operation that changes it. One copy of the
 * document is shown; it is replaced only as a whole, by a load or by the answer of a write through
 * the store. Every load and every unmount increase the load generation, so a result that arrives
 * after the page moved on (another organisation chosen, another load started) is dropped.
 */
import { useCallback, useEffect, useMemo, useRef, useState, type ChangeEvent } from 'react';
import { flushSync } from 'react-dom';
import { isDomainError, type Trip, type WorkspaceCommand, type WorkspaceDocument } from '../domain';
import {
  documentLanguage,
  readUiLanguage,
  saveUiLanguage,
  type UiLanguage,
} from '../i18n/language';
import { parseWorkspaceRoute, type WorkspaceRoute } from '../shell/app/routes';
import {
  getWorkspaceContext,
  readPendingOperation,
  WORKSPACE_CONTEXT_EVENT,
  workspaceContextKey,
  type WorkspaceClient,
  type WorkspaceContext,
} from './data';
import { isNativeDesktop } from '../shell/desktop/platform';
import {
  acceptableBackupFile,
  backupFileName,
  DOWNLOAD_FAILED_EVENT,
  downloadJson,
  UNSENT_CHANGE_FILE,
} from './backup-file';
import type { EditorTarget } from './page-props';
import {
  WORKSPACE_TEXTS,
  type WorkspaceTextKey,
  type WorkspaceTexts,
} from '../i18n/workspace-texts';

/** The channel on which the tabs of this browser tell each other of a write. */
export const WORKSPACE_TAB_CHANNEL = 'lornav-workspace';

/** How long a toast stays. */
export const TOAST_MS = 4_500;

/** Registration number of the demonstration company. */
export const DEMO_REGISTRATION = 'DEMO-ONLY';

export function isDemoDocument(document: WorkspaceDocument): boolean {
  return document.company?.registrationNumber === DEMO_REGISTRATION;
}

/** The forms edit a trip of one pickup, one delivery and one load; others are view-only. */
export function editableTrip(trip: Trip): boolean {
  return trip.stops.length === 2 && trip.loads.length === 1;
}

/** The text key of a failure: a domain error's own text, anything else "saving failed". */
export function errorKey(failure: unknown): WorkspaceTextKey {
  return isDomainError(failure) ? `error_${failure.code}` : 'error_storage_unavailable';
}

function copyContext(): WorkspaceContext {
  return { ...getWorkspaceContext() };
}

function idOf(value: unknown): string {
  const id = typeof value === 'object' && value !== null ? (value as { id?: unknown }).id : '';
  return typeof id === 'string' ? id : '';
}

function openTabChannel(): BroadcastChannel | null {
  if (typeof BroadcastChannel === 'undefined') return null;
  try {
    return new BroadcastChannel(WORKSPACE_TAB_CHANNEL);
  } catch {
    return null;
  }
}

export interface WorkspaceApp {
  language: UiLanguage;
  setLanguage: (language: UiLanguage) => void;
  t: WorkspaceTexts;
  document: WorkspaceDocument | null;
  context: WorkspaceContext;
  loadFailed: boolean;
  route: WorkspaceRoute;
  editor: EditorTarget | null;
  busy: boolean;
  /** The error's text key, or null. */
  error: WorkspaceTextKey | null;
  clearError: () => void;
  /** The toast's text key, or null. */
  toast: WorkspaceTextKey | null;
  externalChange: boolean;
  /** A cloud change of this user and organisation waits for the database's answer. */
  pendingChange: boolean;
  reload: () => Promise<void>;
  commitChange: (command: WorkspaceCommand) => Promise<boolean>;
  openEditor: (target: EditorTarget) => void;
  closeEditor: () => void;
  startDemo: () => void;
  refreshDemo: () => void;
  endDemo: () => void;
  downloadBackup: () => void;
  importBackup: (event: ChangeEvent<HTMLInputElement>) => Promise<void>;
  retrySave: () => void;
  discardPendingChange: () => void;
  transferLocal: () => void;
}

export function useWorkspaceApp(client: WorkspaceClient): WorkspaceApp {
  const [language, setLanguage] = useState<UiLanguage>(() => readUiLanguage());
  const [document, setDocument] = useState<WorkspaceDocument | null>(null);
  const [context, setContext] = useState<WorkspaceContext>(copyContext);
  const [loadFailed, setLoadFailed] = useState(false);
  const [route, setRoute] = useState<WorkspaceRoute>(() => parseWorkspaceRoute());
  const [editor, setEditor] = useState<EditorTarget | null>(null);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<WorkspaceTextKey | null>(null);
  const [toast, setToast] = useState<WorkspaceTextKey | null>(null);
  const [externalChange, setExternalChange] = useState(false);
  const [storedChange, setStoredChange] = useState(false);

  const t = WORKSPACE_TEXTS[language];

  // The operations read the latest values through these, never through a stale closure.
  const generation = useRef(0);
  const inFlight = useRef(false);
  const busyRef = useRef(false);
  const documentRef = useRef<WorkspaceDocument | null>(null);
  const contextRef = useRef<WorkspaceContext>(context);
  const languageRef = useRef(language);
  const channel = useRef<BroadcastChannel | null>(null);

  const changeLanguage = useCallback((next: UiLanguage) => {
    languageRef.current = next;
    setLanguage(next);
  }, []);

  const showDocument = useCallback((next: WorkspaceDocument | null) => {
    documentRef.current = next;
    setDocument(next);
  }, []);

  const setBusyState = useCallback((value: boolean) => {
    busyRef.current = value;
    setBusy(value);
  }, []);

  /**
   * Takes a fresh copy of the page's workspace context. The context's pending flag is exact after
   * a load or a write; after other store calls it can read false while a change is kept, so with
   * `checkPending` the kept change itself is looked up.
   */
  const takeContext = useCallback(
    (checkPending = false) => {
      const next = copyContext();
      contextRef.current = next;
      setContext(next);
      setStoredChange(false);
      if (!checkPending || next.mode !== 'cloud' || next.pending) return;
      const owner = workspaceContextKey(next);
      client.pendingWorkspaceSave().then(
        (text) => {
          if (workspaceContextKey(contextRef.current) === owner) setStoredChange(text !== null);
        },
        () => undefined,
      );
    },
    [client],
  );

  const showError = useCallback((failure: unknown) => setError(errorKey(failure)), []);

  const reload = useCallback((): Promise<void> => {
    generation.current += 1;
    const mine = generation.current;
    return client.readWorkspace().then(
      (next) => {
        if (mine !== generation.current) return;
        showDocument(next);
        takeContext();
        setLoadFailed(false);
        setExternalChange(false);
        setError(null);
      },
      () => {
        if (mine !== generation.current) return;
        // The failed read may have changed the context (another mode, an unreachable database).
        takeContext();
        setLoadFailed(true);
      },
    );
  }, [client, showDocument, takeContext]);

  const postRevision = useCallback((revision: number) => {
    try {
      channel.current?.postMessage(revision);
    } catch {
      // A closed channel only means no other tab is told.
    }
    setExternalChange(false);
  }, []);

  // Mount: load, follow the address and the context announcements, listen to the other tabs.
  useEffect(() => {
    void reload();
    const onHash = () => {
      // The page of the new address is drawn in the task of the address change: left to the
      // scheduler, its render would wait in a task of its own behind whatever the browser has
      // queued meanwhile.
      flushSync(() => {
        setRoute(parseWorkspaceRoute());
        setError(null);
      });
    };
    const onContext = () => {
      showDocument(null);
      setEditor(null);
      setToast(null);
      void reload();
    };
    window.addEventListener('hashchange', onHash);
    window.addEventListener(WORKSPACE_CONTEXT_EVENT, onContext);
    const tabs = openTabChannel();
    channel.current = tabs;
    if (tabs) tabs.onmessage = () => setExternalChange(true);
    return () => {
      generation.current += 1;
      window.removeEventListener('hashchange', onHash);
      window.removeEventListener(WORKSPACE_CONTEXT_EVENT, onContext);
      tabs?.close();
      channel.current = null;
    };
  }, [reload, showDocument]);

  // In the desktop shell a download the shell could not write would otherwise vanish silently.
  useEffect(() => {
    if (!isNativeDesktop()) return undefined;
    let alive = true;
    let unlisten: (() => void) | null = null;
    import('../shell/desktop/bridge')
      .then(({ listenEvent }) =>
        listenEvent(DOWNLOAD_FAILED_EVENT, () => {
          if (alive) setError('downloadFailed');
        }),
      )
      .then(
        (end) => {
          if (alive) unlisten = end;
          else end();
        },
        () => undefined,
      );
    return () => {
      alive = false;
      unlisten?.();
    };
  }, []);

  // Language, document language and title.
  useEffect(() => {
    window.document.documentElement.lang = documentLanguage(language);
    const place = context.mode === 'cloud' ? t.cloudWorkspace : t.local;
    window.document.title = `${t.brand} · ${place}`;
    saveUiLanguage(language);
  }, [language, t, context.mode]);

  useEffect(() => {
    if (toast === null) return undefined;
    const timer = setTimeout(() => setToast(null), TOAST_MS);
    return () => clearTimeout(timer);
  }, [toast]);

  useEffect(() => {
    if (error === null) return;
    const alert = window.document.querySelector('[role="alert"]');
    alert?.scrollIntoView?.({ block: 'nearest' });
  }, [error]);

  /**
   * Runs `work` as the one operation of the moment; false when another one runs. The work starts
   * before busy and the cleared error are drawn: its store message then leaves for the worker
   * first, and the redraw of the disabled buttons overlaps the worker's transaction instead of
   * delaying it. Every work awaits the store before it sets any state of its own, so nothing it
   * sets is overwritten here. A work may end busy itself, in the render that shows its answer;
   * ending it again here then changes nothing.
   */
  const guarded = useCallback(
    async (work: (current: WorkspaceDocument, mine: number) => Promise<void>): Promise<boolean> => {
      const current = documentRef.current;
      if (!current || inFlight.current) return false;
      inFlight.current = true;
      busyRef.current = true;
      const running = work(current, generation.current);
      setBusyState(true);
      setError(null);
      try {
        await running;
        return true;
      } finally {
        inFlight.current = false;
        setBusyState(false);
      }
    },
    [setBusyState],
  );

  const commitChange = useCallback(
    async (command: WorkspaceCommand): Promise<boolean> => {
      let saved = false;
      await guarded(async (current, mine) => {
        try {
          const next = await client.commitWorkspace(
            command,
            current.revision,
            workspaceContextKey(contextRef.current),
          );
          saved = true;
          if (mine !== generation.current) return;
          // The answer is drawn at once, in the task that brings it and in one render with the
          // end of busy: left to the scheduler, that render would wait behind whatever the
          // browser queued meanwhile, and the end of busy would take a render of its own.
          flushSync(() => {
            showDocument(next);
            takeContext();
            setEditor(null);
            setToast(contextRef.current.mode === 'cloud' ? 'savedCloud' : 'saved');
            postRevision(next.revision);
            inFlight.current = false;
            setBusyState(false);
          });
          if (command.type === 'company' && !current.company) window.location.hash = '/home';
          if (command.type === 'trip') window.location.hash = `/preview/${idOf(command.value)}`;
        } catch (failure) {
          if (mine !== generation.current) return;
          takeContext();
          showError(failure);
        }
      });
      return saved;
    },
    [client, guarded, postRevision, setBusyState, showDocument, showError, takeContext],
  );

  const openEditor = useCallback((target: EditorTarget) => {
    if (target.type === 'trip' && target.record && !editableTrip(target.record)) {
      setError('complexDraftReadOnly');
      return;
    }
    setError(null);
    setEditor(target);
  }, []);

  const closeEditor = useCallback(() => {
    if (!busyRef.current) setEditor(null);
  }, []);

  /** Start, refresh or end of the demonstration; the document is replaced by the store's. */
  const demo = useCallback(
    (kind: 'start' | 'refresh' | 'end') =>
      guarded(async (current, mine) => {
        try {
          let next: WorkspaceDocument;
          if (kind === 'end') {
            next = await client.resetDemoWorkspace(current.revision);
          } else if (kind === 'refresh') {
            const emptied = await client.resetDemoWorkspace(current.revision);
            next = await client.loadDemoWorkspace(languageRef.current, emptied.revision);
          } else {
            next = await client.loadDemoWorkspace(languageRef.current, current.revision);
          }
          if (mine !== generation.current) return;
          showDocument(next);
          setEditor(null);
          postRevision(next.revision);
          window.location.hash = kind === 'end' ? '/home' : '/market';
          setToast(kind === 'end' ? 'demoEnded' : 'demoBanner');
        } catch (failure) {
          if (mine === generation.current) showError(failure);
        }
      }),
    [client, guarded, postRevision, showDocument, showError],
  );

  const startDemo = useCallback(() => void demo('start'), [demo]);
  const refreshDemo = useCallback(() => {
    if (window.confirm(WORKSPACE_TEXTS[languageRef.current].demoRefreshConfirm))
      void demo('refresh');
  }, [demo]);
  const endDemo = useCallback(() => {
    if (window.confirm(WORKSPACE_TEXTS[languageRef.current].demoResetConfirm)) void demo('end');
  }, [demo]);

  const downloadBackup = useCallback(() => {
    void guarded(async () => {
      try {
        downloadJson(backupFileName(), await client.exportWorkspace());
      } catch (failure) {
        showError(failure);
      }
    });
  }, [client, guarded, showError]);

  const importBackup = useCallback(
    async (event: ChangeEvent<HTMLInputElement>) => {
      const input = event.currentTarget;
      const file = input.files?.[0];
      try {
        if (!file || !documentRef.current || inFlight.current) return;
        if (!acceptableBackupFile(file)) {
          setError('invalidFile');
          return;
        }
        await guarded(async (current, mine) => {
          try {
            const text = await file.text();
            await client.validateBackup(text);
            const cloud = contextRef.current.mode === 'cloud';
            const question = cloud
              ? WORKSPACE_TEXTS[languageRef.current].confirmImportCloud
              : WORKSPACE_TEXTS[languageRef.current].confirmImport;
            if (!window.confirm(question)) return;
            const next = await client.restoreBackup(
              text,
              current.revision,
              workspaceContextKey(contextRef.current),
            );
            if (mine !== generation.current) return;
            showDocument(next);
            setToast('restored');
            postRevision(next.revision);
            window.location.hash = '/home';
          } catch (failure) {
            if (mine === generation.current) showError(failure);
          } finally {
            if (mine === generation.current) takeContext(true);
          }
        });
      } finally {
        // Emptied every time, so that choosing the same file again is a change again.
        input.value = '';
      }
    },
    [client, guarded, postRevision, showDocument, showError, takeContext],
  );

  /** Runs `work` under busy only (the cloud tools that post nothing to the other tabs). */
  const busyOnly = useCallback(
    async (work: (current: WorkspaceDocument, mine: number) => Promise<void>) => {
      const current = documentRef.current;
      if (!current || busyRef.current) return;
      setBusyState(true);
      try {
        await work(current, generation.current);
      } finally {
        setBusyState(false);
      }
    },
    [setBusyState],
  );

  const retrySave = useCallback(() => {
    void busyOnly(async (_current, mine) => {
      try {
        const next = await client.retryWorkspaceSave();
        if (mine !== generation.current) return;
        showDocument(next);
        takeContext(true);
        setError(null);
        setToast('savedCloud');
      } catch (failure) {
        if (mine !== generation.current) return;
        takeContext(true);
        showError(failure);
      }
    });
  }, [busyOnly, client, showDocument, showError, takeContext]);

  const transferLocal = useCallback(() => {
    if (!window.confirm(WORKSPACE_TEXTS[languageRef.current].cloudTransferConfirm)) return;
    void busyOnly(async (current, mine) => {
      try {
        const next = await client.transferLocalWorkspace(current.revision);
        if (mine !== generation.current) return;
        showDocument(next);
        takeContext();
        setToast('savedCloud');
      } catch (failure) {
        if (mine !== generation.current) return;
        takeContext(true);
        showError(failure);
      }
    });
  }, [busyOnly, client, showDocument, showError, takeContext]);

  /**
   * Downloads the kept cloud change and forgets exactly that change: when another tab has sent
   * it and kept a newer one meanwhile, the newer one stays. Failures change nothing and show
   * nothing; the workspace is loaded again afterwards.
   */
  const discardPendingChange = useCallback(() => {
    if (!window.confirm(WORKSPACE_TEXTS[languageRef.current].cloudDiscardConfirm)) return;
    void (async () => {
      try {
        const text = await client.pendingWorkspaceSave();
        if (text === null) return;
        const change = readPendingOperation(text);
        if (!change) return;
        downloadJson(UNSENT_CHANGE_FILE, text);
        await client.clearPendingWorkspaceSave(change.requestId);
      } catch {
        return;
      }
      await reload();
    })();
  }, [client, reload]);

  const clearError = useCallback(() => setError(null), []);

  const pendingChange = (context.mode === 'cloud' && context.pending) || storedChange;

  return useMemo(
    () => ({
      language,
      setLanguage: changeLanguage,
      t,
      document,
      context,
      loadFailed,
      route,
      editor,
      busy,
      error,
      clearError,
      toast,
      externalChange,
      pendingChange,
      reload,
      commitChange,
      openEditor,
      closeEditor,
      startDemo,
      refreshDemo,
      endDemo,
      downloadBackup,
      importBackup,
      retrySave,
      discardPendingChange,
      transferLocal,
    }),
    [
      language,
      changeLanguage,
      t,
      document,
      context,
      loadFailed,
      route,
      editor,
      busy,
      error,
      clearError,
      toast,
      externalChange,
      pendingChange,
      reload,
      commitChange,
      openEditor,
      closeEditor,
      startDemo,
      refreshDemo,
      endDemo,
      downloadBackup,
      importBackup,
      retrySave,
      discardPendingChange,
      transferLocal,
    ],
  );
}
