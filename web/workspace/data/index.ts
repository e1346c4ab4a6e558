// The page's workspace: the worker client and its operations, the workspace context and the
// cloud workspace of an organisation.
export * from './protocol';
export * from './workspace-context';
export * from './workspace';
export * from './workspace-client';
