import { act, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { saveUiLanguage } from '../../i18n/language';
import { useUiLanguage } from './useUiLanguage';

function Shown() {
  return <span data-testid="lang">{useUiLanguage()}</span>;
}

describe('useUiLanguage', () => {
  it('follows a change saved in this page and one announced by another tab', () => {
    render(<Shown />);
    expect(screen.getByTestId('lang').textContent).toBe('sr');

    act(() => {
      saveUiLanguage('de');
    });
    expect(screen.getByTestId('lang').textContent).toBe('de');

    act(() => {
      localStorage.setItem('lornav-language', 'en');
      window.dispatchEvent(new StorageEvent('storage', { key: 'lornav-language' }));
    });
    expect(screen.getByTestId('lang').textContent).toBe('en');
  });
});
