// Account area benchmark, in Debian's Chromium against a local backend of its own (a cluster and
// gateway under .local/bench-account-org, free ports): an owner of two companies, each with a
// team, open invitations, verification requests, a wallet and an AI seat, on the team tab.
//
// Choosing the other company in "Active company / profile": from the change of the selector to
// that company's team rows in the document. Baseline, in the same page and run: the same
// requests the page sent for that choice (recorded from the page, replayed with the page's own
// `fetch` straight to the gateway), the membership read alone plus the slowest of the other reads
// each alone, which is what the page's path must wait for at the least. Target: at most 2 times.
//
// Printed beside it, without a target, the floor: the same choice made by a bare React
// component of the benchmark's module (account-org.page.tsx) in the same page, through a client
// made as the pages make theirs and the account area's own `loadOrgAccess`, its first 12 members
// drawn as rows in one flushSync render (no loading state, no context bar, no tabs), timed with
// the same clock and end condition against the same baseline in the same rounds: the least any
// page can take for this choice with the client library and the reads it must make.
//
// In a round the choice, the floor and the baseline's reads are of the same company, each
// started from a quiet page (no request in flight for 100 ms); which goes first rotates. The
// figures are medians after an uncounted warm-up. The reads carry headers that need a CORS
// preflight: all sides send the same URLs with the same headers from the same page, so they
// share the browser's preflight cache, and the preflights each side paid in the counted rounds
// are printed (all should be 0 once the gateway's preflight answer may be cached).
//
//   node bench/frontend/account-org.mjs [rounds]
//
// ACCOUNT_ORG_TIMELINE=1 also prints, as medians from the change of the selector, when the
// membership read is sent and answered, when the first, sixth and seventh of the other reads
// are sent, when the last of them is answered and read, the tab rendered (its rows in the
// document) and drawn (the frame after that has run its style, layout and paint). It wraps the
// page's `fetch` to see this, which costs both sides a little. It also replays, after each
// round, the membership read and then the seven others all at once, and prints that time and
// its ratio against the baseline: the least the page's path can take in this browser before any
// work of its own, with the same phases of that replay (membership answered, first, sixth and
// seventh of the others sent, last answered) beside the page's.
//
// ACCOUNT_ORG_PROFILE=<folder> writes a CPU profile of the page (Chrome DevTools format, 0.1 ms
// samples) per counted choice, from the change of the selector to the tab rendered; the pages
// are then built unminified, so that the profile names their functions, which makes them a
// little slower.
//
// ACCOUNT_ORG_TRACE=<folder> writes a trace of the browser (Chrome DevTools format, with the
// renderer's style, layout and paint) per counted choice, from the change of the selector to
// 100 ms after the tab rendered (so that it holds the frame that draws it), with the mark
// `choice` where the selector changes. Tracing slows the page.
//
// LORNAVI_GATEWAY_BIN chooses the gateway (default: build/local, then build/debug).
import console from 'node:console';
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import process from 'node:process';

import { launchChromium, serveSite } from '../../tests/browser/site.mjs';
import {
  benchBackend,
  buildBenchSite,
  gatewayBinary,
  lit,
  makeUser,
  signIn,
  signedInContext,
} from './bench-backend.mjs';

const rounds = Number(process.argv[2] ?? 15);
const timeline = process.env.ACCOUNT_ORG_TIMELINE === '1';
const profileDir = process.env.ACCOUNT_ORG_PROFILE ?? '';
const traceDir = process.env.ACCOUNT_ORG_TRACE ?? '';
const WAIT_MS = 30_000;
const TEAM = 40;
const INVITES = 8;
const REQUESTS = 60;
const PASSWORD = 'bench password of the account area';

const gateway = gatewayBinary();
if (!gateway) {
  console.error('account-org: no gateway built (cmake --build --preset local --target lornavi-backend)');
  process.exit(1);
}
const { origin, run: backend, psql, fresh } = await benchBackend('bench-account-org', gateway);

