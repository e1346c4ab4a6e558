/**
 * The landing page of a visitor who is not signed in: the ways in (the three demos, the
 * download page, sign-in and the demonstration workspace), then the benefits page and the legal
 * links. It keeps only its language, the demonstration button's state and the estimate's values.
 */
import { LogIn } from 'lucide-react';
import { useEffect, useRef, useState } from 'react';
import {
  documentLanguage,
  readUiLanguage,
  saveUiLanguage,
  UI_LANGUAGES,
  type UiLanguage,
} from '../../i18n/language';
import { WELCOME_TEXTS } from '../../i18n/welcome-texts';
import { LegalLinks } from '../pilot';
import { Benefits } from './Benefits';
import { pageDemoOpening, prepareDemonstration, type DemoOpening } from './open-demo';
import {
  ACCOUNT_TARGET,
  downloadTarget,
  FORWARDING_DEMO_TARGET,
  guideTarget,
  SERVICE_DEMO_TARGET,
  SHOWCASE_TARGET,
} from './targets';
import './welcome.css';

export interface WelcomeProps {
  /** Hands the page to the workspace application for the rest of the gate's life. */
  onOpen: () => void;
  /** How the demonstration is prepared; the page's own worker and storage by default. */
  opening?: DemoOpening;
}

function LogoMark() {
  return (
    <svg className="welcome-logo" viewBox="0 0 48 48" aria-hidden="true">
      <rect width="48" height="48" rx="12" fill="#173453" />
      <path d="M12 14v20h14" fill="none" stroke="#fff" strokeWidth="5" strokeLinecap="round" />
      <circle cx="33" cy="31" r="5" fill="#f2a33a" />
    </svg>
  );
}

export default function Welcome({ onOpen, opening = pageDemoOpening }: WelcomeProps) {
  // A refused write keeps the choice for the page's life: the state is the page's language.
  const [language, setLanguage] = useState<UiLanguage>(() => readUiLanguage());
  const [busy, setBusy] = useState(false);
  const [failed, setFailed] = useState(false);
  const running = useRef(false);
  const t = WELCOME_TEXTS[language];

  useEffect(() => {
    document.documentElement.lang = documentLanguage(language);
  }, [language]);

  const chooseLanguage = (next: UiLanguage) => {
    setLanguage(next);
    saveUiLanguage(next);
  };

  const openDemonstration = () => {
    if (running.current) return;
    running.current = true;
    setBusy(true);
    setFailed(false);
    prepareDemonstration(language, opening).then(
      (hash) => {
        running.current = false;
        opening.setHash(hash);
        onOpen();
      },
      () => {
        running.current = false;
        setBusy(false);
        setFailed(true);
      },
    );
  };

  return (
    <div className="welcome">
      <header className="welcome-bar">
        <strong className="welcome-brand">Lornavi</strong>
        <a href={guideTarget(language)}>{t.guide}</a>
        <div className="welcome-languages" role="group" aria-label={t.languages}>
          {UI_LANGUAGES.map((code) => (
            <button
              key={code}
              type="button"
              aria-pressed={code === language}
              onClick={() => chooseLanguage(code)}
            >
              {code.toUpperCase()}
            </button>
          ))}
        </div>
      </header>
      <main>
        <section className="welcome-intro" aria-labelledby="welcome-heading">
          <LogoMark />
          <h1 id="welcome-heading">{t.heading}</h1>
          <p>{t.text}</p>
          <nav className="welcome-actions" aria-label={t.actions}>
            <a className="welcome-button" href={SERVICE_DEMO_TARGET}>
              {t.serviceDemo}
            </a>
            <a className="welcome-button" href={downloadTarget(language)}>
              {t.download}
            </a>
            <a className="welcome-button" href={FORWARDING_DEMO_TARGET}>
              {t.forwardingDemo}
            </a>
            <a className="welcome-button" href={SHOWCASE_TARGET}>
              {t.showcase}
            </a>
            <a className="welcome-button primary" href={ACCOUNT_TARGET} onClick={onOpen}>
              <LogIn aria-hidden="true" /> {t.login}
            </a>
            <button
              type="button"
              className="welcome-button accent"
              disabled={busy}
              onClick={openDemonstration}
            >
              {busy ? t.loading : t.demo}
            </button>
          </nav>
          {failed && <p role="alert">{t.error}</p>}
        </section>
        <Benefits language={language} onOpen={onOpen} />
      </main>
      <footer className="welcome-footer">
        <LegalLinks language={language} />
      </footer>
    </div>
  );
}
