import assert from 'node:assert/strict';
import { before, test } from 'node:test';

import { client, makeUser, raw, signedIn, sql } from './helpers.mjs';

let me;
let token;
before(async () => {
  // A test function of the usual form: answers with the caller, refuses with a code.
  sql(`create or replace function functions.lornav_test_echo(p_body jsonb) returns jsonb
       language plpgsql stable set search_path = pg_catalog as $$
       begin
         if auth.uid() is null then raise exception using errcode = '42501', message = 'not_signed_in'; end if;
         if p_body ->> 'fail' = 'true' then raise exception 'request_conflict'; end if;
         return jsonb_build_object('user', auth.uid(), 'echo', p_body -> 'value');
       end $$`);
  sql('grant execute on function functions.lornav_test_echo(jsonb) to authenticated');
  me = makeUser('fn');
  const s = await signedIn(me);
  token = s.session.access_token;
  me.client = s.client;
});

test('edge functions run as the caller and report failures as {error: code}', async () => {
  const ok = await me.client.functions.invoke('lornav-test-echo', { body: { value: [1, 'two'] } });
  assert.equal(ok.error, null);
  assert.deepEqual(ok.data, { user: me.id, echo: [1, 'two'] });

  const refused = await raw('/functions/v1/lornav-test-echo', { method: 'POST', token, body: { fail: 'true' } });
  assert.equal(refused.status, 400);
  assert.deepEqual(refused.json, { error: 'request_conflict' });

  const anon = await raw('/functions/v1/lornav-test-echo', { method: 'POST', body: {} });
  assert.equal(anon.status, 401);
  assert.deepEqual(anon.json, { error: 'forbidden' });

  const cases = [
    ['/functions/v1/lornav-nothing', { value: 1 }, 404, 'not_found'],
    ['/functions/v1/other-name', {}, 404, 'not_found'],
    ['/functions/v1/lornav-test-echo";drop', {}, 404, 'not_found'],
    ['/functions/v1/lornav-test-echo', '{broken', 400, 'invalid_input'],
    ['/functions/v1/lornav-test-echo', '[1]', 400, 'invalid_input'],
  ];
  for (const [path, body, status, code] of cases) {
    const r = await raw(path, { method: 'POST', token, body });
    assert.equal(r.status, status, path);
    assert.equal(r.json.error, code, path);
  }
  const viaClient = await client().functions.invoke('lornav-test-echo', { body: {} });
  assert.ok(viaClient.error);
});
