// Page side of the dispatch alert benchmark's floor (see dispatch-alert.mjs), loaded as a module
// into the built application's own page. `window.dispatchAlertBench.listenBare` makes a backend
// client of its own (as the pages make theirs, reading the page's stored session) and joins the
// user's notifications: each insert there is answered, after the alert driver's prescribed waits
// (at least 200 ms after the realtime message and 1 s after the previous feed call), with one
// `lq_alert_feed` call and a bare pop-up of the newest alert drawn in one flushSync render. The
// times the pop-ups were drawn (on the shared wall clock) are kept for the benchmark.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { createBackendClient, createLimitedFetch } from '../../web/shell/backend';

/** The alert driver's waits: after the realtime message, and between two feed calls. */
const GATHER_MS = 200;
const FEED_INTERVAL_MS = 1000;

const drawn: number[] = [];
let lastFeedCall = Number.NEGATIVE_INFINITY;

/** Joins the notifications of the page's signed-in user; resolves once it is subscribed. */
async function listenBare(origin: string, key: string): Promise<void> {
  const client = createBackendClient({ origin, key }, { desktop: true, fetch: createLimitedFetch() });
  const { data } = await client.auth.getSession();
  const user = data.session?.user.id;
  if (!user) throw new Error('the bare client found no session');
  const host = document.createElement('div');
  host.id = 'dispatch-bare-popup';
  document.body.append(host);
  const root = createRoot(host);

  const readFeed = () => {
    lastFeedCall = performance.now();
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
      drawn.push(performance.timeOrigin + performance.now());
    });
  };

  await new Promise<void>((resolve, reject) => {
    client
      .channel(`dispatch-bench-alerts:${user}`)
      .on(
        'postgres_changes',
        { event: 'INSERT', schema: 'public', table: 'lq_notifications', filter: `user_id=eq.${user}` },
        () => {
          const sincePrevious = performance.now() - lastFeedCall;
          setTimeout(readFeed, Math.max(GATHER_MS, FEED_INTERVAL_MS - sincePrevious));
        },
      )
      .subscribe((status) => {
        if (status === 'SUBSCRIBED') resolve();
        else if (status !== 'CLOSED') reject(new Error(`alert channel: ${status}`));
      });
  });
}

/** The wall-clock times of the bare pop-ups drawn so far, emptied. */
function takeDrawn(): number[] {
  return drawn.splice(0);
}

declare global {
  interface Window {
    dispatchAlertBench: { listenBare: typeof listenBare; takeDrawn: typeof takeDrawn };
  }
}

window.dispatchAlertBench = { listenBare, takeDrawn };
