// Storing a cargo photo on a published listing, on the running local backend (bench/backend/run):
// the pages' own uploadCargoPhoto (the data URL decoded, the object stored without overwriting
// through the client library, then recorded with lq_add_photo) against a raw storage upload of
// the same bytes to the same bucket through the gateway. Floor: ≤ 1.3×.
//
// The photo is a prepared photo's largest size (about 250 KB of JPEG). Each recorded photo is
// removed again outside the timing, so the listing never reaches its four photos. The two sides
// take turns after an uncounted warm-up, so that a busy machine weighs on both alike; the
// figures are medians. The second step is also timed alone (a raw upload, then lq_add_photo
// through the client library), to show how much of the difference is the recording, and beside
// it a request that does nothing (a read of no rows through the client library): the least any
// second request costs, so the least ratio the two requests allow. Last, the page's upload is
// followed step by step through a second client whose fetch notes when each request is sent and
// when its answer's head arrives (a separate series: the headline figure keeps the plain client),
// beside the decoding of the data URL timed alone: what the page spends between and around the
// two round trips shows apart from the round trips themselves. Last, the least the two steps the
// upload must take can cost at all: the raw upload, the data URL decoded by the runtime's own
// native decoder, and a database function with next to nothing to do (lq_is_reviewer, one
// indexed lookup) called through the client library in place of the recording.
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

// The pages' own upload, publish request and client library, bundled from web/.
const pages = await importWebModules(
  root,
  `export { photoBytes, uploadCargoPhoto } from './web/exchange/published/upload';
      export { buildPublishRequest } from './web/exchange/published/publish';
      export { normalizeWorkspace } from './web/domain/workspace';
      export { sampleListing, sampleWorkspace } from './web/domain/workspace-fixtures';
      export { createClient } from '@supabase/supabase-js';`,
);

