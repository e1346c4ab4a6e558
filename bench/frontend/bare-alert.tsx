// The bare alert driver the alert benchmarks' floors draw with, in the built application's own
// page: a backend client of its own (made as the pages make theirs, reading the page's stored
// session) joins the signed-in user's inserts into `table`; each is answered, after the alert
// driver's waits (at least 200 ms after the realtime message and 1 s after the previous feed
// call started), with one `lq_alert_feed` call and a bare pop-up of the newest alert (`role`
// status) drawn in one flushSync render. The times the pop-ups were drawn (on the shared wall
// clock) are kept for the benchmark.
import { flushSync } from 'react-dom';
import { createRoot } from 'react-dom/client';
import { createBackendClient, createLimitedFetch } from '../../web/shell/backend';

/** The alert driver's waits: after the realtime message, and between two feed calls. */
const GATHER_MS = 200;
const FEED_INTERVAL_MS = 1000;

export interface BareAlertOptions {
  /** The table whose inserts for the user raise an alert. */
  table: string;
  /** The realtime channel's name before `:<user>`. */
  channel: string;
  /** The id of the element the pop-up is drawn in. */
  hostId: string;
  /**
   * Whether inserts that come while a feed call waits join that call (one read per burst)
   * rather than each waiting for a call of its own.
   */
  gatherBurst: boolean;
}

export function bareAlertDriver({ table, channel, hostId, gatherBurst }: BareAlertOptions) {
  const drawn: number[] = [];
  let lastFeedCall = Number.NEGATIVE_INFINITY;
  let waiting = false;

  /** Joins the user's inserts; resolves once the channel is subscribed. */
  async function listen(origin: string, key: string): Promise<void> {
    const client = createBackendClient(
      { origin, key },
      { desktop: true, fetch: createLimitedFetch() },
    );
    const { data } = await client.auth.getSession();
    const user = data.session?.user.id;
    if (!user) throw new Error('the bare client found no session');
    const host = document.createElement('div');
    host.id = hostId;
    document.body.append(host);
    const root = createRoot(host);

    const readFeed = () => {
      waiting = false;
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
        .channel(`${channel}:${user}`)
        .on(
          'postgres_changes',
          { event: 'INSERT', schema: 'public', table, filter: `user_id=eq.${user}` },
          () => {
            if (gatherBurst && waiting) return;
            waiting = true;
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
  function take(): number[] {
    return drawn.splice(0);
  }

  return { listen, take };
}
