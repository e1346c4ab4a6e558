// The domain rules of the exchange, the deals and the fleet workspace: pure functions without
// state beyond a few formatter caches.
export * from './errors';
export * from './enums';
export * from './validate';
export * from './format';
export * from './space';
export * from './forwarding';
export * from './listing';
export * from './market';
export * from './workspace-records';
export * from './workspace';
