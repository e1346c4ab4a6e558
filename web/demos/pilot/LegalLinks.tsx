import { LEGAL_LINK_TEXTS } from '../../i18n/pilot-texts';
import type { UiLanguage } from '../../i18n/language';
import './legal-links.css';

export interface LegalLinksProps {
  language: UiLanguage;
}

/** Privacy notice and terms of use, each opened at the section of the current language. */
export function LegalLinks({ language }: LegalLinksProps) {
  const t = LEGAL_LINK_TEXTS[language];
  return (
    <nav className="legal-links" aria-label={t.label}>
      <a href={`/privacy.html#${language}`}>{t.privacy}</a>
      <a href={`/terms.html#${language}`}>{t.terms}</a>
    </nav>
  );
}
