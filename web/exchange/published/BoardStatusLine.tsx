/**
 * The published board's live status: the refresh interval, the time of the last update and,
 * while the last request failed, that the rows shown are older (in a warning colour).
 */
import { dateTimeLocale } from '../../domain';
import type { UiLanguage } from '../../i18n/language';
import {
  LIVE_PREFERENCE_TEXTS,
  refreshLabel,
  type RefreshSeconds,
} from '../../account/board-preferences';
import { BOARD_STATUS_TEXTS } from './board-texts';

export interface BoardStatusLineProps {
  language: UiLanguage;
  refreshSeconds: RefreshSeconds;
  updatedAt: number | null;
  stale: boolean;
}

const clocks = new Map<UiLanguage, Intl.DateTimeFormat>();

function clockTime(instant: number, language: UiLanguage): string {
  let clock = clocks.get(language);
  if (!clock) {
    clock = new Intl.DateTimeFormat(dateTimeLocale(language), {
      hour: '2-digit',
      minute: '2-digit',
      second: '2-digit',
      hourCycle: 'h23',
    });
    clocks.set(language, clock);
  }
  return clock.format(instant);
}

/** The line's text, part by part joined with " · ". */
export function boardStatusText({
  language,
  refreshSeconds,
  updatedAt,
  stale,
}: BoardStatusLineProps): string {
  const live = LIVE_PREFERENCE_TEXTS[language];
  const texts = BOARD_STATUS_TEXTS[language];
  const parts = [`${live.refresh} · ${refreshLabel(refreshSeconds, live)}`];
  if (updatedAt !== null) parts.push(`${texts.updated}: ${clockTime(updatedAt, language)}`);
  if (stale) parts.push(texts.delayed);
  return parts.join(' · ');
}

export function BoardStatusLine(props: BoardStatusLineProps) {
  return (
    <p className={props.stale ? 'board-status stale' : 'board-status'} role="status">
      {boardStatusText(props)}
    </p>
  );
}
