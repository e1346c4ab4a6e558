// The migration ledger, on a cluster of its own started from a copy of scripts/local-backend and
// backend/migrations in a private temporary folder (mode 0700, as mkdtemp makes it): the cluster
// user may not enter it, which must not disturb any command. An applied migration that was
// edited stops the start with its file named and nothing applied; ledgers from before checksums
// get them recorded. A start whose gateway port another program holds fails, naming the port; so
// does one whose function service finds its port taken.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import {
  appendFileSync,
  cpSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  readdirSync,
  rmSync,
  statSync,
  symlinkSync,
  writeFileSync,
} from 'node:fs';
import net from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

import { freePort, startGateway } from './helpers.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
const copy = mkdtempSync(join(tmpdir(), 'lornavi-ledger-'));
const migrations = join(copy, 'backend/migrations');
const env = { ...process.env, LORNAVI_LOCAL_DIR: join(copy, 'state') };
delete env.LORNAVI_GATEWAY_PORT;

// Runs the copied script from inside the private folder.
function local(...args) {
  const r = spawnSync(join(copy, 'scripts/local-backend'), args, { cwd: copy, env, encoding: 'utf8' });
  assert.doesNotMatch(r.stderr, /could not change directory|Permission denied/, r.stderr);
  return r;
}
function ok(...args) {
  const r = local(...args);
  assert.equal(r.status, 0, `${args.join(' ')}: ${r.stderr}`);
  return r.stdout;
}
const ledger = () =>
  Object.fromEntries(
    ok('psql', '-tA', '-F', ' ', '-c', "select name, coalesce(checksum, '-') from lornavi_meta.migrations")
      .split('\n')
      .filter(Boolean)
      .map((l) => l.split(' ')),
  );
const sha256 = (file) => createHash('sha256').update(readFileSync(file)).digest('hex');
const files = () => readdirSync(migrations).filter((f) => f.endsWith('.sql'));

// `start` run beside this process rather than blocking it (spawnSync would), so that a listener
// of this process can take the connections it makes.
const startBeside = () =>
  new Promise((resolve, reject) => {
    const child = spawn(join(copy, 'scripts/local-backend'), ['start'], { cwd: copy, env, stdio: ['ignore', 'pipe', 'pipe'] });
    let stdout = '';
    let stderr = '';
    child.stdout.on('data', (d) => (stdout += d));
    child.stderr.on('data', (d) => (stderr += d));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, stdout, stderr }));
  });

// A listener that takes connections and never answers: the port it holds and a way to end it.
async function silentListener() {
  const held = [];
  const server = net.createServer((socket) => held.push(socket));
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {
    port: server.address().port,
    stop: () => {
      for (const socket of held) socket.destroy();
      return new Promise((resolve) => server.close(resolve));
    },
  };
}

before(async () => {
  assert.equal(statSync(copy).mode & 0o777, 0o700);
  mkdirSync(join(copy, 'scripts'));
  cpSync(join(root, 'scripts/local-backend'), join(copy, 'scripts/local-backend'));
  cpSync(join(root, 'scripts/lib'), join(copy, 'scripts/lib'), { recursive: true });
  cpSync(join(root, 'backend/migrations'), migrations, { recursive: true });
  // The function service is built from the checkout's sources and packages.
  mkdirSync(join(copy, 'backend/functions'), { recursive: true });
  cpSync(join(root, 'backend/functions/build'), join(copy, 'backend/functions/build'));
  symlinkSync(join(root, 'backend/functions/src'), join(copy, 'backend/functions/src'));
  symlinkSync(join(root, 'web'), join(copy, 'web'));
  symlinkSync(join(root, 'node_modules'), join(copy, 'node_modules'));
  env.LORNAVI_PG_PORT = String(await freePort());
  // A cluster that kept the lock would hold up the next start: then it fails soon.
  env.LORNAVI_PORTS_LOCK = join(copy, 'ports.lock');
  env.LORNAVI_PORTS_LOCK_WAIT = '20';
});

after(() => {
  local('stop');
  let location = '';
  try {
    location = readFileSync(join(copy, 'state/pg/location'), 'utf8').trim();
  } catch {
    // The cluster was never made.
  }
  if (location.startsWith('/var/tmp/lornavi-pg-')) rmSync(location, { recursive: true, force: true });
  rmSync(copy, { recursive: true, force: true });
});

