import { describe, expect, it } from 'vitest';
import {
  DOMAIN_ERROR_CODES,
  DomainError,
  ERROR_CODES,
  WORKSPACE_ERROR_CODES,
  fail,
  isDomainError,
} from './errors';

describe('DomainError', () => {
  it('is named DomainError and carries its code as message and field', () => {
    const error = new DomainError('invalid_market');
    expect(error).toBeInstanceOf(Error);
    expect(error.name).toBe('DomainError');
    expect(error.message).toBe('invalid_market');
    expect(error.code).toBe('invalid_market');
    expect(() => fail('over_capacity')).toThrow(expect.objectContaining({ code: 'over_capacity' }));
  });

  it('has 26 rule codes and six workspace codes, all distinct', () => {
    expect(DOMAIN_ERROR_CODES).toHaveLength(26);
    expect(WORKSPACE_ERROR_CODES).toHaveLength(6);
    expect(new Set(ERROR_CODES).size).toBe(32);
  });

  it.each([
    [new DomainError('required'), true],
    [{ name: 'DomainError', code: 'storage_conflict', message: 'storage_conflict' }, true],
    [{ name: 'DomainError', code: 'no_such_code' }, false],
    [{ name: 'Error', code: 'required' }, false],
    [new Error('required'), false],
    ['required', false],
    [null, false],
  ])('recognises %o as a domain failure: %s', (value, expected) => {
    expect(isDomainError(value)).toBe(expected);
  });
});
