import { Suspense } from 'react';
import type { Company } from '../../domain';
import { CompanyFormView } from '../views';
import type { WorkspacePageProps } from '../page-props';
import type { WorkspaceTexts } from '../../i18n/workspace-texts';

export interface CompanyEditorProps {
  draft: Company | null;
  /** Remounts the form, so that it starts again from a new draft. */
  revision: number;
  t: WorkspaceTexts;
  busy: boolean;
  commitChange: WorkspacePageProps['commitChange'];
}

/** The company form, loaded on demand, saving through the `company` command. */
export function CompanyEditor({ draft, revision, t, busy, commitChange }: CompanyEditorProps) {
  return (
    <Suspense fallback={<p aria-busy="true">{t.loading}</p>}>
      <CompanyFormView
        key={revision}
        value={draft}
        t={t}
        busy={busy}
        onSave={(company) => void commitChange({ type: 'company', value: company })}
      />
    </Suspense>
  );
}
