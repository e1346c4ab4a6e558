// The landing benchmark's floor (see landing.mjs): built in place of the landing page into an
// otherwise unchanged application, it reads the same stored language, sets the document's
// language and loads the same text table, then draws the heading alone.
import { useEffect } from 'react';
import { documentLanguage, readUiLanguage } from '../../web/i18n/language';
import { WELCOME_TEXTS } from '../../web/i18n/welcome-texts';

export default function BareWelcome() {
  const language = readUiLanguage();
  useEffect(() => {
    document.documentElement.lang = documentLanguage(language);
  }, [language]);
  return <h1>{WELCOME_TEXTS[language].heading}</h1>;
}
