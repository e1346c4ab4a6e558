/**
 * What shows instead of the application frame when there is nothing to work on here: a signed-in
 * user without an organisation (`setup`), a member who may not edit the fleet (`restricted`), and
 * a visitor who has not started the demonstration (`guest` without a company).
 */
import { Info, Route } from 'lucide-react';
import { memo } from 'react';
import type { UiLanguage } from '../i18n/language';
import type { WorkspaceMode } from './data';
import { LanguageButtons } from './LanguageButtons';
import type { WorkspaceTextKey, WorkspaceTexts } from '../i18n/workspace-texts';

export interface CloudModeScreenProps {
  mode: 'setup' | 'restricted';
  t: WorkspaceTexts;
}

export function CloudModeScreen({ mode, t }: CloudModeScreenProps) {
  const setup = mode === 'setup';
  return (
    <main className="mode-screen">
      <Info aria-hidden="true" size={32} />
      <h1>{setup ? t.cloudSetup : t.cloudRestricted}</h1>
      <p>{setup ? t.error_cloud_profile_required : t.cloudRestrictedText}</p>
      <a className="button primary" href="#/account">
        {t.cloudOpen}
      </a>
    </main>
  );
}

export interface WelcomeScreenProps {
  t: WorkspaceTexts;
  language: UiLanguage;
  onLanguage: (language: UiLanguage) => void;
  busy: boolean;
  error: WorkspaceTextKey | null;
  onStartDemo: () => void;
}

export function WelcomeScreen({
  t,
  language,
  onLanguage,
  busy,
  error,
  onStartDemo,
}: WelcomeScreenProps) {
  return (
    <div className="welcome">
      <header className="workspace-top">
        <span className="workspace-brand">{t.brand}</span>
        <LanguageButtons language={language} label={t.interfaceLanguage} onChange={onLanguage} />
      </header>
      <main className="mode-screen">
        <Route aria-hidden="true" size={36} />
        <h1>{t.welcomeTitle}</h1>
        <p>{t.welcomeText}</p>
        <div className="mode-actions">
          <a className="button" href="#/showcase">
            {t.showcaseFull}
          </a>
          <a className="button" href="#/account">
            {t.welcomeSignIn}
          </a>
          <button type="button" className="button primary" disabled={busy} onClick={onStartDemo}>
            {t.demoStart}
          </button>
        </div>
        {error ? (
          <p className="workspace-error" role="alert">
            {t[error]}
          </p>
        ) : null}
      </main>
    </div>
  );
}

export interface ModeBannerProps {
  mode: WorkspaceMode;
  /** The organisation's name in mode `cloud`. */
  name: string;
  t: WorkspaceTexts;
}

/**
 * Where the data shown lives: this browser, or the company's database. It changes only with the
 * mode, the organisation and the language, so the frame's redraws for busy, a saved document or
 * the toast pass over it and its icon.
 */
export const ModeBanner = memo(function ModeBanner({ mode, name, t }: ModeBannerProps) {
  const cloud = mode === 'cloud';
  return (
    <div className="mode-banner">
      <Info aria-hidden="true" size={18} />
      <p>
        <strong>{cloud ? `${t.cloudWorkspace}: ${name}.` : `${t.local}.`}</strong>{' '}
        {cloud ? t.cloudNote : t.localNote}
      </p>
    </div>
  );
});
