import { act, renderHook } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { accountErrorKey, useActionRunner } from './actions';
import { ACCOUNT_TEXT_KEYS, accountTexts } from './texts';
import { memberProfileTexts, memberTypeTexts, companyAreaTexts } from './member-texts';

describe('error texts of failed actions', () => {
  it.each([
    [new Error('member_has_active_jobs'), 'memberActiveJobs'],
    [new Error('owner_cannot_be_removed'), 'memberOwnerProtected'],
    [{ message: 'invalid_invitation', code: 'P0001' }, 'inviteInvalid'],
    [{ message: 'already_member' }, 'memberExists'],
    [new Error('google_unavailable'), 'googleUnavailable'],
    [new Error('google_settings_unavailable'), 'networkError'],
    // The exact words come before the word rules: this one contains "password".
    [new Error('password_mismatch'), 'mismatch'],
    [new Error('invalid_file'), 'invalidFile'],
    [new Error('Request TIMEOUT after 5 s'), 'networkError'],
    [new TypeError('Failed to fetch'), 'networkError'],
    // Network words come before sign-in words.
    [new Error('network error during login'), 'networkError'],
    [new Error('insufficient credit'), 'budgetError'],
    [{ message: 'ai_disabled' }, 'budgetError'],
    [new Error('Invalid login credentials'), 'authError'],
    [new Error('Email not confirmed'), 'authError'],
    [new Error('member_has_active_jobs '), 'error'],
    [new Error('permission denied for table lq_members'), 'error'],
    [null, 'error'],
    ['invalid_file', 'error'],
    [undefined, 'error'],
    [{ message: 42 }, 'error'],
  ])('%o shows %s', (failure, key) => {
    expect(accountErrorKey(failure)).toBe(key);
  });

  it.each([
    ['account', accountTexts],
    ['member profile', memberProfileTexts],
    ['member type', memberTypeTexts],
    ['company area', companyAreaTexts],
  ] as const)('the %s table has the same keys in sr, en and de', (_name, table) => {
    const keys = Object.keys(table.en).sort();
    expect(Object.keys(table.sr).sort()).toEqual(keys);
    expect(Object.keys(table.de).sort()).toEqual(keys);
  });

  it('the account table holds exactly its 143 keys', () => {
    expect(new Set(ACCOUNT_TEXT_KEYS).size).toBe(143);
    expect(Object.keys(accountTexts.en).sort()).toEqual([...ACCOUNT_TEXT_KEYS].sort());
  });
});

describe('action runner', () => {
  const t = accountTexts.en;

  it('drops a second action while the first runs, before any re-render', async () => {
    const { result } = renderHook(() => useActionRunner(t));
    let release: () => void = () => undefined;
    let second = 0;
    let first!: Promise<void>;
    act(() => {
      first = result.current.run(() => new Promise<void>((resolve) => (release = resolve)));
      void result.current.run(async () => {
        second += 1;
      });
    });
    expect(result.current.busy).toBe(true);
    await act(async () => {
      release();
      await first;
    });
    expect(second).toBe(0);
    expect(result.current.busy).toBe(false);
    expect(result.current.success).toBe(t.saved);
  });

  it.each([
    ['null', null],
    ['a string', 'broken'],
    ['an error', new Error('invalid_file')],
  ])('clears the guard after throwing %s', async (_name, thrown) => {
    const { result } = renderHook(() => useActionRunner(t));
    await act(() =>
      result.current.run(() => {
        throw thrown;
      }),
    );
    expect(result.current.error).toBe(t[accountErrorKey(thrown)]);
    let ran = false;
    await act(() =>
      result.current.run(async () => {
        ran = true;
      }, ''),
    );
    expect(ran).toBe(true);
    expect(result.current.error).toBe('');
    expect(result.current.success).toBe('');
  });
});
