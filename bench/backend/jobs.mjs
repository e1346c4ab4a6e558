// The jobs area on the running local backend (bench/backend/run), each figure beside its floor,
// over 100,000 jobs in 1,000 carrier organisations (all for one shipper) made here, the user a
// dispatcher of the first carrier. (The list and the job row against the same SELECT over libpq
// are measured by bench/backend/run afterwards, on these jobs, with lornavi_bench_backend.)
//
// 1. The live refresh of an unchanged open job (the page reads the job row only) as the user,
//    against the same row read through the gateway with the service key (no access rule).
//    Goal: time ≤ 1.2× the raw read's.
// 2. 1,000 drivers sharing their location (one point each per 20 s window, the page's pace) while
//    2,000 dispatchers poll the location every 15 s: the median point call against the same calls
//    on an idle backend, sent one at a time at the loaded points' average spacing (20 ms). Several
//    rounds, each an idle run and then a loaded window, so that a busy moment of the machine
//    weighs on both; the readers poll from worker threads, so that the thread timing the points
//    is not itself the bottleneck. Goal: ≤ 1.5×.
// 3. The largest receiver acknowledgement (64 strokes, 2,000 points, a name of 120 and notes of
//    2,000 characters) saved by the driver, against an RPC of the same body into a plain insert.
//    Goal: ≤ 1.5×.
//
// Latencies are medians of single calls taking turns, so that a busy machine weighs on both sides
// alike.
import { spawnSync } from 'node:child_process';
import { createHmac, randomUUID } from 'node:crypto';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { join } from 'node:path';
import { monitorEventLoopDelay, performance } from 'node:perf_hooks';
import { Worker } from 'node:worker_threads';

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (run bench/backend/run)`);
  return value;
};
const root = env('LORNAVI_BENCH_ROOT');
const url = env('LORNAVI_BENCH_URL');
const key = env('LORNAVI_BENCH_KEY');
const userId = env('LORNAVI_BENCH_USER');
const dataDir = env('LORNAVI_BENCH_DATA_DIR');
const serviceKey = readFileSync(join(dataDir, 'service-key'), 'utf8').trim();
const jwtSecret = readFileSync(join(dataDir, 'jwt-secret'), 'utf8').trim();

function psql(query) {
  const r = spawnSync(join(root, 'scripts/local-backend'), ['psql', '-v', 'ON_ERROR_STOP=1', '-tA', '-c', query], {
    encoding: 'utf8',
    env: process.env,
    maxBuffer: 64 * 1024 * 1024,
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout.trim();
}

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
function tokenFor(sub) {
  const head = b64url({ alg: 'HS256', typ: 'JWT' });
  const body = b64url({ sub, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) + 7200 });
  return `${head}.${body}.${createHmac('sha256', jwtSecret).update(`${head}.${body}`).digest('base64url')}`;
}
const as = (sub) => ({ apikey: key, Authorization: `Bearer ${tokenFor(sub)}` });
const asService = { apikey: serviceKey };

async function call(path, headers, body) {
  const res = await fetch(url + path, {
    method: body === undefined ? 'GET' : 'POST',
    headers: { ...headers, 'Content-Type': 'application/json' },
    body: body === undefined ? undefined : JSON.stringify(body),
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${path}: ${res.status} ${text.slice(0, 300)}`);
  return text;
}
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
async function timed(once) {
  const start = performance.now();
  await once();
  return performance.now() - start;
}

