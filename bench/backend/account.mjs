// The account area's large reads under their access rules, on the running local backend
// (bench/backend/run): each read through the gateway as a signed-in user, against the same read
// through the gateway with the service key, which bypasses every access rule. Floor: the user's
// rate ≥ 0.6× the service role's.
//
// 1. The reviewer queue (50 oldest pending requests of all organisations) over 100,000 requests
//    in 1,000 organisations; the user is a reviewer.
// 2. One organisation's list (its 50 newest requests) over the same table, read by a member of
//    that organisation who is no reviewer (a second account, its token signed with the gateway's
//    secret as the gateway signs them).
// 3. lq_team of an organisation of 2,000 members; the user is its owner.
//
// The two sides take turns after an uncounted warm-up, each turn a batch of requests at a few
// connections at once, so that a busy machine weighs on both alike; the figures are medians.
import { spawnSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { performance } from 'node:perf_hooks';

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
const dataDir = env('LORNAVI_BENCH_DATA_DIR');
const serviceKey = readFileSync(join(dataDir, 'service-key'), 'utf8').trim();
const jwtSecret = readFileSync(join(dataDir, 'jwt-secret'), 'utf8').trim();
const rounds = Number(process.env.BENCH_ROUNDS ?? 15);
const batch = 40;
const parallel = 4;

function psql(query) {
  const r = spawnSync(join(root, 'scripts/local-backend'), ['psql', '-v', 'ON_ERROR_STOP=1', '-tA', '-c', query], {
    encoding: 'utf8',
    env: process.env,
  });
  if (r.status !== 0) throw new Error(`psql failed: ${r.stderr}`);
  return r.stdout.trim();
}

// 1,000 organisations with 100 requests each (one in ten pending, created over the last 100
// days); the user reviews, a second account is a member of the first organisation; a further
// organisation of 2,000 members is the user's own.
const user = `'${userId}'::uuid`;
// Names of this run's own, so that a state folder kept from an earlier run changes nothing.
const tag = Date.now().toString(36);
const memberId = psql(`insert into auth.users (email, email_confirmed_at)
                       values ('member-' || gen_random_uuid() || '@bench.test', now()) returning id`).split('\n')[0];
const firstOrg = psql(`
  insert into app.reviewers (user_id) values (${user}) on conflict do nothing;
  with orgs as (
    insert into public.lq_organizations (name, country, kind, created_at)
    select 'Queue ${tag} ' || g, 'RS', 'carrier', now() - interval '1 day' * g from generate_series(1, 1000) g
    returning id, created_at)
  insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status, created_at)
  select o.id, ${user}, (array['identity', 'company', 'vehicle_registration', 'vehicle_photo'])[1 + r % 4],
         'Subject ' || r, o.id || '/' || gen_random_uuid() || '.pdf',
         case when r % 10 = 0 then 'pending' when r % 10 < 7 then 'approved' else 'rejected' end,
         now() - interval '100 days' * random()
    from orgs o, generate_series(1, 100) r;
  insert into public.lq_members (org_id, user_id, role)
  select id, '${memberId}', 'viewer' from public.lq_organizations where name = 'Queue ${tag} 1';
  analyze public.lq_verification_requests;
  select id from public.lq_organizations where name = 'Queue ${tag} 1';`);
const teamOrg = psql(`
  with o as (insert into public.lq_organizations (name, country, kind) values ('Team of 2,000 ${tag}', 'RS', 'carrier') returning id),
       owner as (insert into public.lq_members (org_id, user_id, role) select id, ${user}, 'owner' from o),
       people as (
         insert into auth.users (email, email_confirmed_at)
         select 'team-' || g || '-' || gen_random_uuid() || '@bench.test', now() from generate_series(1, 1999) g
         returning id),
       members as (
         insert into public.lq_members (org_id, user_id, role, can_accept)
         select o.id, p.id, (array['dispatcher', 'driver', 'viewer', 'billing'])[1 + (row_number() over () % 4)::int], false
           from o, people p
         returning org_id, user_id)
  insert into public.lq_ai_seats (org_id, user_id, enabled)
  select org_id, user_id, true from members where random() < 0.3;
  select id from public.lq_organizations where name = 'Team of 2,000 ${tag}';`);

const b64url = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
const memberClaims = b64url({ sub: memberId, role: 'authenticated', aud: 'authenticated', exp: Math.floor(Date.now() / 1000) + 3600 });
const memberHead = b64url({ alg: 'HS256', typ: 'JWT' });
const memberToken = `${memberHead}.${memberClaims}.${createHmac('sha256', jwtSecret).update(`${memberHead}.${memberClaims}`).digest('base64url')}`;

const asUser = { apikey: key, Authorization: `Bearer ${token}` };
const asMember = { apikey: key, Authorization: `Bearer ${memberToken}` };
const asService = { apikey: serviceKey };
const columns = 'id,org_id,applicant,kind,subject,path,status,reason,valid_until';
const reads = [
  {
    name: 'reviewer queue, 100,000 requests in 1,000 organisations',
    request: { path: `/rest/v1/lq_verification_requests?select=${columns}&status=eq.pending&order=created_at.asc&limit=50` },
    as: asUser,
    rows: 50,
  },
  {
    name: "one organisation's list of the same table",
    request: { path: `/rest/v1/lq_verification_requests?select=${columns}&org_id=eq.${firstOrg}&order=created_at.desc&limit=50` },
    as: asMember,
    rows: 50,
  },
  {
    name: 'lq_team of 2,000 members',
    request: { path: '/rest/v1/rpc/lq_team', method: 'POST', body: JSON.stringify({ p_org: teamOrg }) },
    as: asUser,
    rows: 2000,
  },
];

async function call(request, headers) {
  const res = await fetch(url + request.path, {
    method: request.method ?? 'GET',
    headers: { ...headers, 'Content-Type': 'application/json' },
    body: request.body,
  });
  const text = await res.text();
  if (!res.ok) throw new Error(`${request.path}: ${res.status} ${text.slice(0, 200)}`);
  return JSON.parse(text);
}

// Requests per second of one batch at `parallel` connections.
async function rate(request, headers) {
  let next = 0;
  const start = performance.now();
  await Promise.all(
    Array.from({ length: parallel }, async () => {
      while (next < batch) {
        next += 1;
        await call(request, headers);
      }
    }),
  );
  return batch / ((performance.now() - start) / 1000);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

console.log(`account reads under access rules (${rounds} rounds of ${batch} requests at ${parallel} connections, medians)`);
let ok = true;
for (const read of reads) {
  // Both sides must see the same rows, or the comparison says nothing.
  const mine = await call(read.request, read.as);
  const theirs = await call(read.request, asService);
  if (mine.length !== read.rows || JSON.stringify(mine) !== JSON.stringify(theirs)) {
    throw new Error(`${read.name}: the user read ${mine.length} rows, the service role ${theirs.length}`);
  }
  await rate(read.request, read.as);
  await rate(read.request, asService);
  const user = [];
  const service = [];
  for (let i = 0; i < rounds; i += 1) {
    user.push(await rate(read.request, read.as));
    service.push(await rate(read.request, asService));
  }
  const ratio = median(user) / median(service);
  const verdict = ratio >= 0.6 ? 'ok' : 'UNDER';
  console.log(
    `${read.name}: ${median(user).toFixed(0)} req/s as the user against ${median(service).toFixed(0)} req/s as the service role, ratio ${ratio.toFixed(2)} (floor ≥ 0.6) ${verdict}`,
  );
  ok &&= ratio >= 0.6;
}
process.exitCode = ok ? 0 : 1;
