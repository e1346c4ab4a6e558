import { UI_LANGUAGES, type UiLanguage } from '../../i18n/language';
import './demos.css';

export interface DemoTopBarProps {
  /** Where the link at the start leads, and its text. */
  backHref: string;
  backText: string;
  /** Whether an arrow, unread by assistive technology, stands before the text. */
  arrow?: boolean;
  language: UiLanguage;
  onLanguage: (language: UiLanguage) => void;
}

/** The demos' top bar: a way back, the title and the language buttons. */
export function DemoTopBar({
  backHref,
  backText,
  arrow = false,
  language,
  onLanguage,
}: DemoTopBarProps) {
  return (
    <header className="demo-topbar">
      <a href={backHref}>
        {arrow ? <span aria-hidden="true">← </span> : null}
        {backText}
      </a>
      <strong>Lornavi · DEMO</strong>
      <span className="demo-languages">
        {UI_LANGUAGES.map((choice) => (
          <button
            key={choice}
            type="button"
            aria-pressed={choice === language}
            onClick={() => onLanguage(choice)}
          >
            {choice.toUpperCase()}
          </button>
        ))}
      </span>
    </header>
  );
}
