// What the tests of several instances share: the gateways and function services of the tier (as
// `scripts/local-backend ports` lists them), clients bound to one gateway, a client that chooses
// a gateway in turn as a load balancer would, and realtime sockets held on a given gateway.
import { spawn, spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { join } from 'node:path';

import {
  afterPendingEvents,
  client,
  fullLoadDetails,
  password,
  publishableKey,
  turn,
} from '../backend/helpers.mjs';
import { arrivals } from '../backend/waiting.mjs';

const root = process.env.LORNAVI_TEST_ROOT;
export const script = join(root, 'scripts/local-backend');

/** The running instances: {gateways: [{n, url, pid}], functions: [{n, address, pid}]}. */
export function instances() {
  const r = spawnSync(script, ['ports'], { encoding: 'utf8', env: process.env });
  if (r.status !== 0) throw new Error(`local-backend ports failed: ${r.stderr}`);
  const out = { gateways: [], functions: [] };
  for (const line of r.stdout.split('\n').filter(Boolean)) {
    const [kind, n, address, pid] = line.split(' ');
    const entry = { n: Number(n), pid: Number(pid) };
    if (kind === 'gateway') out.gateways.push({ ...entry, url: address });
    else out.functions.push({ ...entry, address });
  }
  return out;
}

/** Runs scripts/local-backend with `args` without blocking the event loop; answers its output. */
export function backend(args) {
  return new Promise((resolve) => {
    const child = spawn(script, args, { env: process.env, stdio: ['ignore', 'pipe', 'pipe'] });
    let out = '';
    child.stdout.on('data', (d) => (out += d));
    child.stderr.on('data', (d) => (out += d));
    child.on('exit', (code) => resolve({ code, out }));
  });
}

const refused = (error) => error?.cause?.code === 'ECONNREFUSED';

/**
 * A fetch that sends each request to the next gateway in turn, as the load balancer in front of
 * several gateways does. A gateway that refuses the connection (nothing was sent) is taken out of
 * the turn and the request goes to the next one. `served` counts the requests each origin took.
 */
export function balancer(origins) {
  let next = 0;
  const down = new Set();
  const served = new Map(origins.map((o) => [o, 0]));
  async function fetchInTurn(input, init) {
    const asked = new URL(typeof input === 'string' || input instanceof URL ? input : input.url);
    await turn();
    await turn();
    for (let tries = 0; tries < origins.length; tries += 1) {
      const origin = origins[next % origins.length];
      next += 1;
      if (down.has(origin)) continue;
      try {
        const res = await fetch(new URL(asked.pathname + asked.search, origin), init);
        served.set(origin, served.get(origin) + 1);
        return res;
      } catch (error) {
        if (!refused(error)) throw error;
        down.add(origin);
      }
    }
    throw new Error(`no gateway accepts connections (${origins.join(', ')})`);
  }
  return { fetch: fetchInTurn, served, down };
}

/** A client of the pages' library whose requests go through `fetchVia` (or to `origin`). */
export const clientAt = (origin, fetchVia) =>
  client({ global: { fetch: afterPendingEvents(fetchVia) } }, origin);

/** Signs the account in through `origin`; answers the client and its session. */
export async function signedInAt(origin, user, fetchVia) {
  const c = clientAt(origin, fetchVia);
  const { data, error } = await c.auth.signInWithPassword({ email: user.email, password });
  if (error) throw error;
  return { client: c, session: data.session };
}

/** A POST of JSON to `path` at one gateway with the caller's token: status and parsed body. */
export async function post(origin, path, token, body) {
  await turn();
  const res = await fetch(origin + path, {
    method: 'POST',
    headers: {
      apikey: publishableKey,
      Authorization: `Bearer ${token}`,
      'Content-Type': 'application/json',
    },
    body: JSON.stringify(body),
  });
  const text = await res.text();
  let json;
  try {
    json = JSON.parse(text);
  } catch {
    json = text;
  }
  return { status: res.status, body: json };
}

/** A realtime socket held on the gateway at `origin` that collects what arrives. */
export function socketAt(origin, query = `apikey=${publishableKey}&vsn=1.0.0`) {
  const ws = new WebSocket(`${origin.replace(/^http/, 'ws')}/realtime/v1/websocket?${query}`);
  const inbox = [];
  const arrived = arrivals();
  ws.addEventListener('message', (e) => {
    inbox.push(JSON.parse(e.data));
    arrived.notify();
  });
  const opened = new Promise((resolve, reject) => {
    ws.addEventListener('open', resolve);
    ws.addEventListener('error', () => reject(new Error(`websocket to ${origin} refused`)));
  });
  return {
    opened,
    send: (msg) => ws.send(typeof msg === 'string' ? msg : JSON.stringify(msg)),
    close: () => ws.close(),
    /** The first message the predicate accepts (taken from the inbox), or null after `timeout`. */
    next(pred, timeout = 5000) {
      return arrived.until(() => {
        const i = inbox.findIndex(pred);
        return i >= 0 ? inbox.splice(i, 1)[0] : null;
      }, timeout);
    },
  };
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

const day = (offset) => new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

/**
 * Publishes a road load of `org` from `from` (a city, its country and postal code) to Beograd
 * through `client`, loading in two days; answers its id.
 */
export async function publishLoad(client, org, { title, from, country, postalCode, phone }) {
  const address = (place, addressCountry, code) => ({
    place,
    country: addressCountry,
    postalCode: code,
    kind: 'address',
    contactName: '',
    phone: '',
    reference: '',
    notes: '',
  });
  const { data, error } = await client.rpc('lq_publish_draft', {
    p_id: randomUUID(),
    p_org: org,
    p_kind: 'cargo',
    p_title: title,
    p_origin: from,
    p_destination: 'Beograd',
    p_public: fullLoadDetails({
      fromDate: day(2),
      untilDate: day(4),
      originCountry: country,
      originPostalCode: postalCode,
      destinationCountry: 'RS',
      destinationPostalCode: '11000',
    }),
    p_private: {
      sourceDraftId: 'draft-1',
      origin: address('Dock 1', country, postalCode),
      destination: address('Yard 2', 'RS', '11000'),
      contactName: 'Paula',
      contactPhone: phone,
      contactEmail: 'paula@example.test',
      notes: '',
    },
  });
  if (error) throw new Error(`publishing failed: ${JSON.stringify(error)}`);
  return data;
}
