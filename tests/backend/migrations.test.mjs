// The migration files against a database built from them. Until its release a migration is edited
// in place, so each object of the unreleased migrations is made by one statement of one file: never
// made again, replaced, dropped or given a column by another statement. After a release a change
// is a new migration, which may replace or drop what a released one made. What the files make
// (less what they drop) is what the catalog of a database built from them holds (one of its own,
// beside the tests' database, whose other tests add objects of their own), so that the reading of
// the files is checked too.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { readFileSync, readdirSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { sql } from './helpers.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
const folder = join(root, 'backend/migrations');

// SQL read from `input` as the cluster's superuser in the database `db`; the rows as arrays of texts.
function sqlIn(db, input) {
  const r = spawnSync(join(root, 'scripts/local-backend'), ['psql', '-tA', '-F', '\t', '-f', '-'], {
    input: `\\connect ${db}\n${input}`,
    encoding: 'utf8',
    env: process.env,
  });
  if (r.status !== 0) throw new Error(`sql in ${db} failed: ${r.stderr}`);
  return r.stdout
    .split('\n')
    .filter((l) => l.length > 0)
    .map((l) => l.split('\t'));
}

// The statements of a file with comments, string literals and dollar-quoted bodies blanked out
// (each a space), so that a word in a body or a comment is never taken for a statement.
function statementsOf(text) {
  let out = '';
  let i = 0;
  while (i < text.length) {
    const rest = text.slice(i);
    let m;
    if (rest.startsWith('--')) {
      const end = text.indexOf('\n', i);
      i = end < 0 ? text.length : end;
      out += ' ';
    } else if (rest.startsWith('/*')) {
      const end = text.indexOf('*/', i + 2);
      i = end < 0 ? text.length : end + 2;
      out += ' ';
    } else if ((m = /^\$([A-Za-z_][A-Za-z0-9_]*)?\$/.exec(rest))) {
      const end = text.indexOf(m[0], i + m[0].length);
      i = end < 0 ? text.length : end + m[0].length;
      out += ' ';
    } else if (rest[0] === "'") {
      let j = i + 1;
      while (j < text.length && !(text[j] === "'" && text[j + 1] !== "'")) j += text[j] === "'" ? 2 : 1;
      i = j + 1;
      out += "' '";
    } else {
      out += text[i];
      i += 1;
    }
  }
  return out.toLowerCase().replace(/\s+/g, ' ');
}

// The number of parameters in a parameter list: its commas outside parentheses, plus one.
function arity(list) {
  if (list.trim() === '') return 0;
  let depth = 0;
  let count = 1;
  for (const c of list) {
    if (c === '(') depth += 1;
    else if (c === ')') depth -= 1;
    else if (c === ',' && depth === 0) count += 1;
  }
  return count;
}

// The text between the parenthesis at `open` and the one that closes it.
function enclosed(text, open) {
  let depth = 0;
  for (let i = open; i < text.length; i += 1) {
    if (text[i] === '(') depth += 1;
    else if (text[i] === ')' && (depth -= 1) === 0) return text.slice(open + 1, i);
  }
  throw new Error(`unclosed parameter list: ${text.slice(open, open + 80)}`);
}