// ---------------------------------------------------------------------------------------------
// Data: one shipper with 100 loads, 1,000 carriers each booked on all of them (100,000
// agreements), a job on each; a quarter of them in each status. Names of this run's own.
const tag = Date.now().toString(36);
const started = performance.now();
psql(`
  with shipper as (
    insert into public.lq_organizations (name, country, kind) values ('Jobs shipper ${tag}', 'DE', 'customer')
    returning id, name, country, account_type),
  carriers as (
    insert into public.lq_organizations (name, country, kind)
    select 'Jobs carrier ${tag} ' || lpad(g::text, 4, '0'), 'RS', 'carrier' from generate_series(1, 1000) g returning id),
  loads as (
    insert into app.listings (org_id, advertiser, advertiser_country, advertiser_account_type, kind, title, origin_city,
                              destination_city, status, public_details)
    select s.id, s.name, s.country, s.account_type, 'cargo', 'Jobs load ' || g, 'Beograd', 'Wien', 'closed',
           app.public_details(jsonb_build_object(
             'mode', 'road', 'service', 'groupage', 'categories', jsonb_build_array('pallets'), 'vehicleType', 'van',
             'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 900, 'pallets', 3, 'volumeM3', null,
             'space', null, 'roadRequirements', null, 'askingPrice', null,
             'fromDate', to_char(current_date + 1, 'YYYY-MM-DD'), 'untilDate', to_char(current_date + 4, 'YYYY-MM-DD'),
             'description', 'Pallets', 'originCountry', 'RS', 'originPostalCode', '11000', 'destinationCountry', 'AT',
             'destinationPostalCode', '1010'), 'cargo')
      from shipper s, generate_series(1, 100) g
    returning id, org_id)
  insert into app.threads (listing_id, owner_org, bidder_org, kind, status)
  select l.id, l.org_id, c.id, 'offer', 'closed' from loads l cross join carriers c;
  insert into public.lq_bids (thread_id, version, listing_version, amount_minor, currency, terms, valid_until)
  select t.id, 1, 1, 100000, 'EUR', '{}'::jsonb, app.utc_text(now() + interval '1 day')
    from app.threads t join public.lq_organizations o on o.id = t.bidder_org and o.name like 'Jobs carrier ${tag} %';
  insert into public.lq_agreements (thread_id, bid_id, snapshot)
  select b.thread_id, b.id, '{}'::jsonb from public.lq_bids b
    join app.threads t on t.id = b.thread_id join public.lq_organizations o on o.id = t.bidder_org and o.name like 'Jobs carrier ${tag} %';
  insert into public.lq_jobs (id, agreement_id, provider_org, customer_org, title, status, driver_id, vehicle, cargo,
                              start_at, end_at, time_zone, completed_at)
  select gen_random_uuid(), a.id, t.bidder_org, t.owner_org, 'Job ' || left(a.id::text, 8), x.status, '${userId}',
         '{"label": "Van", "plate": "BG-1"}', 'Pallets', app.utc_text(x.start_at),
         app.utc_text(x.start_at + interval '1 day'), 'Europe/Belgrade',
         case when x.status = 'delivered' then app.utc_text(x.start_at + interval '20 hours') end
    from public.lq_agreements a join app.threads t on t.id = a.thread_id
    join public.lq_organizations o on o.id = t.bidder_org and o.name like 'Jobs carrier ${tag} %'
    cross join lateral (select (array['assigned', 'in_progress', 'delivered', 'cancelled'])[1 + (hashtext(a.id::text) & 3)] as status,
                               now() + interval '1 hour' * (hashtext(a.thread_id::text) % 2000) as start_at) x;
  insert into public.lq_job_stops (job_id, ordinal, kind, address, completed_at)
  select j.id, s.o, case when s.o = 0 then 'pickup' else 'delivery' end, 'Street ' || s.o,
         case when s.o = 0 and j.status <> 'assigned' then app.utc_text(now()) end
    from public.lq_jobs j join public.lq_organizations o on o.id = j.provider_org and o.name like 'Jobs carrier ${tag} %'
    cross join (values (0), (1)) s(o);
  insert into public.lq_members (org_id, user_id, role)
  select id, '${userId}', 'dispatcher' from public.lq_organizations where name = 'Jobs carrier ${tag} 0001';
  analyze public.lq_jobs; analyze public.lq_job_stops;`);
const carrier = psql(`select id from public.lq_organizations where name = 'Jobs carrier ${tag} 0001'`);
console.log(`jobs: 100,000 jobs in 1,000 carriers made in ${((performance.now() - started) / 1000).toFixed(0)} s`);
// bench/backend/run with BENCH_ONLY=jobs-reads wants the jobs only, for its own reads of them.
if (process.env.LORNAVI_BENCH_JOBS_DATA_ONLY === '1') process.exit(0);

