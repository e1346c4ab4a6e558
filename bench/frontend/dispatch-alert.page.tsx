// Page side of the dispatch alert benchmark's floor (see dispatch-alert.mjs), loaded as a module
// into the built application's own page. `window.dispatchAlertBench.listenBare` joins the
// user's notifications through the bare alert driver (bare-alert.tsx): each insert there is
// answered, after the alert driver's prescribed waits (at least 200 ms after the realtime
// message and 1 s after the previous feed call), with one `lq_alert_feed` call and a bare pop-up
// of the newest alert. `takeDrawn` answers the times the pop-ups were drawn (on the shared wall
// clock).
import { bareAlertDriver } from './bare-alert';

const popups = bareAlertDriver({
  table: 'lq_notifications',
  channel: 'dispatch-bench-alerts',
  hostId: 'dispatch-bare-popup',
  gatherBurst: false,
});

declare global {
  interface Window {
    dispatchAlertBench: { listenBare: typeof popups.listen; takeDrawn: typeof popups.take };
  }
}

window.dispatchAlertBench = { listenBare: popups.listen, takeDrawn: popups.take };
