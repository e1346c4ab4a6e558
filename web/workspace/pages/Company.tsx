import { useMemo } from 'react';
import { getWorkspaceContext } from '../data/workspace-context';
import { BackupPanel } from '../BackupPanel';
import type { WorkspacePageProps } from '../page-props';
import { PageHeading } from '../PageHeading';
import { CompanyEditor } from './CompanyForms';
import { companyDraft } from './fleet';

/** The company profile and, beside it, the backup panel. */
export function CompanyPage({ document, t, language, busy, commitChange }: WorkspacePageProps) {
  // The draft is built again after every change of the document.
  const { revision } = document;
  const draft = useMemo(
    () => companyDraft(document, getWorkspaceContext()),
    // eslint-disable-next-line react-hooks/exhaustive-deps -- rebuilt per revision only
    [revision],
  );
  return (
    <section className="fleet-page">
      <PageHeading title={t.companyTitle} text={t.companyText} />
      <div className="company-layout">
        <div className="panel">
          <CompanyEditor
            draft={draft}
            revision={revision}
            t={t}
            busy={busy}
            commitChange={commitChange}
          />
          <p className="footnote">{`${t.unverified}. ${t.draftNotice}`}</p>
        </div>
        <BackupPanel document={document} t={t} language={language} busy={busy} />
      </div>
    </section>
  );
}