function psql(query) {
  const r = spawnSync(join(root, 'scripts/local-backend'), ['psql', '-v', 'ON_ERROR_STOP=1', '-tA', '-c', query], {
    encoding: 'utf8',
    env: process.env,
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout.trim();
}

// A baseline JPEG: start, JFIF, comments filling it to `size` bytes, frame header, end.
function jpeg(width, height, size) {
  const seg = (marker, body) =>
    Buffer.concat([Buffer.from([0xff, marker, (body.length + 2) >> 8, (body.length + 2) & 0xff]), body]);
  const head = [
    Buffer.from([0xff, 0xd8]),
    seg(0xe0, Buffer.from('JFIF\0\x01\x01\0\0\x01\0\x01\0\0', 'latin1')),
  ];
  const frame = seg(0xc0, Buffer.from([8, height >> 8, height & 0xff, width >> 8, width & 0xff, 1, 1, 0x11, 0]));
  const tail = Buffer.from([0x12, 0x34, 0xff, 0xd9]);
  const comments = [];
  let left = size - head.reduce((n, b) => n + b.length, 0) - frame.length - tail.length;
  while (left > 4) {
    const body = Math.min(left - 4, 65_000);
    comments.push(seg(0xfe, Buffer.alloc(body, 0x20)));
    left -= body + 4;
  }
  return Buffer.concat([...head, ...comments, frame, tail]);
}

const orgId = psql(`
  with o as (insert into public.lq_organizations (name, country, kind)
             values ('Cargo photos ${Date.now().toString(36)}', 'RS', 'carrier') returning id),
       m as (insert into public.lq_members (org_id, user_id, role) select id, '${userId}', 'owner' from o)
  select id from o;`);

// The benchmark never subscribes; this only stands in for the socket class Node 20 lacks.
function NoSocket() {
  throw new Error('no realtime in this benchmark');
}
const client = pages.createClient(url, key, {
  global: { headers: { Authorization: `Bearer ${token}` } },
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: NoSocket },
});

// The same client with a fetch that notes, for the timeline series, when each request leaves and
// when its answer's head is in.
const marks = [];
const markingClient = pages.createClient(url, key, {
  global: {
    headers: { Authorization: `Bearer ${token}` },
    fetch: async (input, init) => {
      marks.push(performance.now());
      const response = await fetch(input, init);
      marks.push(performance.now());
      return response;
    },
  },
  auth: { persistSession: false, autoRefreshToken: false },
  realtime: { transport: NoSocket },
});

// One listing published the way the publish section does it.
const document = pages.normalizeWorkspace(
  pages.sampleWorkspace({ market: { listings: [pages.sampleListing()], offers: [], agreements: [] }, trips: [] }),
);
const form = {
  vehicleType: '',
  publicOrigin: 'Beograd',
  publicDestination: 'Novi Sad',
  originPostalCode: '11000',
  destinationPostalCode: '21000',
  description: '',
  standing: null,
};
const request = pages.buildPublishRequest(document.market.listings[0], form, new Map(), orgId);
const published = await client.rpc('lq_publish_draft', { ...request.args, p_id: randomUUID() });
if (published.error) throw new Error(`lq_publish_draft: ${JSON.stringify(published.error)}`);
const listing = published.data;

const bytes = jpeg(1600, 1200, 250_000);
const dataUrl = `data:image/jpeg;base64,${bytes.toString('base64')}`;

async function rawUpload(path = `${listing}/${randomUUID()}.jpg`) {
  const res = await fetch(`${url}/storage/v1/object/lornav-cargo/${path}`, {
    method: 'POST',
    headers: { apikey: key, Authorization: `Bearer ${token}`, 'Content-Type': 'image/jpeg', 'x-upsert': 'false' },
    body: bytes,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`raw upload: ${res.status} ${text.slice(0, 200)}`);
}

async function pageUpload() {
  const photo = { id: randomUUID(), dataUrl, width: 1600, height: 1200 };
  const started = performance.now();
  await pages.uploadCargoPhoto(listing, photo, client);
  const took = performance.now() - started;
  await removeRecorded();
  return took;
}

async function removeRecorded() {
  const { data: rows, error } = await client.from('lq_cargo_photos').select('id').eq('listing_id', listing);
  if (error) throw new Error(`lq_cargo_photos: ${JSON.stringify(error)}`);
  for (const row of rows) {
    const removed = await client.rpc('lq_remove_photo', { p_listing: listing, p_photo: row.id });
    if (removed.error) throw new Error(`lq_remove_photo: ${JSON.stringify(removed.error)}`);
  }
}

// The second step alone: recording a photo stored by a raw upload, through the client library.
async function timedRecord() {
  const path = `${listing}/${randomUUID()}.jpg`;
  await rawUpload(path);
  const started = performance.now();
  const { error } = await client.rpc('lq_add_photo', { p_listing: listing, p_path: path, p_width: 1600, p_height: 1200 });
  const took = performance.now() - started;
  if (error) throw new Error(`lq_add_photo: ${JSON.stringify(error)}`);
  await removeRecorded();
  return took;
}

// A second request with nothing to do: the listing's photo rows, none of them.
async function timedEmptyRead() {
  const started = performance.now();
  const { error } = await client.from('lq_cargo_photos').select('id').eq('listing_id', listing).limit(0);
  const took = performance.now() - started;
  if (error) throw new Error(`lq_cargo_photos: ${JSON.stringify(error)}`);
  return took;
}

// A database function with next to nothing to do, through the client library: the least a
// recording call can cost, whatever the recording itself does.
async function timedIdleCall() {
  const started = performance.now();
  const { error } = await client.rpc('lq_is_reviewer');
  const took = performance.now() - started;
  if (error) throw new Error(`lq_is_reviewer: ${JSON.stringify(error)}`);
  return took;
}

// The data URL decoded by the runtime's native decoder: the least the decoding can cost.
function timedNativeDecode() {
  const started = performance.now();
  const decoded = Buffer.from(dataUrl.slice(dataUrl.indexOf(',') + 1), 'base64');
  const took = performance.now() - started;
  if (decoded.length !== bytes.length) throw new Error('natively decoded photo differs in length');
  return took;
}

// Decoding the photo's data URL alone (the first thing the page's upload does).
function timedDecode() {
  const started = performance.now();
  const decoded = pages.photoBytes({ dataUrl });
  const took = performance.now() - started;
  if (decoded.length !== bytes.length) throw new Error('decoded photo differs in length');
  return took;
}

// One uploadCargoPhoto through the marking client: the upload sent (after the decoding and the
// client's own preparation), its answer's head in, the record sent (after the upload's answer was
// read), its answer's head in, and the call done; each as milliseconds since the call began.
async function timeline() {
  const photo = { id: randomUUID(), dataUrl, width: 1600, height: 1200 };
  marks.length = 0;
  const started = performance.now();
  await pages.uploadCargoPhoto(listing, photo, markingClient);
  const done = performance.now();
  if (marks.length !== 4) throw new Error(`expected two requests, saw ${marks.length / 2}`);
  const steps = [...marks, done].map((at) => at - started);
  await removeRecorded();
  return steps;
}

async function timedRaw() {
  const started = performance.now();
  await rawUpload();
  return performance.now() - started;
}

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = sorted.length >> 1;
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

for (let i = 0; i < batch; i += 1) {
  await timedRaw();
  await pageUpload();
}
const raw = [];
const page = [];
const record = [];
const empty = [];
const decode = [];
const steps = [];
const idle = [];
const nativeDecode = [];
for (let round = 0; round < rounds; round += 1) {
  for (let i = 0; i < batch; i += 1) raw.push(await timedRaw());
  for (let i = 0; i < batch; i += 1) page.push(await pageUpload());
  for (let i = 0; i < batch; i += 1) record.push(await timedRecord());
  for (let i = 0; i < batch; i += 1) empty.push(await timedEmptyRead());
  for (let i = 0; i < batch; i += 1) decode.push(timedDecode());
  for (let i = 0; i < batch; i += 1) steps.push(await timeline());
  for (let i = 0; i < batch; i += 1) idle.push(await timedIdleCall());
  for (let i = 0; i < batch; i += 1) nativeDecode.push(timedNativeDecode());
}
const rawMs = median(raw);
const pageMs = median(page);
const ratio = pageMs / rawMs;
console.log(
  `uploadCargoPhoto of a ${bytes.length}-byte JPEG: ${pageMs.toFixed(2)} ms against a raw storage upload ` +
    `of the same bytes ${rawMs.toFixed(2)} ms: ratio ${ratio.toFixed(2)}× (floor ≤ 1.3×) ${ratio <= 1.3 ? 'ok' : 'OVER'}`,
);
console.log(`  of which recording a stored photo (lq_add_photo through the client) alone: ${median(record).toFixed(2)} ms`);
// Each step's median length (differences within one call, then the median over calls).
const step = (from, to) => median(steps.map((at) => at[to] - (from < 0 ? 0 : at[from]))).toFixed(2);
console.log(
  `  step by step (medians): decoded and sent ${step(-1, 0)} ms (decoding alone ${median(decode).toFixed(2)} ms), ` +
    `upload answered ${step(0, 1)} ms, ` +
    `answer read and record sent ${step(1, 2)} ms, record answered ${step(2, 3)} ms, done ${step(3, 4)} ms`,
);
const emptyMs = median(empty);
console.log(
  `  a request with nothing to do through the client: ${emptyMs.toFixed(2)} ms; ` +
    `with it as the second request the ratio would be ${((rawMs + emptyMs) / rawMs).toFixed(2)}× at the least`,
);
const idleMs = median(idle);
const nativeMs = median(nativeDecode);
console.log(
  `  the least the two steps allow: the raw upload, the data URL decoded natively ${nativeMs.toFixed(2)} ms ` +
    `and a database function with next to nothing to do through the client ${idleMs.toFixed(2)} ms: ` +
    `${((rawMs + nativeMs + idleMs) / rawMs).toFixed(2)}×`,
);
if (ratio > 1.3) process.exitCode = 1;
