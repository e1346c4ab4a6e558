import { describe, expect, it, vi } from 'vitest';
import { dealTexts } from '../i18n/deal-texts';
import { runDealAction, type DealActionState } from './run-deal-action';

function state(onRefresh: () => Promise<void> = async () => undefined) {
  const seen = { busy: [] as boolean[], errors: [] as string[], bumps: 0 };
  const actions: DealActionState = {
    guard: { current: false },
    setBusy: (busy) => seen.busy.push(busy),
    setError: (text) => seen.errors.push(text),
    onRefresh,
    bump: () => {
      seen.bumps += 1;
    },
    language: 'en',
  };
  return { actions, seen };
}

describe('the deals action runner', () => {
  it('drops a second action while one runs, then refreshes once after the first', async () => {
    const { actions, seen } = state();
    let finish: () => void = () => undefined;
    const first = runDealAction(
      actions,
      () =>
        new Promise<void>((resolve) => {
          finish = resolve;
        }),
    );
    const second = vi.fn(async () => undefined);
    await expect(runDealAction(actions, second)).resolves.toBe(false);
    expect(second).not.toHaveBeenCalled();
    finish();
    await expect(first).resolves.toBe(true);
    expect(seen).toEqual({ busy: [true, false], errors: [''], bumps: 1 });
    expect(actions.guard.current).toBe(false);
  });

  it('shows the failure, refreshes nothing and frees the guard', async () => {
    const onRefresh = vi.fn(async () => undefined);
    const { actions, seen } = state(onRefresh);
    const refusal = { code: 'P0001', message: 'verification_required' };
    await expect(runDealAction(actions, () => Promise.reject(refusal))).resolves.toBe(false);
    expect(seen.errors).toEqual(['', dealTexts.en.verification]);
    expect(onRefresh).not.toHaveBeenCalled();
    expect(seen.bumps).toBe(0);
    expect(actions.guard.current).toBe(false);
  });

  it('counts a done action as done when reading the organisation again fails', async () => {
    const { actions, seen } = state(() => Promise.reject(new Error('offline')));
    await expect(runDealAction(actions, async () => undefined)).resolves.toBe(true);
    expect(seen.errors).toEqual(['']);
    expect(seen.bumps).toBe(1);
  });
});
