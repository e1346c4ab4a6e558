// Ports chosen at one moment by several checkouts of this machine (scripts/lib/ports.sh): each
// start chooses the first free port from a base, and its service listens only some time later.
// Under the port lock every start sees the ports of those before it; the lock is given back
// while the services it started keep running.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { freePort } from './helpers.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
const scratch = mkdtempSync(join(tmpdir(), 'lornavi-ports-'));
const lockFile = join(scratch, 'ports.lock');
const starts = [];

after(() => {
  for (const child of starts) if (child.exitCode === null) child.kill();
  rmSync(scratch, { recursive: true, force: true });
});

// One checkout's start: a service that takes a while before it listens on the port chosen for
// it, started as local-backend starts one (without the lock's descriptor). The service lives as
// long as the start's standard input stays open; the start prints its port once it listens.
const START = String.raw`
. "$ROOT/scripts/lib/ports.sh"
ports_lock
port=$(free_port "$BASE")
exec 3<&0
node -e '
  setTimeout(() => require("node:net").createServer().listen(+process.argv[1], "127.0.0.1"), 300);
  process.stdin.on("end", () => process.exit(0)).resume();
' "$port" <&3 9<&- &
until ! port_free "$port"; do kill -0 $! 2>/dev/null || exit 1; sleep 0.05; done
ports_unlock
echo "$port"
wait
`;

/** Starts one checkout's service; resolves with the port it listens on. */
function startOne(base) {
  // A service that kept the lock would hold up the next start: then it fails soon.
  const env = {
    ...process.env,
    ROOT: root,
    BASE: String(base),
    LORNAVI_PORTS_LOCK: lockFile,
    LORNAVI_PORTS_LOCK_WAIT: '20',
  };
  delete env.LORNAVI_PORTS_LOCKED;
  const child = spawn('bash', ['-c', START], { env, stdio: ['pipe', 'pipe', 'inherit'] });
  starts.push(child);
  return new Promise((resolve, reject) => {
    let out = '';
    child.stdout.on('data', (chunk) => {
      out += chunk;
      if (out.endsWith('\n')) resolve(Number(out.trim()));
    });
    child.once('exit', (code) => reject(new Error(`the start ended (${code}) before listening`)));
  });
}

describe('port lock', () => {
  test('starts at one moment choose different ports, and the running services hold no lock', async () => {
    const base = await freePort();
    const ports = await Promise.all([1, 2, 3, 4].map(() => startOne(base)));
    assert.equal(new Set(ports).size, ports.length, `ports chosen: ${ports.join(', ')}`);
    for (const port of ports) assert.ok(port >= base, `${port} is below the base ${base}`);

    // The services still run; the next start must not wait for them.
    assert.ok(starts.every((child) => child.exitCode === null));
    const probe = spawnSync('flock', ['-n', lockFile, 'true']);
    assert.equal(probe.status, 0, 'the lock is still held after every start gave it back');
  });
});
