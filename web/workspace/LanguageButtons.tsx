import { UI_LANGUAGES, type UiLanguage } from '../i18n/language';

export interface LanguageButtonsProps {
  language: UiLanguage;
  /** Accessible name of the group. */
  label: string;
  onChange: (language: UiLanguage) => void;
}

/** SR, EN, DE: the current language's button is pressed. */
export function LanguageButtons({ language, label, onChange }: LanguageButtonsProps) {
  return (
    <div className="language-buttons" role="group" aria-label={label}>
      {UI_LANGUAGES.map((code) => (
        <button
          key={code}
          type="button"
          aria-pressed={code === language}
          onClick={() => onChange(code)}
        >
          {code.toUpperCase()}
        </button>
      ))}
    </div>
  );
}
