// How much of a request the gateway reads: heads, and bodies per route (REST and RPC, a
// bucket's own file size limit, an edge function's declared limit). Raw sockets, so that the
// test decides what is sent and when, and sees what the gateway does with the connection.
import assert from 'node:assert/strict';
import net from 'node:net';
import { before, describe, test } from 'node:test';

import { makeUser, publishableKey, signedIn, sql, url, userFolderBucket } from './helpers.mjs';

const MiB = 1024 * 1024;
const bucket = 'lornav-test-limits';
const bucketLimit = 2 * MiB;
// The multipart wrapping the client library puts around a file is allowed on top of the limit.
const formAllowance = 64 * 1024;
const w = {};

before(async () => {
  userFolderBucket(bucket, {
    fileSizeLimit: bucketLimit,
    mimeTypes: ['application/octet-stream', 'text/plain'],
    policy: 'test_limits',
  });
  // One function with the default limit, one that declares a larger one.
  for (const [name, setting] of [['lornav_test_small', ''], ['lornav_test_sized', `set lornavi.body_limit = '${2 * MiB}'`]]) {
    sql(`create or replace function functions.${name}(p_body jsonb) returns jsonb
         language sql stable ${setting} set search_path = pg_catalog
         as $$ select jsonb_build_object('length', length(p_body ->> 'data')) $$`);
    sql(`grant execute on function functions.${name}(jsonb) to authenticated`);
  }
  w.me = makeUser('limits');
  const s = await signedIn(w.me);
  w.client = s.client;
  w.token = s.session.access_token;
});