describe('migration ledger', () => {
  const edited = join(migrations, '0004_alerts.sql');
  let original;

  test('a first start applies every migration and records its checksum', () => {
    ok('start', '--no-gateway');
    const recorded = ledger();
    assert.deepEqual(Object.keys(recorded).sort(), files().map((f) => f.replace(/\.sql$/, '')).sort());
    for (const f of files()) assert.equal(recorded[f.replace(/\.sql$/, '')], sha256(join(migrations, f)), f);
  });

  test('an applied migration that was edited stops the start, and nothing is applied', () => {
    original = readFileSync(edited);
    const before = ledger();
    appendFileSync(edited, '\ncreate table public.ledger_probe_edit (x int);\n');
    writeFileSync(join(migrations, '9998_added.sql'), 'create table public.ledger_probe_added (x int);\n');

    const refused = local('start', '--no-gateway');
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, /backend\/migrations\/0004_alerts\.sql was changed after it was applied/);
    assert.match(refused.stderr, /nothing applied/);
    assert.deepEqual(ledger(), before);
    assert.equal(ok('psql', '-tA', '-c', "select to_regclass('public.ledger_probe_added') is null"), 't\n');

    // A start that found the cluster stopped leaves it stopped.
    ok('stop');
    assert.notEqual(local('start', '--no-gateway').status, 0);
    assert.match(ok('status'), /postgres: stopped/);
  });

  test('with the file restored the start goes on and applies the new migration', () => {
    writeFileSync(edited, original);
    ok('start', '--no-gateway');
    assert.equal(ledger()['9998_added'], sha256(join(migrations, '9998_added.sql')));
  });

  test('a ledger from before checksums gets the files\' checksums on the next run', () => {
    ok('psql', '-c', 'alter table lornavi_meta.migrations drop column checksum');
    ok('migrate');
    const recorded = ledger();
    for (const f of files()) assert.equal(recorded[f.replace(/\.sql$/, '')], sha256(join(migrations, f)), f);
  });
});

describe('port lock', () => {
  test('a cluster started under the lock does not keep it', () => {
    ok('pg-stop');
    ok('pg-start');
    const probe = spawnSync('flock', ['-n', env.LORNAVI_PORTS_LOCK, 'true']);
    assert.equal(probe.status, 0, 'the cluster holds the port lock');
  });
});

describe('gateway start', () => {
  // Programs holding the port the start is given; each gives back its port and a way to end.
  const occupants = [
    ['a listener that never answers', silentListener],
    [
      'the gateway of another state folder',
      async () => {
        const other = await startGateway();
        return { port: Number(new URL(other.url).port), stop: () => other.stop() };
      },
    ],
  ];

  for (const [name, occupy] of occupants) {
    test(`a start fails when ${name} holds the gateway's port`, async () => {
      const occupant = await occupy();
      try {
        env.LORNAVI_GATEWAY_PORT = String(occupant.port);
        const r = await startBeside();
        assert.notEqual(r.status, 0, r.stdout);
        assert.match(r.stderr, new RegExp(`port ${occupant.port} is taken by another program`), r.stderr);
        assert.match(ok('status'), /gateway: stopped/);
      } finally {
        delete env.LORNAVI_GATEWAY_PORT;
        await occupant.stop();
      }
    });
  }
});

describe('function service start', () => {
  test('a start fails when another program holds the function service\'s port', async () => {
    // A program that takes connections on the port must not pass for the service.
    const occupant = await silentListener();
    const { port } = occupant;
    try {
      env.LORNAVI_FUNCTIONS_PORT = String(port);
      const r = await startBeside();
      assert.notEqual(r.status, 0, r.stdout);
      assert.match(r.stderr, /the function service exited/, r.stderr);
      assert.match(r.stderr, new RegExp(`cannot listen on 127\\.0\\.0\\.1:${port}`), r.stderr);
      assert.match(ok('status'), /function service: stopped/);
    } finally {
      delete env.LORNAVI_FUNCTIONS_PORT;
      ok('stop');
      await occupant.stop();
    }
  });
});