/** A company owned by `owner` with its team, invitations, requests and the owner's AI seat. */
function seedCompany(owner, name, prefix) {
  return psql(`
    with o as (insert into public.lq_organizations (name, country, kind)
               values (${lit(name)}, 'RS', 'carrier') returning id),
         own as (insert into public.lq_members (org_id, user_id, role) select id, ${lit(owner)}, 'owner' from o),
         seat as (insert into public.lq_ai_seats (org_id, user_id, enabled) select id, ${lit(owner)}, true from o),
         people as (insert into auth.users (email, email_confirmed_at)
                    select ${lit(prefix)} || g || '@bench.test', now() from generate_series(1, ${TEAM}) g
                    returning id),
         team as (insert into public.lq_members (org_id, user_id, role)
                  select o.id, p.id, (array['dispatcher', 'driver', 'viewer', 'billing'])[1 + (row_number() over () % 4)::int]
                    from o, people p),
         invites as (insert into public.lq_invites (org_id, email, role, expires_at, created_by)
                     select o.id, ${lit(prefix)} || 'invited-' || g || '@bench.test', 'driver',
                            now() + interval '5 days', ${lit(owner)}
                       from o, generate_series(1, ${INVITES}) g),
         requests as (insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status, created_at)
                      select o.id, ${lit(owner)}, (array['identity', 'company', 'vehicle_registration', 'vehicle_photo'])[1 + g % 4],
                             'Subject ' || g, ${lit(owner)} || '/' || o.id || '/' || gen_random_uuid() || '.pdf',
                             (array['pending', 'approved', 'rejected'])[1 + g % 3], now() - interval '1 hour' * g
                        from o, generate_series(1, ${REQUESTS}) g)
    select id from o;`);
}

const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];

