/**
 * The one way the panel's buttons act: one action at a time behind a guard set before anything
 * else, then the organisation's data and the thread read again; a failure shows its text and is
 * never retried by itself.
 */
import type { UiLanguage } from '../i18n/language';
import { dealFailureText } from './deal-rules';

export interface DealActionState {
  /** Set while an action runs; a second action meanwhile is dropped. */
  guard: { current: boolean };
  setBusy: (busy: boolean) => void;
  setError: (text: string) => void;
  /** Reads the organisation's data again (thread labels included). */
  onRefresh: () => Promise<void>;
  /** Raises the panel's refresh counter. */
  bump: () => void;
  language: UiLanguage;
}

/** Runs `action`; true when it succeeded, false when it failed or another action was running. */
export async function runDealAction(
  state: DealActionState,
  action: () => Promise<unknown>,
): Promise<boolean> {
  if (state.guard.current) return false;
  state.guard.current = true;
  state.setBusy(true);
  state.setError('');
  try {
    await action();
    // The action is done whatever this read answers; the next poll reads again.
    await state.onRefresh().catch(() => undefined);
    state.bump();
    return true;
  } catch (error) {
    state.setError(dealFailureText(error, state.language));
    return false;
  } finally {
    state.guard.current = false;
    state.setBusy(false);
  }
}
