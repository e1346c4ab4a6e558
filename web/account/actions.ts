/**
 * The account area's action runner: one asynchronous action at a time behind a guard that is
 * set synchronously (a second click before the busy state renders is dropped), one error text
 * chosen from the failure's message, one success text.
 */
import { useCallback, useRef, useState } from 'react';
import type { AccountTextKey } from './texts';

/** The failure's message: an error's own, else the value's `message` member as text. */
export function failureMessage(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure !== null && typeof failure === 'object') {
    const message = (failure as { message?: unknown }).message;
    return message === undefined || message === null ? '' : String(message);
  }
  return '';
}

const NETWORK_WORDS = /timeout|network|fetch/i;
const BUDGET_WORDS = /ai_|credit|budget/;
const AUTH_WORDS = /credential|password|email|login|auth/;

const EXACT: Readonly<Record<string, AccountTextKey>> = {
  member_has_active_jobs: 'memberActiveJobs',
  owner_cannot_be_removed: 'memberOwnerProtected',
  invalid_invitation: 'inviteInvalid',
  already_member: 'memberExists',
  google_unavailable: 'googleUnavailable',
  google_settings_unavailable: 'networkError',
  password_mismatch: 'mismatch',
  invalid_file: 'invalidFile',
};

/**
 * The text for a failed action, by the first matching rule: the exact words the backend and the
 * forms use, then words that point at the network, the AI budget or the sign-in.
 */
export function accountErrorKey(failure: unknown): AccountTextKey {
  const message = failureMessage(failure);
  const exact = Object.hasOwn(EXACT, message) ? EXACT[message] : undefined;
  if (exact) return exact;
  if (NETWORK_WORDS.test(message)) return 'networkError';
  const lower = message.toLowerCase();
  if (BUDGET_WORDS.test(lower)) return 'budgetError';
  if (AUTH_WORDS.test(lower)) return 'authError';
  return 'error';
}

export interface ActionRunner {
  busy: boolean;
  error: string;
  success: string;
  /** Runs `action` unless one is running; shows `successText` ("" shows nothing) on success. */
  run: (action: () => Promise<unknown>, successText?: string) => Promise<void>;
  showError: (text: string) => void;
  clearTexts: () => void;
}

/** The runner of one shell; `texts` turns a failure into its text. */
export function useActionRunner(texts: Readonly<Record<AccountTextKey, string>>): ActionRunner {
  const running = useRef(false);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState('');
  const [success, setSuccess] = useState('');

  const run = useCallback(
    async (action: () => Promise<unknown>, successText: string = texts.saved) => {
      if (running.current) return;
      running.current = true;
      setBusy(true);
      setError('');
      setSuccess('');
      try {
        await action();
        setSuccess(successText);
      } catch (failure) {
        setError(texts[accountErrorKey(failure)]);
      } finally {
        running.current = false;
        setBusy(false);
      }
    },
    [texts],
  );

  const showError = useCallback((text: string) => setError(text), []);
  const clearTexts = useCallback(() => {
    setError('');
    setSuccess('');
  }, []);

  return { busy, error, success, run, showError, clearTexts };
}