let ok = true;
const report = (name, mine, floor, unit, goal, better) => {
  const ratio = mine / floor;
  const pass = better === 'higher' ? ratio >= goal : ratio <= goal;
  console.log(`${name}: ${mine.toFixed(unit === 'req/s' ? 0 : 2)} ${unit} against ${floor.toFixed(unit === 'req/s' ? 0 : 2)} ${unit}, ratio ${ratio.toFixed(2)} (goal ${better === 'higher' ? '≥' : '≤'} ${goal}) ${pass ? 'ok' : 'OVER'}`);
  ok &&= pass;
};

const user = as(userId);
const jobId = JSON.parse(await call('/rest/v1/rpc/lq_job_list', user, { p_org: carrier, p_offset: 0, p_archive: false, p_query: '' }))[0].id;

// 1. Refreshing an unchanged open job: the job row as the user against the raw row read.
{
  const path = `/rest/v1/lq_jobs?select=*&id=eq.${jobId}&limit=1`;
  const mine = [];
  const raw = [];
  for (let i = 0; i < 20; i += 1) await call(path, user);
  for (let i = 0; i < 300; i += 1) {
    mine.push(await timed(() => call(path, user)));
    raw.push(await timed(() => call(path, asService)));
  }
  report('refresh of an unchanged open job (median of 300)', median(mine), median(raw), 'ms', 1.2, 'lower');
}

