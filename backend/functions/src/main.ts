// lornavi-functions: the edge functions of the backend, a stateless HTTP service beside the
// gateway (any number may run against one database). Settings from the environment:
//   LORNAVI_FUNCTION_SERVICE  host:port to listen on (the gateway's setting of the same name)
//   LORNAVI_FUNCTIONS_DB      libpq-style connection settings of the service's login
//   PGPASSFILE                the login's password
//   LORNAVI_JWT_SECRET        the gateway's token secret, else the file jwt-secret of
//   LORNAVI_DATA_DIR          the gateway's data folder
import { readFileSync } from 'node:fs';
import { join } from 'node:path';

import { Database } from './db';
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
const server = createService({ db, jwtSecret });
const stopSweep = startVerificationSweep(db, dataDir, (line) => {
  console.error(`lornavi-functions: ${line}`);
});
server.on('error', (error) => fatal(`cannot listen on ${address}: ${String(error)}`));
server.listen(port, host, () => {
  console.error(`lornavi-functions: listening on http://${address}`);
});

const stop = (): void => {
  stopSweep();
  server.close();
  server.closeAllConnections();
  void db.close().finally(() => process.exit(0));
};
process.on('SIGTERM', stop);
process.on('SIGINT', stop);
