// The deals area on the running local backend (bench/backend/run), each figure against its floor
// measured in the same run:
// - catching up 230 new messages of a 5,000-message thread: the pages' own page reads
//   (readMessagePage through the client library, newer pages until a short one, yielding a task
//   between pages as the message history does) against the same page reads made raw (per page
//   the two cursor queries at once, strictly later and the same time with a later id, plain
//   fetch, merged, the same yield between pages). Floor: ≤ 1.5×. Beside it, the three single raw
//   cursor reads of the same rows (one request each), the least any catch-up could cost.
// - a 5 MiB PDF added to a thread: what the documents form does (the file's rules and first
//   bytes checked, the record kept in local storage before the upload, the object stored
//   without overwriting and lq_add_freight_document called through the client library, the
//   kept record dropped) against a raw storage upload of the same bytes and one raw call of the
//   same function. Floor: ≤ 1.3×.
// The sides take turns after an uncounted warm-up, so that a busy machine weighs on both alike;
// the figures are medians. Each thread takes 40 documents, so the uploads go round a few threads.
import { randomUUID } from 'node:crypto';
import { spawnSync } from 'node:child_process';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

import { importWebModules } from './web-modules.mjs';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run bench/backend/run)`);
  return value;
};
const root = env('LORNAVI_BENCH_ROOT');
const url = env('LORNAVI_BENCH_URL');
const key = env('LORNAVI_BENCH_KEY');
const token = env('LORNAVI_BENCH_TOKEN');
const userId = env('LORNAVI_BENCH_USER');
const rounds = Number(process.env.BENCH_ROUNDS ?? 15);
const batch = 10;

// The documents form keeps its record in the page's local storage; here a store in memory.
const stored = new Map();
globalThis.window = globalThis;
globalThis.localStorage = {
  getItem: (k) => (stored.has(k) ? stored.get(k) : null),
  setItem: (k, v) => void stored.set(k, String(v)),
  removeItem: (k) => void stored.delete(k),
  key: (i) => [...stored.keys()][i] ?? null,
  get length() {
    return stored.size;
  },
  clear: () => stored.clear(),
};

// The pages' own reads, document rules, durable record and client library, bundled from web/.
const pages = await importWebModules(
  root,
  `export { MESSAGE_PAGE_SIZE, readMessagePage } from './web/deals/history';
      export { FREIGHT_BUCKET, MAX_UPLOAD_RECORD_LENGTH, checkDocumentFile, documentPath, isUploadRecordFor,
               storedDocumentName, uploadRecordKey } from './web/deals/documents';
      export { durableCall, requireStored } from './web/deals/durable';
      export { callFunction } from './web/deals/deal-data';
      export { createClient } from '@supabase/supabase-js';`,
);

function psql(query) {
  const r = spawnSync(join(root, 'scripts/local-backend'), ['psql', '-v', 'ON_ERROR_STOP=1', '-tA', '-F', '\t', '-c', query], {
    encoding: 'utf8',
    env: process.env,
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout.trim();
}

// A shipper's loads and, on each, an open thread of the user's organisation (the user its owner,
// so a writer of the bidding side): one for the messages, the rest for the documents.
const THREADS = 6;
const stamp = Date.now().toString(36);
const [orgId, ...threads] = psql(`
  with shipper as (
    insert into public.lq_organizations (name, country, kind) values ('Deals shipper ${stamp}', 'DE', 'customer')
    returning id, name, country, account_type),
  carrier as (
    insert into public.lq_organizations (name, country, kind) values ('Deals carrier ${stamp}', 'RS', 'carrier')
    returning id),
  member as (insert into public.lq_members (org_id, user_id, role) select id, '${userId}', 'owner' from carrier),
  loads as (
    insert into app.listings (org_id, advertiser, advertiser_country, advertiser_account_type, kind, title,
                              origin_city, destination_city, public_details)
    select s.id, s.name, s.country, s.account_type, 'cargo', 'Deals load ' || g, 'Beograd', 'Wien',
           app.public_details(jsonb_build_object(
             'mode', 'road', 'service', 'groupage', 'categories', jsonb_build_array('pallets'), 'vehicleType', 'van',
             'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 900, 'pallets', 3, 'volumeM3', null,
             'space', null, 'roadRequirements', null, 'askingPrice', null,
             'fromDate', to_char(current_date + 1, 'YYYY-MM-DD'), 'untilDate', to_char(current_date + 4, 'YYYY-MM-DD'),
             'description', 'Pallets', 'originCountry', 'RS', 'originPostalCode', '11000', 'destinationCountry', 'AT',
             'destinationPostalCode', '1010'), 'cargo')
      from shipper s, generate_series(1, ${THREADS}) g
    returning id, org_id),
  made as (
    insert into app.threads (listing_id, owner_org, bidder_org, kind)
    select l.id, l.org_id, c.id, 'offer' from loads l cross join carrier c
    returning id)
  select id from carrier union all (select id from made order by id);`).split('\n');
const [messageThread, ...documentThreads] = threads;

// The thread's 5,000 messages, one a second, some sharing their second with the next.
const MESSAGES = 5000;
const NEW = 230;
psql(`insert into public.lq_messages (thread_id, sender_id, body, created_at)
      select '${messageThread}', '${userId}', 'Message ' || g || ' about the load, with a few words more to read.',
             app.utc_text(now() - interval '1 second' * ((${MESSAGES} - g) / 2))
        from generate_series(1, ${MESSAGES}) g;
      analyze public.lq_messages;`);
// The newest row held before the 230 new ones arrived.
const [heldAt, heldId] = psql(`select created_at, id from public.lq_messages where thread_id = '${messageThread}'
                               order by created_at desc, id desc offset ${NEW} limit 1`).split('\t');
const held = { id: heldId, created_at: heldAt, body: '', sender_id: userId };

// The benchmark never subscribes; this only stands in for the socket class Node 20 lacks.
function NoSocket() {
  throw new Error('no realtime in this benchmark');
}
const client = pages.createClient(url, key, {
  global: { headers: { Authorization: `Bearer ${token}` } },
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: NoSocket },
});
const headers = { apikey: key, Authorization: `Bearer ${token}` };
const source = { client, relation: 'lq_messages', keyColumn: 'thread_id', id: messageThread };
const nextTask = () => new Promise((resolve) => setTimeout(resolve, 0));

// The message history's catch-up: newer pages from the held row until a short one.
async function pageCatchUp() {
  const started = performance.now();
  let cursor = held;
  let count = 0;
  for (;;) {
    const page = await pages.readMessagePage(source, cursor, 'newer');
    count += page.length;
    if (page.length < pages.MESSAGE_PAGE_SIZE) break;
    cursor = page[page.length - 1];
    await nextTask();
  }
  const took = performance.now() - started;
  if (count !== NEW) throw new Error(`caught up ${count} messages, not ${NEW}`);
  return took;
}

const rawRead = async (filter, ascending) => {
  const order = ascending ? 'asc' : 'desc';
  const res = await fetch(
    `${url}/rest/v1/lq_messages?select=id,sender_id,body,created_at&thread_id=eq.${messageThread}&${filter}` +
      `&order=created_at.${order},id.${order}&limit=100`,
    { headers },
  );
  if (!res.ok) throw new Error(`raw read: ${res.status} ${await res.text()}`);
  return res.json();
};

// Newer pages from the held row until a short one, with the one yield to the event loop between
// pages that a catch-up makes so that the page stays responsive; `readPage` reads one page.
async function rawPages(readPage) {
  const started = performance.now();
  let cursor = held;
  let count = 0;
  for (;;) {
    const rows = await readPage(cursor);
    count += rows.length;
    if (rows.length < 100) break;
    cursor = rows[rows.length - 1];
    await nextTask();
  }
  const took = performance.now() - started;
  if (count !== NEW) throw new Error(`raw reads caught up ${count} messages, not ${NEW}`);
  return took;
}

// The floor: each page as the history reads it, two cursor queries at once (strictly later, and
// the same time with a later id) merged by (created_at, id).
const rawCatchUp = () =>
  rawPages(async (cursor) => {
    const [later, tied] = await Promise.all([
      rawRead(`created_at=gt.${cursor.created_at}`, true),
      rawRead(`created_at=eq.${cursor.created_at}&id=gt.${cursor.id}`, true),
    ]);
    const key = (m) => `${m.created_at}|${m.id}`;
    return [...later, ...tied].sort((a, b) => (key(a) < key(b) ? -1 : key(a) > key(b) ? 1 : 0)).slice(0, 100);
  });

// The least a catch-up could cost: one request per page for the same rows.
const singleCatchUp = () =>
  rawPages((cursor) =>
    rawRead(`or=(created_at.gt.${cursor.created_at},and(created_at.eq.${cursor.created_at},id.gt.${cursor.id}))`, true),
  );

// A PDF of exactly 5 MiB, the bucket's limit.
const PDF_BYTES = 5_242_880;
const pdf = Buffer.concat([Buffer.from('%PDF-1.7\n'), Buffer.alloc(PDF_BYTES - 9, 0x20)]);
const pdfFile = new File([pdf], 'Bill of lading.pdf', { type: 'application/pdf' });

let uploads = 0;
function nextDocumentThread() {
  const thread = documentThreads[Math.floor(uploads / 40)];
  uploads += 1;
  if (!thread) throw new Error('out of document threads: fewer rounds or more threads');
  return thread;
}

// What the documents form does for a new document, up to its record being dropped.
async function pageDocument() {
  const thread = nextDocumentThread();
  const started = performance.now();
  const extension = await pages.checkDocumentFile(pdfFile);
  const id = randomUUID();
  const args = {
    p_id: id,
    p_thread: thread,
    p_org: orgId,
    p_kind: 'packing_list',
    p_filename: pages.storedDocumentName(pdfFile.name, extension),
    p_path: pages.documentPath(thread, id, extension),
    p_size: pdfFile.size,
    p_previous: null,
  };
  const recordKey = pages.uploadRecordKey(userId, orgId, thread);
  const request = pages.durableCall(recordKey, 'p_id', pages.MAX_UPLOAD_RECORD_LENGTH, pages.isUploadRecordFor(thread, orgId));
  const outcome = await request.run(args, async (sent, requestId) => {
    pages.requireStored(recordKey, requestId);
    const upload = await client.storage
      .from(pages.FREIGHT_BUCKET)
      .upload(sent.p_path, pdfFile, { contentType: pdfFile.type, upsert: false });
    if (upload.error) throw upload.error;
    await pages.callFunction(client, 'lq_add_freight_document', { ...sent });
  });
  const took = performance.now() - started;
  if (outcome.status !== 'done') throw new Error(`document not recorded: ${JSON.stringify(outcome)}`);
  return took;
}

// The floor: the same bytes stored by one raw request, and the same function called by another.
async function rawDocument() {
  const thread = nextDocumentThread();
  const id = randomUUID();
  const path = `${thread}/${id}.pdf`;
  const started = performance.now();
  const stored = await fetch(`${url}/storage/v1/object/${pages.FREIGHT_BUCKET}/${path}`, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/pdf', 'x-upsert': 'false' },
    body: pdf,
  });
  const storedText = await stored.text();
  if (!stored.ok) throw new Error(`raw upload: ${stored.status} ${storedText.slice(0, 200)}`);
  const recorded = await fetch(`${url}/rest/v1/rpc/lq_add_freight_document`, {
    method: 'POST',
    headers: { ...headers, 'Content-Type': 'application/json' },
    body: JSON.stringify({
      p_id: id,
      p_thread: thread,
      p_org: orgId,
      p_kind: 'packing_list',
      p_filename: 'Bill of lading.pdf',
      p_path: path,
      p_size: PDF_BYTES,
      p_previous: null,
    }),
  });
  const recordedText = await recorded.text();
  if (!recorded.ok) throw new Error(`raw record: ${recorded.status} ${recordedText.slice(0, 200)}`);
  return performance.now() - started;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

function report(what, pageMs, floorWhat, floorMs, goal) {
  const ratio = pageMs / floorMs;
  console.log(
    `${what}: ${pageMs.toFixed(2)} ms against ${floorWhat} ${floorMs.toFixed(2)} ms: ratio ${ratio.toFixed(2)}× ` +
      `(floor ≤ ${goal}×) ${ratio <= goal ? 'ok' : 'OVER'}`,
  );
  if (ratio > goal) process.exitCode = 1;
}

// Catching up.
for (let i = 0; i < batch; i += 1) {
  await rawCatchUp();
  await singleCatchUp();
  await pageCatchUp();
}
const rawReads = [];
const singleReads = [];
const pageReads = [];
for (let round = 0; round < rounds; round += 1) {
  for (let i = 0; i < batch; i += 1) rawReads.push(await rawCatchUp());
  for (let i = 0; i < batch; i += 1) singleReads.push(await singleCatchUp());
  for (let i = 0; i < batch; i += 1) pageReads.push(await pageCatchUp());
}
report(
  `catching up ${NEW} new messages of a ${MESSAGES.toLocaleString('en')}-message thread (readMessagePage, 3 pages)`,
  median(pageReads),
  'the same page reads made raw (two cursor queries at once per page)',
  median(rawReads),
  1.5,
);
console.log(
  `  beside it: the three single raw cursor reads ${median(singleReads).toFixed(2)} ms ` +
    `(the pages' reads ${(median(pageReads) / median(singleReads)).toFixed(2)}×, the raw page reads ` +
    `${(median(rawReads) / median(singleReads)).toFixed(2)}×)`,
);

// Documents: fewer, since each stores 5 MiB.
const documentRounds = Math.max(1, Math.min(rounds, Math.floor((documentThreads.length * 40 - 4) / 2) - 2));
await rawDocument();
await pageDocument();
const rawDocuments = [];
const pageDocuments = [];
// Each side goes first in every other round, so that whatever the order costs (the disk still
// flushing the upload before) weighs on both alike.
for (let round = 0; round < Math.min(documentRounds, 40); round += 1) {
  if (round % 2) {
    pageDocuments.push(await pageDocument());
    rawDocuments.push(await rawDocument());
  } else {
    rawDocuments.push(await rawDocument());
    pageDocuments.push(await pageDocument());
  }
}
report(
  `a ${PDF_BYTES.toLocaleString('en')}-byte PDF uploaded and recorded as the documents form does`,
  median(pageDocuments),
  'a raw storage upload and one raw lq_add_freight_document',
  median(rawDocuments),
  1.3,
);
