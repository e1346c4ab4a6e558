// A write whose answer is lost: the backend stored it, then the gateway was killed before the
// answer reached the page. The page keeps the write with its request id and, once the operator
// has started the backend again, sends it again; it is applied once and the page gets the answer
// of the first attempt. The answers are held back by a proxy between the page and the gateway,
// so that the loss happens at a known moment.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { lit, sql, url } from '../backend/helpers.mjs';
import { killHard, openPage, pids, restart, sleep } from './fixture.mjs';

// Passes every connection through to the gateway; `holdAnswers(text)` makes the next request
// that contains `text` get nothing back on its connection from then on.
function holdingProxy(port) {
  let armed = null;
  const server = net.createServer((downstream) => {
    const upstream = net.connect(port, '127.0.0.1');
    let held = false;
    downstream.on('data', (chunk) => {
      if (armed && chunk.includes(armed.text)) {
        held = true;
        armed.seen();
        armed = null;
      }
      upstream.write(chunk);
    });
    upstream.on('data', (chunk) => {
      if (!held) downstream.write(chunk);
    });
    upstream.on('close', () => downstream.destroy());
    downstream.on('close', () => upstream.destroy());
    upstream.on('error', () => {});
    downstream.on('error', () => {});
  });
  return {
    server,
    holdAnswers: (text) => new Promise((seen) => (armed = { text, seen })),
  };
}

async function until(check, what, ms = 20_000) {
  const deadline = Date.now() + ms;
  while (!check()) {
    assert.ok(Date.now() < deadline, `timed out waiting for ${what}`);
    await sleep(50);
  }
}

let proxy;
let page;
before(async () => {
  proxy = holdingProxy(Number(new URL(url).port));
  await new Promise((resolve) => proxy.server.listen(0, '127.0.0.1', resolve));
  page = await openPage({
    at: `http://127.0.0.1:${proxy.server.address().port}`,
    name: 'Lost Answers',
  });
});
after(async () => {
  await page?.close();
  proxy?.server.close();
});

test('a workspace change stored before the gateway died is applied once when the page sends it again', async () => {
  const org = lit(page.orgId);
  const revision = () =>
    Number(
      sql(`select coalesce((select revision from app.workspaces where org_id = ${org}), 0)`)[0][0],
    );
  const start = (await page.must('read')).revision;
  const seen = proxy.holdAnswers('/functions/v1/lornav-workspace');
  const sent = page.call('commit', { n: 0, revision: start });
  await seen;
  await until(() => revision() === start + 1, 'the change to be stored');
  try {
    await killHard(pids.gateway());
    assert.equal((await sent).failure?.code, 'cloud_unavailable');
  } finally {
    await restart();
  }
  const kept = JSON.parse(await page.must('pending'));

  assert.equal(await page.must('retry'), start + 1, "the page gets the stored change's revision");
  assert.equal(await page.must('pending'), null, 'nothing is left to send');
  assert.equal(revision(), start + 1, 'applied once');
  assert.deepEqual(await page.must('read'), { revision: start + 1, vehicles: [] });
  assert.equal(
    sql(
      `select count(*) from app.workspace_records where org_id = ${org} and kind = 'company'`,
    )[0][0],
    '1',
  );
  assert.deepEqual(sql(`select request_id from app.workspace_requests where org_id = ${org}`), [
    [kept.requestId],
  ]);
});

test('a publication stored before the gateway died is the same listing when the page sends it again', async () => {
  const listings = () =>
    sql(`select id from app.listings where org_id = ${lit(page.orgId)}`).map(([id]) => id);
  const seen = proxy.holdAnswers('/rest/v1/rpc/lq_publish_draft');
  const sent = page.call('publish', { n: 1 });
  await seen;
  await until(() => listings().length === 1, 'the listing to be stored');
  try {
    await killHard(pids.gateway());
    const lost = await sent;
    assert.ok(
      lost.failure && !lost.failure.permanent,
      `a transient failure: ${JSON.stringify(lost)}`,
    );
  } finally {
    await restart();
  }

  const again = await page.must('publish', { n: 1 });
  assert.deepEqual(listings(), [again.listingId], 'one listing, answered to the repeat');
});
