// Alert texts, routes, links and the chime, and the rows of the alert feed: what the inbox and
// the alert settings share with the alert driver. The driver's views (`GlobalAlerts`,
// `NotificationPopup`) are loaded on demand by the root view.
export * from './alert-copy';
export type { AlertFeedRow } from './alert-feed';
