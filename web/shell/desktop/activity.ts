/**
 * Activity tracker of the desktop main window. The shell asks the page (through the settings
 * panel) whether the user has typed anything and whether the page is busy before it restarts
 * for an update while idle.
 */

export interface Activity {
  edited: boolean;
  busy: boolean;
}

/**
 * A list that is only drawing its rows a few at a time marks itself busy for assistive technology
 * with this attribute too: interrupting that loses nothing, so it does not hold back a restart.
 */
export const DRAWING_ATTRIBUTE = 'data-drawing';

/** Fields of the settings panel and its update banner do not count as edits. */
const IGNORED_AREAS = '.desktop-settings, .desktop-update-ready';

export interface ActivityTracker {
  install(): void;
  read(): Activity;
}

export function createActivityTracker(win: Window & typeof globalThis): ActivityTracker {
  let installed = false;
  let edited = false;
  let inFlight = 0;

  function markEdited(event: Event): void {
    const target = event.target;
    if (target instanceof win.Element && !target.closest(IGNORED_AREAS)) edited = true;
  }

  return {
    install() {
      if (installed) return;
      installed = true;
      win.document.addEventListener('input', markEdited, true);
      win.document.addEventListener('change', markEdited, true);
      const browserFetch = win.fetch;
      win.fetch = async function trackedFetch(...args: Parameters<typeof fetch>) {
        inFlight += 1;
        try {
          return await browserFetch.apply(win, args);
        } finally {
          inFlight -= 1;
        }
      };
    },
    read() {
      const doc = win.document;
      const playing = Array.from(doc.querySelectorAll<HTMLMediaElement>('video, audio')).some(
        (media) => !media.paused,
      );
      const busy =
        inFlight > 0 ||
        doc.querySelector(`[aria-busy="true"]:not([${DRAWING_ATTRIBUTE}])`) !== null ||
        playing;
      return { edited, busy };
    },
  };
}

const pageTracker = typeof window === 'undefined' ? null : createActivityTracker(window);

/** Installs the tracker once (the boot calls it on the desktop, never in the alert window). */
export function installActivityTracker(): void {
  pageTracker?.install();
}

export function readActivity(): Activity {
  return pageTracker ? pageTracker.read() : { edited: false, busy: false };
}
