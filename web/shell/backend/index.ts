// The backend client of the pages, the request limiter behind it and the durable request.
export * from './client';
export * from './durable';
export * from './limiter';