// 2. Location: 1,200 drivers of their own active job (1,000 under load, 200 for the idle
// figure), two polling dispatchers per loaded job.
{
  const people = psql(`
    with drivers as (
      insert into auth.users (email, email_confirmed_at)
      select 'jobs-driver-${tag}-' || g || '@bench.test', now() from generate_series(1, 1200) g returning id),
    numbered as (select id, row_number() over (order by id) as n from drivers),
    jobs as (
      select j.id, j.provider_org, row_number() over (order by j.provider_org, j.id) as n
        from (select distinct on (j.provider_org) j.id, j.provider_org from public.lq_jobs j
                join public.lq_organizations o on o.id = j.provider_org and o.name like 'Jobs carrier ${tag} %'
               where j.status = 'assigned' order by j.provider_org, j.id) j),
    second as (
      select j.id, j.provider_org, 1000 + row_number() over (order by j.provider_org, j.id) as n
        from (select distinct on (j.provider_org) j.id, j.provider_org from public.lq_jobs j
                join public.lq_organizations o on o.id = j.provider_org and o.name like 'Jobs carrier ${tag} %'
               where j.status = 'in_progress' order by j.provider_org, j.id limit 200) j),
    pairs as (select d.id as driver, x.id as job, x.provider_org as org, d.n from numbered d
                join (select * from jobs union all select * from second) x on x.n = d.n),
    members as (insert into public.lq_members (org_id, user_id, role) select org, driver, 'driver' from pairs on conflict do nothing),
    moved as (update public.lq_jobs j set driver_id = p.driver from pairs p where j.id = p.job returning j.id)
    select p.driver || ',' || p.job || ',' || p.org || ',' || p.n from pairs p order by p.n;`)
    .split('\n')
    .map((l) => l.split(','));
  const readers = psql(`
    with r as (insert into auth.users (email, email_confirmed_at)
               select 'jobs-reader-${tag}-' || g || '@bench.test', now() from generate_series(1, 2000) g returning id),
    n as (select id, row_number() over (order by id) as k from r),
    orgs as (select id, row_number() over (order by name) as k from public.lq_organizations where name like 'Jobs carrier ${tag} %'),
    m as (insert into public.lq_members (org_id, user_id, role)
          select o.id, n.id, 'dispatcher' from n join orgs o on o.k = 1 + (n.k - 1) % 1000 returning org_id, user_id)
    select user_id || ',' || org_id from m;`)
    .split('\n')
    .map((l) => l.split(','));
  // Every driver keeps one moment of the 20 s window (the page's pace) in every round, so that its
  // points stay more than 10 s apart from round to round; every reader keeps one phase of its 15 s
  // poll. Tokens are made before any window.
  const windowMs = 20_000;
  const drivers = people.map(([driver, job, org, n]) => ({
    headers: as(driver), job, org, n: Number(n), session: randomUUID(), moment: Math.random() * windowMs,
  }));
  const jobOfOrg = new Map(drivers.filter((d) => d.n <= 1000).map((d) => [d.org, d.job]));
  // Points go over keep-alive connections of their own, the same for the idle and the loaded calls.
  const agent = new http.Agent({ keepAlive: true, maxSockets: 64 });
  const target = new URL(url);
  const post = (headers, args) =>
    new Promise((resolve, reject) => {
      const body = JSON.stringify(args);
      const req = http.request(
        {
          host: target.hostname, port: target.port, path: '/rest/v1/rpc/lq_job_location', method: 'POST', agent,
          headers: { ...headers, 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(body) },
        },
        (res) => {
          const chunks = [];
          res.on('data', (c) => chunks.push(c));
          res.on('end', () => {
            const text = Buffer.concat(chunks).toString('utf8');
            if (res.statusCode === 200) resolve(text);
            else reject(new Error(`lq_job_location: ${res.statusCode} ${text.slice(0, 300)}`));
          });
          res.on('error', reject);
        },
      );
      req.on('error', reject);
      req.end(body);
    });
  for (const d of drivers) await post(d.headers, { p_job: d.job, p_action: 'start', p_session: d.session });
  const point = (d) =>
    post(d.headers, {
      p_job: d.job, p_action: 'point', p_session: d.session, p_lat: 44 + Math.random(), p_lon: 20 + Math.random(), p_accuracy: 10,
    });
  // The 2,000 readers poll from worker threads (a quarter each), so that the thread that times the
  // points sends nothing else.
  const readerSpecs = readers.map(([reader, org]) => ({ headers: as(reader), job: jobOfOrg.get(org), phase: Math.random() * 15_000 }));
  const workers = Array.from({ length: 4 }, (_, i) => new Worker(new URL('./jobs-location-readers.mjs', import.meta.url), {
    workerData: { origin: url, readers: readerSpecs.filter((_, k) => k % 4 === i) },
  }));
  const loadAverage = () => readFileSync('/proc/loadavg', 'utf8').split(' ')[0];
  const locationRounds = Number(process.env.BENCH_LOCATION_ROUNDS ?? 5);
  const delay = monitorEventLoopDelay({ resolution: 1 });
  console.log(`location points (${locationRounds} rounds; load average ${loadAverage()} at the start)`);
  const idle = [];
  const loaded = [];
  let pointFailures = 0;
  let readerFailures = 0;
  for (let round = 1; round <= locationRounds; round += 1) {
    // Idle: the 200 other drivers' points one at a time, spaced as the loaded points are on
    // average (1,000 in 20 s), with nothing else running. Calls sent back to back would find
    // every process of the path just awake and measure a pace no backend sees.
    const idleRound = [];
    for (const d of drivers.filter((x) => x.n > 1000)) {
      idleRound.push(await timed(() => point(d)));
      await new Promise((r) => setTimeout(r, windowMs / 1000));
    }
    // Loaded: each of 1,000 drivers sends one point at its moment of the window while each of
    // 2,000 readers polls at its phase every 15 s.
    const startsAt = performance.timeOrigin + performance.now() + 100;
    const reads = workers.map((w) => new Promise((resolve) => {
      w.once('message', resolve);
      w.postMessage({ windowMs, startsAt });
    }));
    delay.reset();
    delay.enable();
    const loadedRound = [];
    await Promise.all(drivers.filter((d) => d.n <= 1000).map(async (d) => {
      const wait = startsAt + d.moment - (performance.timeOrigin + performance.now());
      if (wait > 0) await new Promise((r) => setTimeout(r, wait));
      await timed(() => point(d)).then((t) => loadedRound.push(t), () => { pointFailures += 1; });
    }));
    const answers = await Promise.all(reads);
    delay.disable();
    const readTimes = answers.flatMap((a) => a.times);
    readerFailures += answers.reduce((sum, a) => sum + a.failures, 0);
    idle.push(...idleRound);
    loaded.push(...loadedRound);
    console.log(`  round ${round}: idle ${median(idleRound).toFixed(2)} ms, loaded ${median(loadedRound).toFixed(2)} ms ` +
      `(ratio ${(median(loadedRound) / median(idleRound)).toFixed(2)}), ${readTimes.length} reads of median ` +
      `${median(readTimes).toFixed(2)} ms, the timing thread's event loop late by ` +
      `${Math.max(0, delay.percentile(99) / 1e6 - 1).toFixed(1)} ms at the 99th percentile; load average ${loadAverage()}`);
  }
  await Promise.all(workers.map((w) => w.terminate()));
  agent.destroy();
  report(`location point, 1,000 drivers sharing and 2,000 readers polling (median of ${loaded.length} against ${idle.length} idle)`,
    median(loaded), median(idle), 'ms', 1.5, 'lower');
  if (pointFailures || readerFailures) {
    console.log(`  under load ${pointFailures} point calls and ${readerFailures} location reads failed`);
    ok = false;
  }
}