// One request on a connection of its own. `send` is 'expect' (the head with `Expect:
// 100-continue`, the body only after the gateway said to go on), 'eager' (head and body at once)
// or 'chunked' (the body in chunks of 64 KiB). Resolves once the gateway closes the connection
// (or after `timeout` ms) with the answers it gave, in order, and whether it closed.
function exchange(path, { method = 'POST', send = 'eager', length = 0, headers = {}, timeout = 10000 } = {}) {
  const target = new URL(url);
  const body = Buffer.alloc(length, 0x61);
  const lines = [
    `${method} ${path} HTTP/1.1`,
    `Host: ${target.host}`,
    `apikey: ${publishableKey}`,
    `Authorization: Bearer ${w.token}`,
    'Content-Type: application/octet-stream',
    ...(send === 'chunked' ? ['Transfer-Encoding: chunked'] : [`Content-Length: ${length}`]),
    ...(send === 'expect' ? ['Expect: 100-continue'] : []),
    ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`),
    '',
    '',
  ];
  return new Promise((resolve) => {
    const socket = net.connect(Number(target.port), target.hostname);
    let received = Buffer.alloc(0);
    let bodySent = false;
    const sendBody = () => {
      bodySent = true;
      if (send !== 'chunked') return socket.write(body);
      for (let i = 0; i < body.length; i += 65536) {
        const part = body.subarray(i, i + 65536);
        socket.write(`${part.length.toString(16)}\r\n`);
        socket.write(part);
        socket.write('\r\n');
      }
      socket.write('0\r\n\r\n');
    };
    const timer = setTimeout(() => finish(false), timeout);
    const finish = (closed) => {
      clearTimeout(timer);
      socket.destroy();
      resolve({ ...parseAnswers(received), closed, bodySent });
    };
    socket.on('error', () => {}); // a write after the gateway closed; the answers tell the rest
    socket.on('close', () => finish(true));
    socket.on('data', (d) => {
      received = Buffer.concat([received, d]);
      if (send === 'expect' && !bodySent && received.toString('latin1').startsWith('HTTP/1.1 100 ')) sendBody();
    });
    socket.write(lines.join('\r\n'));
    if (send !== 'expect') sendBody();
  });
}

// Answers as {status, headers, json}; an interim answer has no body.
function parseAnswers(bytes) {
  const answers = [];
  let rest = bytes;
  for (;;) {
    const end = rest.indexOf('\r\n\r\n');
    if (end < 0) break;
    const [statusLine, ...fields] = rest.subarray(0, end).toString('latin1').split('\r\n');
    const headers = Object.fromEntries(fields.map((f) => [f.slice(0, f.indexOf(':')).toLowerCase(), f.slice(f.indexOf(':') + 1).trim()]));
    const status = Number(statusLine.split(' ')[1]);
    const size = status < 200 ? 0 : Number(headers['content-length'] ?? 0);
    const text = rest.subarray(end + 4, end + 4 + size).toString('utf8');
    let json;
    try {
      json = JSON.parse(text);
    } catch {
      json = undefined;
    }
    answers.push({ status, headers, json });
    rest = rest.subarray(end + 4 + size);
  }
  return { answers, final: answers.find((a) => a.status >= 200) };
}

// What each route's clients read from its errors.
const shapes = {
  rest: (j) => j.code === 'PGRST413' && 'message' in j && j.details === null,
  auth: (j) => j.code === 413 && j.error_code === 'payload_too_large' && typeof j.msg === 'string',
  storage: (j) => j.statusCode === '413' && j.error === 'Payload too large' && typeof j.message === 'string',
  functions: (j) => Object.keys(j).length === 1 && j.error === 'payload_too_large',
};

const objectPath = (name) => `/storage/v1/object/${bucket}/${w.me.id}/${name}`;

describe('body limits', () => {
  // [what, method, path (a function, for the user's id), route, limit]
  const routes = [
    ['an RPC call', 'POST', () => '/rest/v1/rpc/lq_alert_read', 'rest', MiB],
    ['an auth form', 'POST', () => '/auth/v1/token?grant_type=password', 'auth', MiB],
    ['a function without a limit of its own', 'POST', () => '/functions/v1/lornav-test-small', 'functions', MiB],
    ['a function that declares 2 MiB', 'POST', () => '/functions/v1/lornav-test-sized', 'functions', 2 * MiB],
    ['an upload into a 2 MiB bucket', 'POST', () => objectPath('big.bin'), 'storage', bucketLimit + formAllowance],
    ['a storage removal', 'DELETE', () => `/storage/v1/object/${bucket}`, 'storage', MiB],
  ];

  test('a declared length over the limit is refused from the head: no body is asked for, the connection closes', async () => {
    const cases = [
      ...routes,
      ['an upload into a bucket that does not exist (50 MiB)', 'POST', () => '/storage/v1/object/lornav-none/x/a.bin', 'storage', 50 * MiB + formAllowance],
    ];
    for (const [what, method, path, route, limit] of cases) {
      const r = await exchange(path(), { method, send: 'expect', length: limit + 1 });
      assert.equal(r.bodySent, false, `${what}: the gateway asked for the body`);
      assert.equal(r.final?.status, 413, what);
      assert.ok(shapes[route](r.final.json), `${what}: ${JSON.stringify(r.final.json)}`);
      assert.equal(r.final.headers.connection, 'close', what);
      assert.equal(r.closed, true, what);
    }
  });

  test('a body sent without waiting, or in chunks, past the limit gets its answer before the connection closes', async () => {
    for (const [what, method, path, route, limit] of routes) {
      for (const send of ['eager', 'chunked']) {
        const r = await exchange(path(), { method, send, length: limit + 1 });
        assert.equal(r.final?.status, 413, `${what} (${send})`);
        assert.ok(shapes[route](r.final.json), `${what} (${send}): ${JSON.stringify(r.final.json)}`);
        assert.equal(r.closed, true, `${what} (${send})`);
      }
    }
  });

  test('a body at the limit is read and reaches its handler, also after 100-continue', async () => {
    const cases = [
      // The RPC arguments are no JSON: the handler's own refusal shows the body was read.
      ['an RPC call', () => '/rest/v1/rpc/lq_alert_read', MiB, 400],
      ['a function that declares 2 MiB', () => '/functions/v1/lornav-test-sized', 2 * MiB, 400],
      ['an upload into a 2 MiB bucket', () => objectPath(`at-limit-${Date.now()}.bin`), bucketLimit, 200],
    ];
    for (const [what, path, length, status] of cases) {
      for (const send of ['expect', 'eager']) {
        const r = await exchange(path().replace('.bin', `-${send}.bin`), { send, length, headers: { Connection: 'close' } });
        if (send === 'expect') assert.equal(r.answers[0]?.status, 100, `${what}: no 100 Continue`);
        assert.equal(r.final?.status, status, `${what} (${send}): ${JSON.stringify(r.final?.json)}`);
      }
    }
  });

  test('the client library uploads files over 1 MiB up to the bucket limit, and gets a JSON 413 past it', async () => {
    const files = w.client.storage.from(bucket);
    const content = Buffer.alloc(Math.floor(1.5 * MiB), 0x62);
    const path = `${w.me.id}/photo-${Date.now()}.bin`;
    const up = await files.upload(path, new Blob([content], { type: 'application/octet-stream' }));
    assert.equal(up.error, null);
    const down = await files.download(path);
    assert.equal(down.error, null);
    assert.equal(Buffer.from(await down.data.arrayBuffer()).equals(content), true);

    const over = await files.upload(`${w.me.id}/over.bin`, new Blob([Buffer.alloc(bucketLimit + formAllowance + 1)], { type: 'application/octet-stream' }));
    assert.equal(String(over.error?.statusCode), '413', JSON.stringify(over.error));
    // Between the file limit and the form allowance the bucket's own check refuses it.
    const justOver = await files.upload(`${w.me.id}/just-over.bin`, new Blob([Buffer.alloc(bucketLimit + 1)], { type: 'application/octet-stream' }));
    assert.equal(String(justOver.error?.statusCode), '413', JSON.stringify(justOver.error));
  });

  test('an edge function gets the body its declared limit allows', async () => {
    const data = 'x'.repeat(Math.floor(1.5 * MiB));
    const ok = await w.client.functions.invoke('lornav-test-sized', { body: { data } });
    assert.equal(ok.error, null);
    assert.deepEqual(ok.data, { length: data.length });
  });
});

describe('head limits', () => {
  test('an oversized head is answered 431, an oversized request target 414, each in its route\'s shape', async () => {
    const long = 'a'.repeat(40 * 1024);
    const cases = [
      ['/rest/v1/lq_organizations?select=id', { 'X-Filler': long }, 431, (j) => j.code === 'PGRST431'],
      ['/functions/v1/lornav-test-small', { 'X-Filler': long }, 431, (j) => j.error === 'header_fields_too_large'],
      [`/rest/v1/lq_organizations?select=id&name=eq.${long}`, {}, 414, (j) => j.code === 'PGRST414'],
      [`/storage/v1/object/${bucket}/${long}`, {}, 414, (j) => j.statusCode === '414'],
      [`/${long}`, {}, 414, (j) => typeof j.message === 'string'],
    ];
    for (const [path, headers, status, shape] of cases) {
      const r = await exchange(path, { method: 'GET', headers });
      assert.equal(r.final?.status, status, path.slice(0, 40));
      assert.ok(shape(r.final.json), JSON.stringify(r.final.json));
      assert.equal(r.closed, true);
    }
    // A head just under the limit is still served.
    const fits = await exchange('/rest/v1/lq_organizations?select=id', { method: 'GET', headers: { 'X-Filler': 'a'.repeat(30 * 1024), Connection: 'close' } });
    assert.equal(fits.final?.status, 200);
  });
});
