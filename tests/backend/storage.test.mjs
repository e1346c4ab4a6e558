import assert from 'node:assert/strict';
import { request } from 'node:http';
import { before, describe, test } from 'node:test';

import { client, makeUser, raw, signedIn, sql, url, publishableKey, userFolderBucket } from './helpers.mjs';

const bucket = 'lornav-test-files';
const w = {};

before(async () => {
  userFolderBucket(bucket, {
    fileSizeLimit: 1000,
    mimeTypes: ['text/plain', 'application/pdf', 'image/jpeg'],
    policy: 'test_files',
    deletable: true,
  });
  w.me = makeUser('files');
  w.you = makeUser('files-other');
  w.mine = (await signedIn(w.me)).client;
  w.yours = (await signedIn(w.you)).client;
});

const statusOf = (error) => String(error?.statusCode ?? error?.status);

describe('storage', () => {
  test('upload (form and raw body), download, no overwrite, remove', async () => {
    const files = w.mine.storage.from(bucket);
    const path = `${w.me.id}/note.txt`;
    const up = await files.upload(path, new Blob(['hello'], { type: 'text/plain' }));
    assert.equal(up.error, null);
    assert.equal(up.data.path, path);

    const down = await files.download(path);
    assert.equal(down.error, null);
    assert.equal(await down.data.text(), 'hello');

    const again = await files.upload(path, new Blob(['other'], { type: 'text/plain' }));
    assert.equal(statusOf(again.error), '409');
    assert.equal(await (await files.download(path)).data.text(), 'hello');

    const pdf = await files.upload(`${w.me.id}/doc.pdf`, Buffer.from('%PDF-1.4 tiny'), { contentType: 'application/pdf' });
    assert.equal(pdf.error, null);
    const pdfDown = await files.download(`${w.me.id}/doc.pdf`);
    assert.equal(pdfDown.data.type, 'application/pdf');

    const removed = await files.remove([path, `${w.me.id}/missing.txt`]);
    assert.equal(removed.error, null);
    assert.deepEqual(removed.data.map((r) => r.name), [path]);
    assert.ok((await files.download(path)).error);
    // The name is free again.
    assert.equal((await files.upload(path, new Blob(['again'], { type: 'text/plain' }))).error, null);
  });

  test('another user can neither read, write into, nor remove the owner\'s files', async () => {
    const path = `${w.me.id}/private.txt`;
    assert.equal((await w.mine.storage.from(bucket).upload(path, new Blob(['secret'], { type: 'text/plain' }))).error, null);
    const theirs = w.yours.storage.from(bucket);
    assert.ok((await theirs.download(path)).error);
    const intrude = await theirs.upload(`${w.me.id}/planted.txt`, new Blob(['x'], { type: 'text/plain' }));
    assert.equal(statusOf(intrude.error), '403');
    const removed = await theirs.remove([path]);
    assert.deepEqual(removed.data, []);
    assert.equal(await (await w.mine.storage.from(bucket).download(path)).data.text(), 'secret');
    const anon = await client().storage.from(bucket).upload(`${w.me.id}/anon.txt`, new Blob(['x'], { type: 'text/plain' }));
    assert.ok(anon.error);
  });

  test('limits, unknown buckets and bad names are refused', async () => {
    const files = w.mine.storage.from(bucket);
    const big = await files.upload(`${w.me.id}/big.txt`, new Blob(['x'.repeat(1001)], { type: 'text/plain' }));
    assert.equal(statusOf(big.error), '413');
    const html = await files.upload(`${w.me.id}/page.html`, new Blob(['<script>'], { type: 'text/html' }));
    assert.equal(statusOf(html.error), '413');
    const nobucket = await w.mine.storage.from('lornav-nothing').upload(`${w.me.id}/a.txt`, new Blob(['x'], { type: 'text/plain' }));
    assert.equal(statusOf(nobucket.error), '404');
    const token = (await w.mine.auth.getSession()).data.session.access_token;
    for (const name of ['../etc/passwd', `${w.me.id}/../x.txt`, `${w.me.id}//x.txt`, `${w.me.id}/%2e%2e/x.txt`, `${w.me.id}/a%5Cb.txt`]) {
      const r = await raw(`/storage/v1/object/${bucket}/${name}`, {
        method: 'POST',
        token,
        body: 'x',
        headers: { 'Content-Type': 'text/plain' },
      });
      // fetch itself folds plain dot segments, so some names arrive as another (refused) name.
      assert.ok([400, 403, 404].includes(r.status), `${name} -> ${r.status}`);
    }
    // node:http sends the path exactly as written, dot segments included.
    for (const name of [`${w.me.id}/../x.txt`, `${w.me.id}/./x.txt`, `${w.me.id}/%2E%2E/x.txt`]) {
      const status = await new Promise((resolve, reject) => {
        const target = new URL(url);
        const req = request(
          { host: target.hostname, port: target.port, method: 'POST', path: `/storage/v1/object/${bucket}/${name}`,
            headers: { apikey: publishableKey, Authorization: `Bearer ${token}`, 'Content-Type': 'text/plain' } },
          (res) => {
            res.resume();
            resolve(res.statusCode);
          },
        );
        req.on('error', reject);
        req.end('x');
      });
      assert.equal(status, 400, name);
    }
    const count = sql(`select count(*) from storage.objects where name like '%..%' or name like '%\\\\%'`)[0][0];
    assert.equal(count, '0');
  });
});