// What a file's statements do: [{act: 'make' | 'replace' | 'drop' | 'add column', key}], in order.
// Keys: `function app.f/2` (name and number of parameters), `table app.t` (tables and views),
// `sequence app.s`, `index app.i`, `trigger app.t.name`, `policy app.t.name`.
function actionsOf(text) {
  const s = statementsOf(text);
  const name = '([a-z_][a-z0-9_]*\\.[a-z_][a-z0-9_]*)';
  const actions = [];
  const patterns = [
    [new RegExp(`create (or replace )?function ${name} ?\\(`, 'g'), (m, at) =>
      [m[1] ? 'replace' : 'make', `function ${m[2]}/${arity(enclosed(s, at + m[0].length - 1))}`]],
    [new RegExp(`create (or replace )?view ${name}`, 'g'), (m) => [m[1] ? 'replace' : 'make', `table ${m[2]}`]],
    [new RegExp(`create (unlogged )?table (if not exists )?${name}`, 'g'), (m) => ['make', `table ${m[3]}`]],
    [new RegExp(`create sequence (if not exists )?${name}`, 'g'), (m) => ['make', `sequence ${m[2]}`]],
    [new RegExp(`create (unique )?index (if not exists )?([a-z_][a-z0-9_]*) on ${name}`, 'g'), (m) =>
      ['make', `index ${m[4].split('.')[0]}.${m[3]}`]],
    [new RegExp(`create trigger ([a-z_][a-z0-9_]*) [^;]*? on ${name}`, 'g'), (m) => ['make', `trigger ${m[2]}.${m[1]}`]],
    [new RegExp(`create policy ([a-z_][a-z0-9_]*) on ${name}`, 'g'), (m) => ['make', `policy ${m[2]}.${m[1]}`]],
    [new RegExp(`drop function (if exists )?${name} ?\\(`, 'g'), (m, at) =>
      ['drop', `function ${m[2]}/${arity(enclosed(s, at + m[0].length - 1))}`]],
    [new RegExp(`drop (table|view) (if exists )?${name}`, 'g'), (m) => ['drop', `table ${m[3]}`]],
    [new RegExp(`drop sequence (if exists )?${name}`, 'g'), (m) => ['drop', `sequence ${m[2]}`]],
    [new RegExp(`drop index (if exists )?${name}`, 'g'), (m) => ['drop', `index ${m[2]}`]],
    [new RegExp(`drop (trigger|policy) (if exists )?([a-z_][a-z0-9_]*) on ${name}`, 'g'), (m) =>
      ['drop', `${m[1]} ${m[4]}.${m[3]}`]],
    [new RegExp(`alter table (only )?${name} add column`, 'g'), (m) => ['add column', `table ${m[2]}`]],
    [new RegExp(`alter function ${name} ?\\(`, 'g'), (m, at) =>
      ['alter', `function ${m[1]}/${arity(enclosed(s, at + m[0].length - 1))}`]],
  ];
  for (const [pattern, read] of patterns) {
    for (const m of s.matchAll(pattern)) {
      const [act, key] = read(m, m.index);
      actions.push({ act, key, at: m.index });
    }
  }
  return actions.sort((a, b) => a.at - b.at).map(({ act, key }) => ({ act, key }));
}

