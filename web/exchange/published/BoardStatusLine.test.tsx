import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { BoardStatusLine, boardStatusText } from './BoardStatusLine';
import { BOARD_STATUS_TEXTS, COLUMN_SETTINGS_TEXTS, SAVED_SEARCH_TEXTS } from './board-texts';

// 09:05:07 on the local clock.
const UPDATED = new Date(2026, 4, 4, 9, 5, 7).getTime();

describe('board status line', () => {
  it.each([
    ['en', 15, null, false, 'Automatic refresh · 15 seconds'],
    ['en', 300, UPDATED, false, 'Automatic refresh · 5 min · Updated: 09:05:07'],
    [
      'en',
      60,
      UPDATED,
      true,
      'Automatic refresh · 1 min · Updated: 09:05:07 · Connection delayed — showing last data',
    ],
    ['de', 900, UPDATED, false, 'Automatische Aktualisierung · 15 min · Aktualisiert: 09:05:07'],
    [
      'sr',
      15,
      null,
      true,
      'Automatsko osvežavanje · 15 sekundi · Veza kasni — prikazani su poslednji podaci',
    ],
  ] as const)('%s, %i s, updated %s, stale %s', (language, seconds, updatedAt, stale, text) => {
    expect(boardStatusText({ language, refreshSeconds: seconds, updatedAt, stale })).toBe(text);
  });

  it('turns to the warning style while stale', () => {
    const { rerender } = render(
      <BoardStatusLine language="en" refreshSeconds={60} updatedAt={UPDATED} stale={false} />,
    );
    expect(screen.getByRole('status')).not.toHaveClass('stale');
    rerender(<BoardStatusLine language="en" refreshSeconds={60} updatedAt={UPDATED} stale />);
    expect(screen.getByRole('status')).toHaveClass('stale');
  });
});

describe('published board texts', () => {
  it.each([
    ['saved searches', SAVED_SEARCH_TEXTS],
    ['column settings', COLUMN_SETTINGS_TEXTS],
    ['status', BOARD_STATUS_TEXTS],
  ] as const)('%s have every key, filled, in sr, en and de', (_name, table) => {
    const keys = Object.keys(table.en).sort();
    for (const language of ['sr', 'en', 'de'] as const) {
      const texts = table[language] as Record<string, string>;
      expect(Object.keys(texts).sort()).toEqual(keys);
      expect(Object.values(texts).every((text) => text.trim() !== '')).toBe(true);
    }
  });
});
