// Page side of the deals benchmark's floors (see deals.mjs), loaded as a module into the built
// application's own page. Everything goes on `window.dealsBench`:
// - `firstPage`: one raw read of a thread's newest 100 messages (the page's `fetch`, the same
//   URL and headers as the message history's read) drawn by a bare React list in one flushSync
//   render: no panel, no other reads.
// - `listenBare`: the bare alert driver (bare-alert.tsx) on the user's alert channel: each burst
//   of inserts there is answered with one `lq_alert_feed` call and a bare toast of the newest
//   alert, after the waits every alert feed read keeps (at least 200 ms after the insert, to
//   gather a burst of alerts into one read, and at least 1,000 ms after the previous read
//   started). `takeToasts` answers the times the toasts were drawn (on the shared wall clock).
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { bareAlertDriver } from './bare-alert';

interface Message {
  id: string;
  body: string;
  created_at: string;
}

function BareList({ rows }: { rows: Message[] }) {
  return (
    <ol>
      {rows.map((row) => (
        <li key={row.id}>
          <p>{row.body}</p>
          <small>{row.created_at}</small>
        </li>
      ))}
    </ol>
  );
}

let listRoot: Root | null = null;

/** Reads the newest page of `thread` raw and draws it in `#deals-bare-list`; resolves when drawn. */
async function firstPage(origin: string, key: string, token: string, thread: string) {
  let host = document.getElementById('deals-bare-list');
  if (!host) {
    host = document.createElement('div');
    host.id = 'deals-bare-list';
    document.body.append(host);
    listRoot = createRoot(host);
  }
  const response = await fetch(
    `${origin}/rest/v1/lq_messages?select=id,sender_id,body,created_at&thread_id=eq.${thread}` +
      `&order=created_at.desc,id.desc&limit=100`,
    { headers: { apikey: key, Authorization: `Bearer ${token}` } },
  );
  if (!response.ok) throw new Error(`raw read answered ${response.status}`);
  const rows = ((await response.json()) as Message[]).reverse();
  flushSync(() => listRoot?.render(<BareList rows={rows} />));
}

/** Empties the bare list. */
function clearList() {
  flushSync(() => listRoot?.render(null));
}

/** The toast of the alert channel: a read per burst of inserts. */
const toasts = bareAlertDriver({
  table: 'lq_activity_alerts',
  channel: 'deals-bench-alerts',
  hostId: 'deals-bare-toast',
  gatherBurst: true,
});

declare global {
  interface Window {
    dealsBench: {
      firstPage: typeof firstPage;
      clearList: typeof clearList;
      listenBare: typeof toasts.listen;
      takeToasts: typeof toasts.take;
    };
  }
}

window.dealsBench = { firstPage, clearList, listenBare: toasts.listen, takeToasts: toasts.take };