// 3. The largest receiver acknowledgement against a plain insert of the same body.
{
  psql(`create table if not exists public.lq_bench_evidence_plain (id uuid primary key, job_id uuid, stop_id uuid, job_version integer,
                                                                previous_id uuid, payload jsonb);
        grant insert on public.lq_bench_evidence_plain to authenticated;
        create or replace function public.lq_bench_evidence_plain(p_id uuid, p_job uuid, p_stop uuid, p_version integer,
                                                               p_previous uuid, p_payload jsonb) returns void
        language sql volatile as $$
          insert into public.lq_bench_evidence_plain values (p_id, p_job, p_stop, p_version, p_previous, p_payload) $$;
        grant execute on function public.lq_bench_evidence_plain(uuid, uuid, uuid, integer, uuid, jsonb) to authenticated;`);
  const targets = psql(`select j.id || ',' || s.id || ',' || j.version from public.lq_jobs j
                          join public.lq_job_stops s on s.job_id = j.id and s.ordinal = 1
                         where j.provider_org = '${carrier}' and j.status = 'in_progress' and j.driver_id = '${userId}' limit 8`)
    .split('\n')
    .map((l) => l.split(','));
  const strokes = Array.from({ length: 64 }, (_, s) =>
    Array.from({ length: s < 16 ? 32 : 31 }, (_, i) => [i === 0 ? 0.123456789012345 : Math.round(((s * 31 + i) % 997) * 10) / 10_000, 0.4567]));
  const payload = { receiverName: 'Ž'.repeat(120), condition: 'exception', notes: 'Š'.repeat(2000), consent: true, strokes };
  const chains = targets.map(([job, stop, version]) => ({ job, stop, version: Number(version), previous: null, left: 39 }));
  const mine = [];
  const plain = [];
  for (let i = 0; i < 150; i += 1) {
    const chain = chains[i % chains.length];
    const args = { p_id: randomUUID(), p_job: chain.job, p_stop: chain.stop, p_version: chain.version, p_previous: chain.previous, p_payload: payload };
    const t = await timed(() => call('/rest/v1/rpc/lq_save_delivery_evidence', user, args));
    chain.previous = args.p_id;
    const p = await timed(() => call('/rest/v1/rpc/lq_bench_evidence_plain', user, { ...args, p_id: randomUUID() }));
    if (i >= 10) {
      mine.push(t);
      plain.push(p);
    }
  }
  report('largest receiver acknowledgement (2,000 points; median of 140)', median(mine), median(plain), 'ms', 1.5, 'lower');
}

process.exitCode = ok ? 0 : 1;
