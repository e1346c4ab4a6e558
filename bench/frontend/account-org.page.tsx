// Page side of the account benchmark's floor (see account-org.mjs), loaded as a module into the
// built application's own page: a bare React component whose select chooses a company through
// a backend client of its own, made as the pages make theirs (the same library, token handling
// and request limiter), and the account area's own `loadOrgAccess` (the membership read, then
// the seven others); on the answer it draws the first 12 members as rows, each a form named by
// the member's e-mail as the team tab's are, in one flushSync render. No loading state, no
// context bar, no tabs: the least any page can take for this choice here.
//
// Everything goes on `window.accountOrgBench`.
import { useState } from 'react';
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { loadOrgAccess, TEAM_PAGE_SIZE, type TeamMember } from '../../web/account/organization';
import {
  createBackendClient,
  createLimitedFetch,
  type BackendClient,
} from '../../web/shell/backend';

interface BareChoiceProps {
  client: BackendClient;
  userId: string;
  companies: string[];
  initial: string;
}

function BareChoice({ client, userId, companies, initial }: BareChoiceProps) {
  const [members, setMembers] = useState<TeamMember[]>([]);
  const choose = (orgId: string) => {
    void loadOrgAccess(client, orgId, userId).then((access) =>
      flushSync(() => setMembers(access.members.slice(0, TEAM_PAGE_SIZE))),
    );
  };
  return (
    <div>
      <select
        aria-label="Bare company"
        defaultValue={initial}
        onChange={(event) => choose(event.target.value)}
      >
        {companies.map((id) => (
          <option key={id} value={id}>
            {id}
          </option>
        ))}
      </select>
      {members.map((member) => (
        <form key={member.user_id} aria-label={member.email}>
          {member.email}
        </form>
      ))}
    </div>
  );
}

/**
 * Mounts the bare choice in a host of its own at the end of the document, with a client that
 * has read the page's stored session (its token renewal left to the application's client), and
 * returns the host's id.
 */
async function mountBare(
  origin: string,
  key: string,
  companies: string[],
  initial: string,
): Promise<string> {
  const client = createBackendClient(
    { origin, key },
    { desktop: true, fetch: createLimitedFetch() },
  );
  const { data } = await client.auth.getSession();
  const userId = data.session?.user.id;
  if (!userId) throw new Error('the bare client found no session');
  const host = document.createElement('div');
  host.id = 'account-org-bare';
  document.body.append(host);
  flushSync(() =>
    createRoot(host).render(
      <BareChoice client={client} userId={userId} companies={companies} initial={initial} />,
    ),
  );
  return host.id;
}

declare global {
  interface Window {
    accountOrgBench: { mountBare: typeof mountBare };
  }
}

window.accountOrgBench = { mountBare };