const released = new Set(
  readFileSync(join(folder, 'released.sha256'), 'utf8')
    .split('\n')
    .map((line) => /^[0-9a-f]{64} {2}(\S+\.sql)$/.exec(line.replace(/#.*/, '').trim())?.[1])
    .filter(Boolean),
);
const files = readdirSync(folder)
  .filter((f) => /^[0-9]{4}_[A-Za-z0-9_]+\.sql$/.test(f))
  .sort()
  .map((f) => ({ file: f, released: released.has(f), actions: actionsOf(readFileSync(join(folder, f), 'utf8')) }));

describe('reading a migration', () => {
  test('finds each statement by its kind, name and parameters, never inside a body, string or comment', () => {
    const text = `
      -- create table app.in_comment (x int);
      create or replace function app.f(p_a numeric(10, 2), p_b text[] default '{a,b}') returns int
      language sql as $$ select 1; create table app.in_body (x int) $$;
      create function app.g() returns trigger language plpgsql as $body$ begin drop table app.t; end $body$;
      create table App.T (x int, note text default 'create view app.in_string as select 1');
      create unlogged table app.u (x int);
      create unique index t_x on app.t (x);
      create trigger t_touch
        before insert or update of x on app.t for each row execute function app.g();
      create policy t_read on app.t for select using (true);
      drop policy t_read on app.t;
      alter table app.t add column y int;
      drop function app.f(numeric, text[]);
      alter function app.g() set plan_cache_mode = force_generic_plan;
      create sequence app.s;`;
    assert.deepEqual(actionsOf(text), [
      { act: 'replace', key: 'function app.f/2' },
      { act: 'make', key: 'function app.g/0' },
      { act: 'make', key: 'table app.t' },
      { act: 'make', key: 'table app.u' },
      { act: 'make', key: 'index app.t_x' },
      { act: 'make', key: 'trigger app.t.t_touch' },
      { act: 'make', key: 'policy app.t.t_read' },
      { act: 'drop', key: 'policy app.t.t_read' },
      { act: 'add column', key: 'table app.t' },
      { act: 'drop', key: 'function app.f/2' },
      { act: 'alter', key: 'function app.g/0' },
      { act: 'make', key: 'sequence app.s' },
    ]);
  });
});

describe('the migrations', () => {
  test('make each object of the unreleased ones once, and nothing changes it afterwards', () => {
    const madeIn = new Map();
    const twice = [];
    for (const { file, released: frozen, actions } of files) {
      for (const { act, key } of actions) {
        const first = madeIn.get(key);
        if (act === 'make' || act === 'replace') {
          // A released object may be replaced by a later migration; an unreleased one is edited where it is made.
          if (first && !first.released) twice.push(`${key}: ${first.file} and again ${act === 'replace' ? 'replaced ' : ''}in ${file}`);
          if (!first || !frozen) madeIn.set(key, { file, released: frozen });
        } else if (first && !first.released) {
          twice.push(`${key}: made in ${first.file}, ${act} in ${file}`);
        }
      }
    }
    assert.deepEqual(twice, [], 'fold these into the statement that makes the object');
  });

  test('make what a database built from them holds', () => {
    const fromFiles = new Set();
    for (const { actions } of files) {
      for (const { act, key } of actions) {
        if (act === 'drop') fromFiles.delete(key);
        else fromFiles.add(key);
      }
    }
    const db = `lornavi_migrations_${process.pid}`;
    sql(`drop database if exists ${db}`);
    sql(`create database ${db}`);
    let held;
    try {
      for (const { file } of files) sqlIn(db, readFileSync(join(folder, file), 'utf8'));
      held = sqlIn(db, catalog).map(([key]) => key);
    } finally {
      sql(`drop database if exists ${db} with (force)`);
    }
    assert.ok(held.length > 200, `the catalog holds only ${held.length} objects`);
    assert.deepEqual([...fromFiles].sort(), [...new Set(held)].sort());
  });
});

// The objects of the catalog, keyed as actionsOf keys what the files make.
const schemas = "('public', 'app', 'auth', 'storage', 'functions')";
const catalog = `
  select 'function ' || n.nspname || '.' || p.proname || '/' || p.pronargs
    from pg_proc p join pg_namespace n on n.oid = p.pronamespace where n.nspname in ${schemas}
  union all
  select case c.relkind when 'S' then 'sequence ' when 'i' then 'index ' else 'table ' end
         || n.nspname || '.' || c.relname
    from pg_class c join pg_namespace n on n.oid = c.relnamespace
   where n.nspname in ${schemas} and c.relkind in ('r', 'v', 'p', 'S', 'i')
     -- Not the sequences of identity columns nor the indexes of constraints: their tables make them.
     and (c.relkind <> 'S' or not exists (select 1 from pg_depend d
                                           where d.classid = 'pg_class'::regclass and d.objid = c.oid
                                             and d.deptype in ('a', 'i')))
     and not exists (select 1 from pg_constraint k where k.conindid = c.oid)
  union all
  select 'trigger ' || n.nspname || '.' || c.relname || '.' || t.tgname
    from pg_trigger t join pg_class c on c.oid = t.tgrelid join pg_namespace n on n.oid = c.relnamespace
   where not t.tgisinternal
  union all
  select 'policy ' || schemaname || '.' || tablename || '.' || policyname from pg_policies;`;
