// What the database's catalog holds after every migration, checked against the house rules and
// the tables shared with the other sides: policies read the caller once per statement, and the
// alert tables accept exactly the kinds of config/alert-kinds.json.
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import { lit, makeUser, sql } from './helpers.mjs';

// The claims readers as PostgreSQL prints them inside a policy: wrapped in a sub-select they
// read `( SELECT auth.uid() AS uid)`; bare they read `auth.uid()`.
const reader = /auth\.(uid|jwt|role)\(\)/g;
const wrapped = /\( SELECT auth\.(uid|jwt|role)\(\) AS \1\)/g;

function bareReaders(expression) {
  return (expression.replace(wrapped, '').match(reader) ?? []).length;
}

describe('access rules', () => {
  test('the reader finds bare calls and accepts wrapped ones', () => {
    const cases = [
      ['(user_id = auth.uid())', 1],
      ['(user_id = ( SELECT auth.uid() AS uid))', 0],
      ["((( SELECT auth.jwt() AS jwt) ->> 'role'::text) = 'x'::text)", 0],
      ["((auth.jwt() ->> 'role'::text) = 'x'::text)", 1],
      ['((owner = ( SELECT auth.uid() AS uid)) OR (owner = auth.uid()))', 1],
      ['(EXISTS ( SELECT 1 FROM lq_members m WHERE (m.user_id = auth.uid())))', 1],
      ['app.is_member(org_id)', 0],
    ];
    for (const [expression, bare] of cases) assert.equal(bareReaders(expression), bare, expression);
  });

  test('no policy calls a claims reader per row', () => {
    // Expressions with a sub-select print over several lines: each is read as one.
    const rows = sql(`select schemaname || '.' || tablename || ' ' || policyname,
                             regexp_replace(coalesce(qual, ''), '\\s+', ' ', 'g'),
                             regexp_replace(coalesce(with_check, ''), '\\s+', ' ', 'g')
                        from pg_policies order by 1`);
    assert.ok(rows.length > 0);
    const offending = rows.filter(([, qual, check]) => bareReaders(qual) + bareReaders(check) > 0);
    assert.deepEqual(offending.map(([name]) => name), [], 'write (select auth.uid()) in these policies');
  });

  test('the caller is read once per statement, as an init plan', () => {
    const user = makeUser('catalog');
    const claims = JSON.stringify({ sub: user.id, role: 'authenticated' });
    for (const table of ['lq_members', 'lq_notifications', 'lq_activity_alerts']) {
      const plan = sql(`begin;
        select set_config('request.jwt.claims', ${lit(claims)}, true);
        set local role authenticated;
        explain (costs off) select * from public.${table};
        rollback;`).flat().join('\n');
      assert.match(plan, /InitPlan/, `${table}:\n${plan}`);
    }
  });
});

const kinds = JSON.parse(readFileSync(join(process.env.LORNAVI_TEST_ROOT, 'config/alert-kinds.json'), 'utf8'));

describe('alert kinds', () => {
  test('each alert table accepts exactly the kinds the shared table gives it', () => {
    const tables = ['lq_notifications', 'lq_activity_alerts'];
    for (const table of tables) {
      const checks = sql(`select pg_get_constraintdef(c.oid)
                            from pg_constraint c join pg_attribute a
                              on a.attrelid = c.conrelid and a.attnum = any (c.conkey)
                           where c.conrelid = 'public.${table}'::regclass and c.contype = 'c'
                             and a.attname = 'kind'`).map(([d]) => d);
      assert.equal(checks.length, 1, `${table}: ${checks.join(' | ')}`);
      const accepted = [...checks[0].matchAll(/'([^']*)'::text/g)].map((m) => m[1]).sort();
      const expected = kinds.kinds.filter((k) => k.table === table).map((k) => k.kind).sort();
      assert.ok(expected.length > 0, table);
      assert.deepEqual(accepted, expected, table);
    }
    // A kind meant for a table nobody checks would never reach a user.
    assert.deepEqual(kinds.kinds.filter((k) => !tables.includes(k.table)).map((k) => k.kind), []);
  });
});
