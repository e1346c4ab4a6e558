// The migration ledger, on a cluster of its own started from a copy of scripts/local-backend and
// backend/migrations in a private temporary folder (mode 0700, as mkdtemp makes it): the cluster
// user may not enter it, which must not disturb any command. A database built from other versions
// of the unreleased migrations (one edited, folded away or numbered before the applied ones, a
// ledger without checksums) stops the start with what differs named, the way to rebuild and
// nothing applied, and the rebuild works; released migrations (released.sha256) stay as released
// and a change after them is a new migration. A start whose gateway port another program holds
// fails, naming the port; so does one whose function service finds its port taken.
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
  renameSync,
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

const rebuild = /nothing applied: .*rebuild it \(its data is lost\): scripts\/local-backend reset-db, then scripts\/local-backend start --seed/;
const absent = (table) => ok('psql', '-tA', '-c', `select to_regclass('public.${table}') is null`) === 't\n';

// Runs `args` after `change`, expects a refusal that matches each of `patterns` and leaves the
// ledger as it found it, then undoes the change.
function refusedAfter(what, change, undo, args, ...patterns) {
  change();
  try {
    const before = ledger();
    const r = local(...args);
    assert.notEqual(r.status, 0, `${what}: ${r.stdout}`);
    for (const pattern of patterns) assert.match(r.stderr, pattern, what);
    assert.deepEqual(ledger(), before, what);
  } finally {
    undo();
  }
}

describe('migration ledger', () => {
  const alerts = join(migrations, '0004_alerts.sql');
  let original;

  test('a first start applies every migration and records its checksum', () => {
    ok('start', '--no-gateway');
    const recorded = ledger();
    assert.deepEqual(Object.keys(recorded).sort(), files().map((f) => f.replace(/\.sql$/, '')).sort());
    for (const f of files()) assert.equal(recorded[f.replace(/\.sql$/, '')], sha256(join(migrations, f)), f);
  });

  test('an applied migration that was edited stops the start with the way to rebuild, and nothing is applied', () => {
    original = readFileSync(alerts);
    const before = ledger();
    appendFileSync(alerts, '\ncreate table public.ledger_probe_edit (x int);\n');
    writeFileSync(join(migrations, '9998_added.sql'), 'create table public.ledger_probe_added (x int);\n');

    const refused = local('start', '--no-gateway');
    assert.notEqual(refused.status, 0);
    assert.match(refused.stderr, /backend\/migrations\/0004_alerts\.sql differs from the version the database was built from/);
    assert.match(refused.stderr, rebuild);
    assert.deepEqual(ledger(), before);
    assert.ok(absent('ledger_probe_added'));

    // A start that found the cluster stopped leaves it stopped.
    ok('stop');
    assert.notEqual(local('start', '--no-gateway').status, 0);
    assert.match(ok('status'), /postgres: stopped/);
  });

  test('with the file restored the start goes on and applies the new migration', () => {
    writeFileSync(alerts, original);
    ok('start', '--no-gateway');
    assert.equal(ledger()['9998_added'], sha256(join(migrations, '9998_added.sql')));
  });

  test('a database built from other versions of the unreleased migrations is refused until it is rebuilt', () => {
    const folded = join(migrations, '0004_alerts_and_more.sql');
    const early = join(migrations, '0000_early.sql');
    const cases = [
      [
        'a migration folded into another',
        () => renameSync(alerts, folded),
        () => renameSync(folded, alerts),
        /the database applied 0004_alerts, which backend\/migrations no longer has/,
      ],
      [
        'a ledger from before checksums',
        () => ok('psql', '-c', "update lornavi_meta.migrations set checksum = null where name = '0004_alerts'"),
        () => ok('psql', '-c', `update lornavi_meta.migrations set checksum = '${sha256(alerts)}' where name = '0004_alerts'`),
        /backend\/migrations\/0004_alerts\.sql differs from the version the database was built from/,
      ],
      [
        'a new migration numbered before the applied ones',
        () => writeFileSync(early, 'create table public.ledger_probe_early (x int);\n'),
        () => rmSync(early),
        /backend\/migrations\/0000_early\.sql is new but sorts before 9998_added, which the database applied/,
      ],
    ];
    for (const [what, change, undo, names] of cases) {
      refusedAfter(what, change, undo, ['migrate'], names, rebuild);
      assert.ok(absent('ledger_probe_early'), what);
    }

    // The way the refusal gives: the database is made again from the files as they are.
    renameSync(alerts, folded);
    try {
      ok('reset-db');
      ok('start', '--no-gateway');
      assert.deepEqual(Object.keys(ledger()).sort(), files().map((f) => f.replace(/\.sql$/, '')).sort());
    } finally {
      renameSync(folded, alerts);
    }
    ok('reset-db');
    ok('start', '--no-gateway');
  });
});