const out = mkdtempSync(join(tmpdir(), 'account-org-'));
let failed = false;
let server;
let browser;
try {
  const key = fresh();

  const email = `owner-${Date.now()}@bench.test`;
  const owner = makeUser(psql, email, PASSWORD);
  const companies = [
    { id: seedCompany(owner, 'Alpha Freight', 'alpha-'), prefix: 'alpha-' },
    { id: seedCompany(owner, 'Beta Freight', 'beta-'), prefix: 'beta-' },
  ];
  psql('analyze');
  const session = await signIn(origin, key, email, PASSWORD);

  // The pages as they are built, knowing this gateway, and the floor's module under /bench/ on
  // the same origin.
  await buildBenchSite(
    out,
    origin,
    key,
    'bench/frontend/account-org.page.tsx',
    profileDir ? { minify: false } : {},
  );

  let site;
  ({ server, site } = await serveSite(out));
  browser = await launchChromium();
  const context = await signedInContext(browser, session);
  if (timeline) {
    await context.addInitScript(() => {
      // Each backend request: when it was handed to the browser, answered and read.
      const log = (globalThis.__benchRequests = []);
      const platformFetch = globalThis.fetch.bind(globalThis);
      globalThis.fetch = async (input, init) => {
        const entry = { url: String(input?.url ?? input), sent: performance.now() };
        log.push(entry);
        const response = await platformFetch(input, init);
        entry.answered = performance.now();
        const text = response.text.bind(response);
        response.text = async () => {
          const body = await text();
          entry.read = performance.now();
          return body;
        };
        return response;
      };
    });
  }
  const page = await context.newPage();
  // CORS preflights, counted from the browser's own network events.
  const preflights = { counting: false, count: 0 };
  const network = await context.newCDPSession(page);
  network.on('Network.requestWillBeSent', (event) => {
    if (preflights.counting && (event.type === 'Preflight' || event.request.method === 'OPTIONS'))
      preflights.count += 1;
  });
  await network.send('Network.enable');
  page.on('pageerror', (error) => console.error(`  page error: ${error}`));
  await page.goto(`${site}/#/account`);
  await page.getByRole('combobox', { name: 'Active company / profile' }).waitFor();
  await page.getByRole('button', { name: 'Team', exact: true }).click();
  const first = await page.getByRole('combobox', { name: 'Active company / profile' }).inputValue();
  let current = companies.find((company) => company.id === first);
  await page.locator(`form[aria-label^="${current.prefix}"]`).first().waitFor();

  // The page's requests to the gateway: those of one choice are kept for the baseline, and
  // each turn starts with none in flight.
  let sent = null;
  let inFlight = 0;
  page.on('request', (request) => {
    if (!request.url().startsWith(`${origin}/`)) return;
    inFlight += 1;
    if (!sent || !request.url().startsWith(`${origin}/rest/v1/`) || request.method() === 'OPTIONS')
      return;
    const headers = Object.fromEntries(
      Object.entries(request.headers()).filter(
        ([name]) =>
          /^(apikey|authorization|accept|content-type|prefer|range|x-client-info)$/.test(name) ||
          name.endsWith('-profile'),
      ),
    );
    sent.push({ url: request.url(), method: request.method(), headers, body: request.postData() });
  });
  const settled = (request) => {
    if (request.url().startsWith(`${origin}/`)) inFlight -= 1;
  };
  page.on('requestfinished', settled);
  page.on('requestfailed', settled);
  const quiet = async () => {
    for (let still = 0; still < 5; still = inFlight === 0 ? still + 1 : 0) {
      await page.waitForTimeout(20);
    }
  };

  const profiling = { on: false, count: 0 };
  if (traceDir) mkdirSync(traceDir, { recursive: true });
  if (profileDir) {
    mkdirSync(profileDir, { recursive: true });
    await network.send('Profiler.enable');
    await network.send('Profiler.setSamplingInterval', { interval: 100 });
  }

  const steps = [];
  /**
   * Chooses `next` in the select `selector`; milliseconds until its team rows are in the
   * element `host` (the application's team tab, or the floor's own rows).
   */
  const chooseIn = (selector, host, next, traced) =>
    Promise.race([
      page.evaluate(
        ([selector, host, id, prefix, mark, drawn]) =>
          new Promise((done) => {
            const { document, HTMLSelectElement, MessageChannel, MutationObserver } = globalThis;
            const { requestAnimationFrame } = globalThis;
            const select = document.querySelector(selector);
            const root = document.querySelector(host);
            if (mark) performance.mark('choice');
            const started = performance.now();
            const shown = () => root.querySelector(`form[aria-label^="${prefix}"]`);
            const watch = new MutationObserver(() => {
              if (!shown()) return;
              watch.disconnect();
              const ms = performance.now() - started;
              const since = (entry) => ({
                url: entry.url,
                sent: entry.sent - started,
                answered: entry.answered - started,
                read: entry.read - started,
              });
              const requests = (globalThis.__benchRequests ?? []).map(since);
              if (!drawn) {
                done({ ms, requests });
                return;
              }
              // The frame that draws the rows has run its style, layout and paint by the time a
              // task queued from its animation frame callback runs.
              requestAnimationFrame(() => {
                const { port1, port2 } = new MessageChannel();
                port1.onmessage = () => done({ ms, requests, drawn: performance.now() - started });
                port2.postMessage(null);
              });
            });
            watch.observe(root, { childList: true, subtree: true });
            Object.getOwnPropertyDescriptor(HTMLSelectElement.prototype, 'value').set.call(
              select,
              id,
            );
            select.dispatchEvent(new Event('change', { bubbles: true }));
          }),
        [selector, host, next.id, next.prefix, traced, timeline],
      ),
      new Promise((_, reject) =>
        setTimeout(() => reject(new Error(`no team rows in ${WAIT_MS} ms`)), WAIT_MS),
      ),
    ]);

  /** Chooses the other company in the page; milliseconds until its team rows are in the tab. */
  const choose = async () => {
    await quiet();
    const next = companies.find((company) => company !== current);
    if (timeline) await page.evaluate(() => (globalThis.__benchRequests.length = 0));
    if (profiling.on && profileDir) await network.send('Profiler.start');
    if (profiling.on && traceDir) {
      await browser.startTracing(page, {
        categories: [
          // Not its disabled-by-default part, which costs every call between the page's
          // scripts and the browser (a fetch, a DOM update) far more than it takes untraced.
          'devtools.timeline',
          'blink.user_timing',
          'v8.execute',
          'loading',
          'netlog',
        ],
      });
    }
    const ms = await chooseIn('.context-bar select', '#root', next, profiling.on && traceDir !== '');
    if (profiling.on) {
      profiling.count += 1;
      if (profileDir) {
        const { profile } = await network.send('Profiler.stop');
        writeFileSync(
          join(profileDir, `choice-${profiling.count}.cpuprofile`),
          JSON.stringify(profile),
        );
      }
      if (traceDir) {
        // The frame that draws the tab comes after the rows are in the document.
        await page.waitForTimeout(100);
        writeFileSync(join(traceDir, `choice-${profiling.count}.json`), await browser.stopTracing());
      }
    }
    current = next;
    // The page's own follow-up (the workspace learns the chosen company) ends first.
    await quiet();
    steps.push(ms);
    return ms.ms;
  };

  await quiet();
  sent = [];
  await choose();
  // The membership read, then the seven reads it starts; after them the page only tells the
  // workspace which company it chose.
  const [membership, ...others] = sent.slice(0, 8);
  sent = null;
  if (!membership?.url.includes('/rest/v1/lq_members?select=role') || others.length !== 7) {
    throw new Error(
      `the choice did not start with the membership read and seven others: ` +
        sent.map((request) => `${request.method} ${request.url}`).join(', '),
    );
  }
  const replays = [membership, ...others].map((request) => ({
    ...request,
    // Either company's reads, as the benchmark alternates between them.
    urls: companies.map((company) => request.url.replaceAll(current.id, company.id)),
    bodies: companies.map((company) => request.body?.replaceAll(current.id, company.id) ?? null),
  }));

  // The replays' requests are sent by one function in the page, so both replays send alike.
  await page.evaluate(() => {
    globalThis.benchReplay = async (request, at) => {
      const response = await fetch(request.urls[at], {
        method: request.method,
        headers: request.headers,
        body: request.bodies[at],
      });
      await response.arrayBuffer();
      if (!response.ok) throw new Error(`${request.urls[at]} answered ${response.status}`);
    };
  });

  /** The membership read alone plus the slowest other read alone, for `company`. */
  const reads = async (company) => {
    const times = await page.evaluate(
      async ([list, at]) => {
        const out = [];
        for (const request of list) {
          const started = performance.now();
          await globalThis.benchReplay(request, at);
          out.push(performance.now() - started);
        }
        return out;
      },
      [replays, companies.indexOf(company)],
    );
    return times[0] + Math.max(...times.slice(1));
  };

  /**
   * The membership read, then the seven others at once, replayed the same way: the least the
   * page's own path can take in this browser, before any of its own work. The browser holds
   * the seventh until one of six connections is free, as the page's limit does.
   */
  const together = (company) =>
    page.evaluate(
      async ([list, at]) => {
        const log = globalThis.__benchRequests;
        if (log) log.length = 0;
        const started = performance.now();
        await globalThis.benchReplay(list[0], at);
        await Promise.all(list.slice(1).map((request) => globalThis.benchReplay(request, at)));
        const ms = performance.now() - started;
        // When each request was handed to the browser and answered, for the timeline.
        const requests = (log ?? []).map((entry) => ({
          sent: entry.sent - started,
          answered: entry.answered - started,
        }));
        return { together: ms, replayed: requests };
      },
      [replays, companies.indexOf(company)],
    );

  // The floor's bare choice, its select starting at the page's company.
  await page.addScriptTag({ url: '/bench/page.js', type: 'module' });
  await page.waitForFunction(() => globalThis.accountOrgBench);
  const floorHost = await page.evaluate(
    ([gateway, publishable, ids, initial]) =>
      globalThis.accountOrgBench.mountBare(gateway, publishable, ids, initial),
    [origin, key, companies.map((company) => company.id), current.id],
  );
  let floorCurrent = current;
  /** The floor's choice of `next` (not its current one); milliseconds until its rows are in. */
  const chooseFloor = async (next) => {
    if (next === floorCurrent) throw new Error('the floor would choose the company it shows');
    await quiet();
    const { ms } = await chooseIn(`#${floorHost} select`, `#${floorHost}`, next, false);
    floorCurrent = next;
    await quiet();
    return ms;
  };

  await reads(current);
  // There and back, so that it shows the page's company again.
  await chooseFloor(companies.find((company) => company !== current));
  await chooseFloor(current);
  steps.length = 0;
  preflights.counting = true;
  profiling.on = profileDir !== '' || traceDir !== '';
  const counted = async (side) => {
    const before = preflights.count;
    const ms = await side();
    return { ms, preflights: preflights.count - before };
  };
  const pairs = [];
  const preflightsOf = { measured: 0, baseline: 0, floor: 0 };
  for (let round = 0; round < rounds; round += 1) {
    // Both choices and the baseline's reads are of the same company in a round; which goes
    // first rotates.
    const target = companies.find((company) => company !== current);
    const sides = {
      measured: choose,
      // From a quiet page, as both choices start.
      baseline: async () => {
        await quiet();
        return reads(target);
      },
      floor: () => chooseFloor(target),
    };
    const names = Object.keys(sides);
    const times = {};
    for (let step = 0; step < names.length; step += 1) {
      const name = names[(round + step) % names.length];
      const { ms, preflights: paid } = await counted(sides[name]);
      times[name] = ms;
      preflightsOf[name] += paid;
    }
    pairs.push({
      ...times,
      ...(timeline ? await together(current) : { together: 0 }),
    });
  }
  const figures = {
    measured: median(pairs.map((pair) => pair.measured)),
    baseline: median(pairs.map((pair) => pair.baseline)),
    ratio: median(pairs.map((pair) => pair.measured / pair.baseline)),
    floor: median(pairs.map((pair) => pair.floor)),
    floorRatio: median(pairs.map((pair) => pair.floor / pair.baseline)),
  };
  const met = figures.ratio <= 2;
  if (!met) failed = true;
  console.log(`account area, choosing a company (Chromium, ${rounds} rounds, medians)`);
  console.log(
    `  team tab of ${TEAM + 1} members, ${INVITES} invitations, ${REQUESTS} requests: ` +
      `membership + slowest of the seven reads ${figures.baseline.toFixed(1)} ms, choice to tab ` +
      `rendered ${figures.measured.toFixed(1)} ms, ratio ${figures.ratio.toFixed(2)} ` +
      `(target <= 2; ${met ? 'met' : 'NOT met'})`,
  );
  console.log(
    `  floor, a bare component's choice through the same client and loadOrgAccess, its rows ` +
      `drawn in one render: ${figures.floor.toFixed(1)} ms, ratio ${figures.floorRatio.toFixed(2)} ` +
      `against the same baseline`,
  );
  console.log(
    `  CORS preflights in the counted rounds: choices ${preflightsOf.measured}, floor ` +
      `${preflightsOf.floor}, baseline reads ${preflightsOf.baseline}`,
  );
  if (timeline) {
    console.log(
      `  the membership read, then the seven at once, replayed: ` +
        `${median(pairs.map((pair) => pair.together)).toFixed(1)} ms, ratio ` +
        `${median(pairs.map((pair) => pair.together / pair.baseline)).toFixed(2)} against the ` +
        `baseline`,
    );
    // The same phases of the replay: what the page's path adds to each is its own work.
    const replayed = pairs.map(({ replayed: [membership, ...seven] }) => {
      const sent = seven.map((request) => request.sent).sort((a, b) => a - b);
      return {
        'membership answered': membership.answered,
        'first sent': sent[0],
        'sixth sent': sent[5],
        'seventh sent': sent[6],
        'last answered': Math.max(...seven.map((request) => request.answered)),
      };
    });
    console.log(
      '  replayed timeline (ms from the start, medians): ' +
        Object.keys(replayed[0])
          .map((phase) => `${phase} ${median(replayed.map((row) => row[phase])).toFixed(1)}`)
          .join(', '),
    );
    // The membership read, then the seven others in the order they were sent.
    const phases = steps.map(({ ms, requests, drawn }) => {
      const [membership, ...others] = requests.filter((request) =>
        replays.some((replay) => replay.urls.includes(request.url)),
      );
      const seven = others.slice(0, 7);
      const sent = seven.map((request) => request.sent).sort((a, b) => a - b);
      return {
        'membership sent': membership.sent,
        'membership answered': membership.answered,
        'membership read': membership.read,
        'first sent': sent[0],
        'sixth sent': sent[5],
        'seventh sent': sent[6],
        'last answered': Math.max(...seven.map((request) => request.answered)),
        'last read': Math.max(...seven.map((request) => request.read)),
        'tab rendered': ms,
        'tab drawn': drawn,
      };
    });
    console.log(
      '  timeline (ms from the choice, medians): ' +
        Object.keys(phases[0])
          .map((phase) => `${phase} ${median(phases.map((row) => row[phase])).toFixed(1)}`)
          .join(', '),
    );
  }
} catch (error) {
  console.error(`  account-org: ${error.message}`);
  failed = true;
} finally {
  await browser?.close();
  server?.close();
  rmSync(out, { recursive: true, force: true });
  try {
    backend('stop');
  } catch (error) {
    console.error(`  account-org: ${error.message}`);
  }
}
if (failed) process.exit(1);
