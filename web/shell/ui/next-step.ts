/**
 * Lists that render their rows a few at a time take the next step after two animation frames.
 * A window that is hidden (in the tray, or never shown) draws no frames and may run its timers
 * rarely, so a hidden page takes its steps at once, and a timer takes a step when no frame comes:
 * the list never stays busy for good (the desktop shell holds back an update installation while a
 * page is busy).
 */

/** The next step comes after this long when no frame came first. */
export const STEP_WITHOUT_FRAMES_MS = 250;

/** Calls `step` once, after two frames or the timer, whichever is first; returns the cancel. */
export function afterTwoFrames(step: () => void): () => void {
  let taken = false;
  const take = () => {
    if (taken) return;
    taken = true;
    step();
  };
  // Nothing of a hidden page is painted, so there is nothing to spread over frames: at once.
  if (document.visibilityState === 'hidden') {
    queueMicrotask(take);
    return () => {
      taken = true;
    };
  }
  let second = 0;
  const first = requestAnimationFrame(() => {
    second = requestAnimationFrame(take);
  });
  const withoutFrames = setTimeout(take, STEP_WITHOUT_FRAMES_MS);
  return () => {
    taken = true;
    cancelAnimationFrame(first);
    cancelAnimationFrame(second);
    clearTimeout(withoutFrames);
  };
}