describe('released migrations', () => {
  const list = join(migrations, 'released.sha256');
  let empty;
  before(() => {
    empty = readFileSync(list);
  });
  after(() => writeFileSync(list, empty));

  test('stay as they were released, and a change after them is a new migration', () => {
    assert.doesNotMatch(empty.toString(), /^[0-9a-f]/m, 'nothing is released yet');
    writeFileSync(list, `${empty}${files().map((f) => `${sha256(join(migrations, f))}  ${f}\n`).join('')}`);
    ok('migrate');

    const alerts = join(migrations, '0004_alerts.sql');
    const preferences = join(migrations, '0005_live_preferences.sql');
    const moved = join(copy, 'moved.sql');
    const late = join(migrations, '9997_late.sql');
    const text = readFileSync(alerts);
    const releasedSum = sha256(alerts);
    const listed = readFileSync(list);
    const cases = [
      [
        'an edited released migration',
        () => appendFileSync(alerts, '\n-- a note\n'),
        () => writeFileSync(alerts, text),
        /backend\/migrations\/0004_alerts\.sql was changed after its release: restore it and put the change in a new migration/,
      ],
      [
        'a released migration edited together with its listed checksum',
        () => {
          appendFileSync(alerts, '\n-- a note\n');
          writeFileSync(list, listed.toString().replace(releasedSum, sha256(alerts)));
        },
        () => {
          writeFileSync(alerts, text);
          writeFileSync(list, listed);
        },
        /backend\/migrations\/0004_alerts\.sql differs from the version the database applied, and released migrations are never edited/,
        /nothing applied: restore the released migrations as the database applied them/,
      ],
      [
        'a released migration removed',
        () => renameSync(preferences, moved),
        () => renameSync(moved, preferences),
        /backend\/migrations\/0005_live_preferences\.sql is released but missing/,
      ],
      [
        'a new migration numbered before a released one',
        () => writeFileSync(late, 'create table public.ledger_probe_late (x int);\n'),
        () => rmSync(late),
        /backend\/migrations\/9997_late\.sql is not released but sorts before the released 9998_added\.sql/,
      ],
      [
        'a line that is not a checksum and a name',
        () => appendFileSync(list, `${sha256(alerts)} 0004_alerts.sql\n`),
        () => writeFileSync(list, listed),
        /released\.sha256 line \d+: expected '<sha256> {2}NNNN_name\.sql'/,
      ],
      [
        'a migration listed twice',
        () => appendFileSync(list, `${sha256(alerts)}  0004_alerts.sql\n`),
        () => writeFileSync(list, listed),
        /released\.sha256 line \d+: 0004_alerts\.sql is listed twice/,
      ],
    ];
    for (const [what, change, undo, ...patterns] of cases) {
      refusedAfter(what, change, undo, ['migrate'], ...patterns, /nothing applied/);
      assert.ok(absent('ledger_probe_late'), what);
    }

    writeFileSync(join(migrations, '9999_next.sql'), 'create table public.ledger_probe_next (x int);\n');
    ok('migrate');
    assert.equal(ledger()['9999_next'], sha256(join(migrations, '9999_next.sql')));
    assert.ok(!absent('ledger_probe_next'));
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
