/**
 * A page that shows the notifications tab's two parts, the inbox and the alert settings, for the
 * organisation and user named in its address (`?org=…&user=…`), so that browser tests can drive
 * them before the account area that mounts them is in the tree. The session comes from the
 * page's storage, as on the real pages.
 */
import { StrictMode } from 'react';
import { createRoot } from 'react-dom/client';
import { AlertSettings } from '../../../web/account/AlertSettings';
import { Notifications } from '../../../web/shell/notifications/Notifications';

const params = new URLSearchParams(window.location.search);
const org = params.get('org') ?? '';
const userId = params.get('user') ?? '';

const container = document.getElementById('root');
if (!container) throw new Error('the harness page has no root element');
createRoot(container).render(
  <StrictMode>
    <Notifications org={org} userId={userId} language="en" onJobs={() => undefined} />
    <AlertSettings org={org} userId={userId} language="en" commercial />
  </StrictMode>,
);
