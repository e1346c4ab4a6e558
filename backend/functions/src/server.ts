// The function service's HTTP side: `POST /<name>` for each function it serves, as the gateway
// passes `/functions/v1/<name>` on with the caller's headers, and `POST /check/<name>` for the
// argument checks the gateway asks before it runs a listed database function. Each function
// declares the largest body it takes and the code it refuses a larger one with; answers are
// JSON, failures {error: code} with a non-success status.
import { createServer, type IncomingMessage, type Server, type ServerResponse } from 'node:http';

import { ASSIST_BODY_LIMIT, lornavAssist } from './ai/assist';
import { MATCH_BODY_LIMIT, lornavMatch } from './ai/match';
import type { AiSettings } from './ai/settings';
import { CHECK_BODY_LIMIT, runCheck } from './checks';
import type { Database } from './db';
import { callerOf, type Caller } from './jwt';
import { WORKSPACE_BODY_LIMIT, lornavWorkspace, type FunctionReply } from './workspace';

export interface EdgeFunction {
  bodyLimit: number;
  /** The `error` of a body over the limit. */
  tooLarge: string;
  run: (db: Database, caller: Caller, body: unknown) => Promise<FunctionReply>;
}

/** The functions the service serves, by name. */
export function serviceFunctions(
  ai: AiSettings,
  log: (line: string) => void,
): ReadonlyMap<string, EdgeFunction> {
  return new Map([
    [
      'lornav-workspace',
      { bodyLimit: WORKSPACE_BODY_LIMIT, tooLarge: 'backup_too_large', run: lornavWorkspace },
    ],
    [
      'lornav-assist',
      { bodyLimit: ASSIST_BODY_LIMIT, tooLarge: 'invalid_input', run: lornavAssist(ai, log) },
    ],
    [
      'lornav-match',
      { bodyLimit: MATCH_BODY_LIMIT, tooLarge: 'invalid_input', run: lornavMatch(ai, log) },
    ],
  ]);
}

export interface ServiceOptions {
  db: Database;
  /** The gateway's token signing secret (read when first needed: the gateway may make it). */
  jwtSecret: () => string;
  ai: AiSettings;
  log: (line: string) => void;
}

function send(res: ServerResponse, reply: FunctionReply): void {
  const text = JSON.stringify(reply.body);
  res.writeHead(reply.status, {
    'Content-Type': 'application/json; charset=utf-8',
    'Content-Length': Buffer.byteLength(text),
  });
  res.end(text);
}

/** The body, or null when it grew over `limit` (the rest is not read). */
function readBody(req: IncomingMessage, limit: number): Promise<Buffer | null> {
  return new Promise((resolve, reject) => {
    const chunks: Buffer[] = [];
    let size = 0;
    req.on('data', (chunk: Buffer) => {
      size += chunk.length;
      if (size > limit) {
        req.pause();
        resolve(null);
        return;
      }
      chunks.push(chunk);
    });
    req.on('end', () => resolve(Buffer.concat(chunks, size)));
    req.on('error', reject);
  });
}

/** The caller of a request, by its token; null: refused. */
function callerOfRequest(options: ServiceOptions, req: IncomingMessage): Caller | null {
  const apikey = req.headers.apikey;
  return callerOf(req.headers.authorization, options.jwtSecret(), (token) => token === apikey);
}

/** `POST /check/<name>`: an argument check, asked by the gateway (see checks/index.ts). */
async function handleCheck(
  options: ServiceOptions,
  req: IncomingMessage,
  res: ServerResponse,
  name: string,
) {
  if (req.method !== 'POST') {
    return send(res, { status: 405, body: { error: 'method_not_allowed' } });
  }
  if (Number(req.headers['content-length'] ?? 0) > CHECK_BODY_LIMIT) {
    res.setHeader('Connection', 'close');
    return send(res, { status: 413, body: { error: 'invalid_input' } });
  }
  const caller = callerOfRequest(options, req);
  if (caller === null) return send(res, { status: 401, body: { error: 'unauthorized' } });
  const bytes = await readBody(req, CHECK_BODY_LIMIT);
  if (bytes === null) {
    res.setHeader('Connection', 'close');
    return send(res, { status: 413, body: { error: 'invalid_input' } });
  }
  let body: unknown;
  try {
    body = JSON.parse(bytes.toString('utf8'));
  } catch {
    return send(res, { status: 400, body: { error: 'invalid_input' } });
  }
  send(res, await runCheck(options.db, caller, name, body));
}

async function handle(
  options: ServiceOptions,
  functions: ReadonlyMap<string, EdgeFunction>,
  req: IncomingMessage,
  res: ServerResponse,
) {
  const name = (req.url ?? '').split('?')[0]?.replace(/^\//, '') ?? '';
  if (name.startsWith('check/')) return handleCheck(options, req, res, name.slice(6));
  const fn = functions.get(name);
  if (fn === undefined) return send(res, { status: 404, body: { error: 'not_found' } });
  if (req.method !== 'POST') {
    return send(res, { status: 405, body: { error: 'method_not_allowed' } });
  }
  const declared = Number(req.headers['content-length'] ?? 0);
  if (declared > fn.bodyLimit) {
    res.setHeader('Connection', 'close');
    return send(res, { status: 413, body: { error: fn.tooLarge } });
  }
  const caller = callerOfRequest(options, req);
  if (caller === null) return send(res, { status: 401, body: { error: 'unauthorized' } });
  const bytes = await readBody(req, fn.bodyLimit);
  if (bytes === null) {
    res.setHeader('Connection', 'close');
    return send(res, { status: 413, body: { error: fn.tooLarge } });
  }
  let body: unknown;
  try {
    body = JSON.parse(bytes.length === 0 ? '{}' : bytes.toString('utf8'));
  } catch {
    return send(res, { status: 400, body: { error: 'invalid_input' } });
  }
  send(res, await fn.run(options.db, caller, body));
}

export function createService(options: ServiceOptions): Server {
  const functions = serviceFunctions(options.ai, options.log);
  const server = createServer((req, res) => {
    handle(options, functions, req, res).catch((error: unknown) => {
      console.error(`lornavi-functions: ${req.url ?? ''} failed: ${String(error)}`);
      if (!res.headersSent) send(res, { status: 500, body: { error: 'internal_error' } });
      else res.destroy();
    });
  });
  // A 20 MB restore is read, validated and written within this.
  server.requestTimeout = 120_000;
  server.headersTimeout = 60_000;
  // The gateway keeps its connections to the service between calls, for a second less than
  // the service announces here (`Keep-Alive: timeout=30`).
  server.keepAliveTimeout = 30_000;
  return server;
}
