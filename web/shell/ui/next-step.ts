/**
 * Lists that render their rows a few at a time take the next step after two animation frames.
 * A window that is hidden (in the tray, or never shown) draws no frames, so a timer takes the step
 * too: the rows arrive there a little later instead of never, and the list stops reporting itself
 * busy (the desktop shell holds back an update installation while a page is busy).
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
