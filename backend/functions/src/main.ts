// lornavi-functions: the edge functions of the backend, a stateless HTTP service beside the
// gateway (any number may run against one database). Settings from the environment:
//   LORNAVI_FUNCTION_SERVICE  host:port to listen on (the gateway's setting of the same name)
//   LORNAVI_FUNCTIONS_DB      libpq-style connection settings of the service's login
//   PGPASSFILE                the login's password
//   LORNAVI_JWT_SECRET        the gateway's token secret, else the file jwt-secret of
//   LORNAVI_DATA_DIR          the gateway's data folder
// Web Push (see push.ts):
//   LORNAVI_PUSH_PUBLIC_KEY, LORNAVI_PUSH_PRIVATE_KEY  the VAPID key pair (base64url), else
//   LORNAVI_PUSH_KEY_FILE     a file holding it (default push-key in the data folder), made
//                             with mode 0600 when missing; `off`: no key, push is off
//   LORNAVI_PUSH_CONTACT      the operator's contact for push services (mailto: or https:);
//                             push is off without it
//   LORNAVI_PUSH_ALLOW_LOOPBACK=1  test setting: plain http push services on loopback addresses
// The AI assistant and load matcher: see ai/settings.ts (--ai-endpoint, --ai-model, the key,
// the processor of each operation).
import { readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

import { generateVAPIDKeys } from 'web-push';

import { startAiUpkeep } from './ai/charged';
import { readAiSettings } from './ai/settings';
import { Database } from './db';
import { startExchangeUpkeep } from './exchange-upkeep';
import { PushSender, type VapidKeys } from './push';
import { createService } from './server';
import { startVerificationSweep } from './verification-sweep';

function fatal(message: string): never {
  console.error(`lornavi-functions: ${message}`);
  process.exit(2);
}

const address = process.env.LORNAVI_FUNCTION_SERVICE ?? '127.0.0.1:54329';
const match = /^(.+):(\d{1,5})$/.exec(address);
if (match === null) fatal(`LORNAVI_FUNCTION_SERVICE must be host:port, not ${address}`);
const host = (match[1] ?? '').replace(/^\[(.*)\]$/, '$1');
const port = Number(match[2]);

let secret = process.env.LORNAVI_JWT_SECRET ?? '';
const dataDir = process.env.LORNAVI_DATA_DIR ?? '.local/backend';
function jwtSecret(): string {
  if (secret === '') {
    try {
      secret = readFileSync(join(dataDir, 'jwt-secret'), 'utf8').trim();
    } catch {
      throw new Error('the token secret is not readable yet');
    }
  }
  return secret;
}

const db = new Database({
  conninfo:
    process.env.LORNAVI_FUNCTIONS_DB ??
    'host=127.0.0.1 port=54322 dbname=lornavi user=lornavi_functions',
  passFile: process.env.PGPASSFILE,
  poolSize: 8,
  statementTimeoutMs: 60_000,
});
const KEY_TEXT = /^[A-Za-z0-9_-]+$/;

function validKeys(value: unknown): value is VapidKeys {
  const keys = value as Partial<VapidKeys> | null;
  return (
    typeof keys?.publicKey === 'string' &&
    KEY_TEXT.test(keys.publicKey) &&
    Buffer.from(keys.publicKey, 'base64url').length === 65 &&
    typeof keys.privateKey === 'string' &&
    KEY_TEXT.test(keys.privateKey) &&
    Buffer.from(keys.privateKey, 'base64url').length === 32
  );
}

/** The VAPID key pair from the settings or the key file (made on first use); null: none. */
function pushKeys(): VapidKeys | null {
  const publicKey = process.env.LORNAVI_PUSH_PUBLIC_KEY ?? '';
  const privateKey = process.env.LORNAVI_PUSH_PRIVATE_KEY ?? '';
  if (publicKey !== '' || privateKey !== '') {
    const keys = { publicKey, privateKey };
    if (!validKeys(keys))
      fatal(
        'LORNAVI_PUSH_PUBLIC_KEY and LORNAVI_PUSH_PRIVATE_KEY must be a P-256 key pair in base64url',
      );
    return keys;
  }
  const file = process.env.LORNAVI_PUSH_KEY_FILE ?? join(dataDir, 'push-key');
  if (file === 'off') return null;
  try {
    // Exclusive create: services starting together from one data folder agree on one key.
    writeFileSync(file, JSON.stringify(generateVAPIDKeys()) + '\n', { mode: 0o600, flag: 'wx' });
  } catch (error) {
    if ((error as { code?: unknown }).code !== 'EEXIST')
      fatal(`cannot write the push key ${file}: ${String(error)}`);
  }
  let keys: unknown;
  try {
    keys = JSON.parse(readFileSync(file, 'utf8'));
  } catch (error) {
    fatal(`cannot read the push key ${file}: ${String(error)}`);
  }
  if (!validKeys(keys)) fatal(`the push key ${file} is not a P-256 key pair`);
  return { publicKey: keys.publicKey, privateKey: keys.privateKey };
}

const contact = process.env.LORNAVI_PUSH_CONTACT ?? '';
let keys = pushKeys();
if (keys !== null && !/^(mailto:[^\s@]+@[^\s@]+|https:\/\/\S+)$/.test(contact)) {
  console.error(
    'lornavi-functions: push is off: LORNAVI_PUSH_CONTACT (mailto: or https:) is not set',
  );
  keys = null;
}
const push = new PushSender(db, {
  keys,
  contact,
  allowLoopback: process.env.LORNAVI_PUSH_ALLOW_LOOPBACK === '1',
  pollMs: 30_000,
  log: (line) => console.error(`lornavi-functions: ${line}`),
});

const ai = readAiSettings(process.argv.slice(2), process.env);
if (typeof ai === 'string') fatal(ai);
const log = (line: string): void => {
  console.error(`lornavi-functions: ${line}`);
};
console.error(
  `lornavi-functions: AI processors: assist ${ai.assist}, photo ${ai.photo}, match ${ai.match}` +
    (ai.endpoint === null ? '' : ` (model ${ai.endpoint.model} at ${ai.endpoint.url.origin})`),
);
const server = createService({ db, jwtSecret, ai, log });
const stopAi = startAiUpkeep(db, ai, log);
const stopSweep = startVerificationSweep(db, dataDir, (line) => {
  console.error(`lornavi-functions: ${line}`);
});
const stopUpkeep = startExchangeUpkeep(db, dataDir, (line) => {
  console.error(`lornavi-functions: ${line}`);
});
server.on('error', (error) => fatal(`cannot listen on ${address}: ${String(error)}`));
server.listen(port, host, () => {
  console.error(`lornavi-functions: listening on http://${address}`);
  push.start();
});

const stop = (): void => {
  stopSweep();
  stopUpkeep();
  stopAi();
  server.close();
  server.closeAllConnections();
  void push
    .stop()
    .then(() => db.close())
    .finally(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
