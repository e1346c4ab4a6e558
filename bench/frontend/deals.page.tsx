// Page side of the deals benchmark's floors (see deals.mjs), loaded as a module into the built
// application's own page. Everything goes on `window.dealsBench`:
// - `firstPage`: one raw read of a thread's newest 100 messages (the page's `fetch`, the same
//   URL and headers as the message history's read) drawn by a bare React list in one flushSync
//   render: no panel, no other reads.
// - `listenBare`: a backend client of its own (made as the pages make theirs, reading the page's
//   stored session) joins the user's alert channel; each insert there is answered with one
//   `lq_alert_feed` call and a bare toast of the newest alert drawn in one flushSync render. The
//   feed call keeps the waits every alert feed read keeps: it starts at least 200 ms after the
//   insert, to gather a burst of alerts into one read, and at least 1,000 ms after the previous
//   read started. The times the toasts were drawn (on the shared wall clock) are kept for the
//   benchmark.
import { flushSync } from 'react-dom';
import { createRoot, type Root } from 'react-dom/client';
import { createBackendClient, createLimitedFetch } from '../../web/shell/backend';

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

const toasts: number[] = [];

// The alert feed's waits: after an insert, and after the previous read started.
const FEED_GATHER_MS = 200;
const FEED_INTERVAL_MS = 1000;

/** Joins the alert channel of the page's signed-in user; resolves once it is subscribed. */
async function listenBare(origin: string, key: string): Promise<void> {
  const client = createBackendClient({ origin, key }, { desktop: true, fetch: createLimitedFetch() });
  const { data } = await client.auth.getSession();
  const user = data.session?.user.id;
  if (!user) throw new Error('the bare client found no session');
  const host = document.createElement('div');
  host.id = 'deals-bare-toast';
  document.body.append(host);
  const root = createRoot(host);
  let pending = false;
  let lastRead = -Infinity;
  const read = () => {
    pending = false;
    lastRead = performance.now();
    void client.rpc('lq_alert_feed', {}).then(({ data: rows, error }) => {
      if (error) return;
      const newest = (rows as { id: string; kind: string }[])[0];
      flushSync(() =>
        root.render(
          <div role="status" key={newest?.id}>
            {newest?.kind}
          </div>,
        ),
      );
      toasts.push(performance.timeOrigin + performance.now());
    });
  };
  await new Promise<void>((resolve, reject) => {
    client
      .channel(`deals-bench-alerts:${user}`)
      .on(
        'postgres_changes',
        {
          event: 'INSERT',
          schema: 'public',
          table: 'lq_activity_alerts',
          filter: `user_id=eq.${user}`,
        },
        () => {
          if (pending) return;
          pending = true;
          const sinceRead = performance.now() - lastRead;
          setTimeout(read, Math.max(FEED_GATHER_MS, FEED_INTERVAL_MS - sinceRead));
        },
      )
      .subscribe((status) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (status !== 'CLOSED') reject(new Error(`alert channel: ${status}`));
      });
  });
}

/** The wall-clock times of the bare toasts drawn so far, emptied. */
function takeToasts(): number[] {
  return toasts.splice(0);
}

declare global {
  interface Window {
    dealsBench: {
      firstPage: typeof firstPage;
      clearList: typeof clearList;
      listenBare: typeof listenBare;
      takeToasts: typeof takeToasts;
    };
  }
}

window.dealsBench = { firstPage, clearList, listenBare, takeToasts };
