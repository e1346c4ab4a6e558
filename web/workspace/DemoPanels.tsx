/**
 * The demonstration's entry on the overview and its banner while the demo data set is loaded.
 */
import { Sparkles } from 'lucide-react';
import type { WorkspaceDocument } from '../domain';
import { useWorkspaceFrame } from './frame-context';
import type { WorkspaceTexts } from '../i18n/workspace-texts';

export interface DemoStartSectionProps {
  document: WorkspaceDocument;
  t: WorkspaceTexts;
  busy: boolean;
}

/**
 * Offers the demonstration in this browser's own workspace while it has no company yet; renders
 * nothing otherwise, so the overview can place it unconditionally.
 */
export function DemoStartSection({ document, t, busy }: DemoStartSectionProps) {
  const { mode, startDemo } = useWorkspaceFrame();
  if (mode !== 'local' || document.company) return null;
  return (
    <section className="demo-start" aria-labelledby="demo-start-title">
      <Sparkles aria-hidden="true" size={24} />
      <div>
        <h2 id="demo-start-title">{t.demoTitle}</h2>
        <p>{t.demoIntro}</p>
      </div>
      <div className="demo-actions">
        <button type="button" className="button primary" disabled={busy} onClick={startDemo}>
          {t.demoStart}
        </button>
        <a className="button" href="#/account">
          {t.demoAccount}
        </a>
      </div>
    </section>
  );
}

export interface DemoBannerProps {
  t: WorkspaceTexts;
  busy: boolean;
  onRefresh: () => void;
  onEnd: () => void;
}

export function DemoBanner({ t, busy, onRefresh, onEnd }: DemoBannerProps) {
  return (
    <section className="demo-banner" aria-label={t.demoTitle}>
      <a className="button" href="#/showcase">
        {t.demoShowcase}
      </a>
      <p>
        <strong>{t.demoTitle}</strong> {t.demoBanner}
      </p>
      <div className="demo-actions">
        <button type="button" className="button" disabled={busy} onClick={onRefresh}>
          {t.demoRefresh}
        </button>
        <button type="button" className="button" disabled={busy} onClick={onEnd}>
          {t.demoEnd}
        </button>
      </div>
    </section>
  );
}
