// The Web Push sender: delivers the messages that every alert insert queues in app.push_queue
// (one per browser subscription of the alert's user) to the browsers' push services, encrypted
// (aes128gcm) and signed with the deployment's VAPID key, by the field's standard library.
//
// Several services may run against one database: each claims due messages with
// `for update skip locked` inside a transaction that it holds while sending, so a message is
// never sent by two at once and a service that dies mid-way leaves its messages to the next one.
// A service is woken by NOTIFY on `lornavi_push` (sent in the inserting transaction), by a
// timer at the next retry or lease end, and by a slow poll that covers a lost connection.
//
// One service leads: it holds an advisory lock on its listening connection (so the lead passes
// on as soon as that connection ends) and the epoch `app.push_lead` gave it, and each message is
// queued leased to the leader of the moment. The NOTIFY names the messages (ids, subscription
// and its key revision, text) and their leader. The leader sends its own messages to
// subscriptions whose keys it already knows straight away, without a claim first: it takes them
// (`app.push_take`) while the requests travel, checks what it sent against what it took, and
// records the outcomes in that transaction. Other services leave a message alone while its lease
// is live and its leader still leads. A leader that dies between a request and its record leaves
// the message to be sent again, as any service dying mid-way does.
//
// For the rest (keys not yet seen, and every service that does not lead), it encrypts the
// messages the NOTIFY names to subscriptions it knows while its claim is on the way to the
// database and back; what the claim returns is checked against what was encrypted, and a message
// whose keys or text differ is encrypted again.
//
// Endpoints are capabilities (anyone who knows one can push to that browser): they are never
// logged. A push service is only ever reached at public addresses, checked for each connection
// against what the host name resolves to then, so that a subscription cannot aim the backend at
// its own network.
import { lookup as dnsLookup, type LookupAddress } from 'node:dns';
import { BlockList, isIP } from 'node:net';

import type pg from 'pg';
import { generateRequestDetails, getVapidHeaders } from 'web-push';

import { isConnectionFailure, type Database, type Query } from './db';
import { PushConnections, requestBytes } from './push-http';

export interface VapidKeys {
  /** Uncompressed P-256 point, base64url (the browsers' application server key). */
  publicKey: string;
  /** The private scalar, base64url. */
  privateKey: string;
}

export interface PushSettings {
  /** Null: push is off; the service publishes no key and sends nothing. */
  keys: VapidKeys | null;
  /** The operator's contact for the push services (`mailto:` or `https:`), the JWT's `sub`. */
  contact: string;
  /** Test setting: plain http to loopback push services (the contract tests' stand-in). */
  allowLoopback: boolean;
  /** The slow poll of the queue. */
  pollMs: number;
  log: (line: string) => void;
}

/** How long a push service keeps a message for an offline browser; older ones are dropped. */
export const PUSH_TTL_SECONDS = 24 * 60 * 60;
/** Alerts are worth waking a device for, not urgent enough to drain its battery. */
export const PUSH_URGENCY = 'normal';
const BATCH = 20;
const VAPID_LIFETIME_SECONDS = 12 * 60 * 60;
const VAPID_REUSE_MS = 60 * 60 * 1000;
const SEND_TIMEOUT_MS = 15_000;
/** How long an idle connection to a push service is kept for the next message. */
const IDLE_CONNECTION_MS = 30_000;
/** Connections to one push service at most; further messages wait for a free one. */
const CONNECTIONS_PER_SERVICE = 16;
/** Retries after a 429, a 5xx or a failed connection, in seconds; then the message is dropped. */
export const RETRY_DELAYS = [1, 5, 30, 120, 600, 1800, 3600, 3600];
const MAX_RETRY_AFTER = 3600;
/** Subscriptions whose keys are remembered for encrypting ahead of the claim. */
const KNOWN_SUBSCRIPTIONS = 10_000;
/** An encryption started ahead of a claim that never came (another service took the message). */
const EARLY_LIFETIME_MS = 10_000;
/** How often a service that does not lead tries to take the lead. */
const LEAD_ATTEMPT_MS = 1000;
/**
 * Alerts the leader sends from their NOTIFY at once at most, each holding a database connection
 * until its push services answered; more go through claims, so that a slow push service cannot
 * keep a message waiting for a connection past its lease.
 */
const AHEAD_AT_ONCE = 4;

// Addresses that are not the public Internet (RFC 6890 and the multicast ranges).
const nonPublic = new BlockList();
for (const [net, prefix] of [
  ['0.0.0.0', 8],
  ['10.0.0.0', 8],
  ['100.64.0.0', 10],
  ['127.0.0.0', 8],
  ['169.254.0.0', 16],
  ['172.16.0.0', 12],
  ['192.0.0.0', 24],
  ['192.0.2.0', 24],
  ['192.88.99.0', 24],
  ['192.168.0.0', 16],
  ['198.18.0.0', 15],
  ['198.51.100.0', 24],
  ['203.0.113.0', 24],
  ['224.0.0.0', 4],
  ['240.0.0.0', 4],
] as const) {
  nonPublic.addSubnet(net, prefix, 'ipv4');
}
for (const [net, prefix] of [
  ['::', 128],
  ['::1', 128],
  ['64:ff9b::', 96],
  ['64:ff9b:1::', 48],
  ['100::', 64],
  ['2001::', 23],
  ['2001:db8::', 32],
  ['2002::', 16],
  ['fc00::', 7],
  ['fe80::', 10],
  ['fec0::', 10],
  ['ff00::', 8],
] as const) {
  nonPublic.addSubnet(net, prefix, 'ipv6');
}
const loopback = new BlockList();
loopback.addSubnet('127.0.0.0', 8, 'ipv4');
loopback.addAddress('::1', 'ipv6');

/** Whether the sender may connect to `address` for a URL of `protocol`. */
export function addressAllowed(address: string, protocol: string, allowLoopback: boolean): boolean {
  const family = isIP(address);
  if (family === 0) return false;
  const type = family === 4 ? 'ipv4' : 'ipv6';
  if (protocol === 'http:') return allowLoopback && loopback.check(address, type);
  if (protocol !== 'https:') return false;
  if (family === 6) {
    // An IPv4-mapped IPv6 address is the IPv4 address it carries; other ::/96 forms are not
    // public either.
    const v4 = mappedIpv4(address);
    if (v4 !== null) return !nonPublic.check(v4, 'ipv4');
    if (/^(0{0,4}:){2,}/.test(address) || address.startsWith('::')) return false;
  }
  return !nonPublic.check(address, type);
}

/** The IPv4 address inside `::ffff:a.b.c.d` or `::ffff:xxxx:yyyy`, else null. */
function mappedIpv4(address: string): string | null {
  const m =
    /^(?:0{0,4}:){0,5}:?ffff:(?:(\d+\.\d+\.\d+\.\d+)|([0-9a-f]{1,4}):([0-9a-f]{1,4}))$/i.exec(
      address,
    );
  if (m === null) return null;
  if (m[1] !== undefined) return m[1];
  const high = parseInt(m[2] ?? '0', 16);
  const low = parseInt(m[3] ?? '0', 16);
  return [high >> 8, high & 255, low >> 8, low & 255].join('.');
}

class RefusedAddress extends Error {}

type LookupCallback = (
  error: NodeJS.ErrnoException | null,
  address: string | LookupAddress[],
  family?: number,
) => void;

/** A `lookup` for node's sockets that refuses host names resolving to any address not allowed. */
function guardedLookup(protocol: string, allowLoopback: boolean) {
  return (hostname: string, options: { all?: boolean }, callback: LookupCallback): void => {
    dnsLookup(hostname, { all: true }, (error, addresses) => {
      if (error) {
        callback(error, '');
        return;
      }
      const bad =
        addresses.length === 0 ||
        addresses.some((a) => !addressAllowed(a.address, protocol, allowLoopback));
      if (bad) {
        callback(new RefusedAddress('the push service resolves to a non-public address'), '');
        return;
      }
      const first = addresses[0] as LookupAddress;
      if (options.all === true) callback(null, addresses);
      else callback(null, first.address, first.family);
    });
  };
}

/**
 * Why a message may not be POSTed to `url` at all, or null: an address given literally is
 * checked here, before any connection; a host name is checked for each connection made to it.
 */
function refusedTarget(url: URL, allowLoopback: boolean): RefusedAddress | null {
  const host = url.hostname.replace(/^\[(.*)\]$/, '$1');
  if (isIP(host) !== 0 && !addressAllowed(host, url.protocol, allowLoopback))
    return new RefusedAddress('the push service is at a non-public address');
  if (url.protocol !== 'https:' && !(url.protocol === 'http:' && allowLoopback))
    return new RefusedAddress('the push service is not https');
  return null;
}

/**
 * Keep-alive pools for the push services: an alert's messages to one service share warm
 * connections instead of each opening (and for https, negotiating) its own. The address check
 * runs as each connection is made, so a pooled connection is one that was checked.
 */
export function pushConnections(allowLoopback: boolean): PushConnections {
  return new PushConnections({
    lookup: (protocol) => guardedLookup(protocol, allowLoopback) as never,
    perService: CONNECTIONS_PER_SERVICE,
    // Idle connections close on their own, so a push service's changed address is looked up
    // again before long.
    idleMs: IDLE_CONNECTION_MS,
    timeoutMs: SEND_TIMEOUT_MS,
  });
}

/** Seconds from a `Retry-After` field (seconds or an HTTP date), or undefined. */
export function retryAfterSeconds(value: string | undefined, now = Date.now()): number | undefined {
  if (value === undefined) return undefined;
  const text = value.trim();
  if (/^\d+$/.test(text)) return Math.min(Number(text), MAX_RETRY_AFTER);
  const at = Date.parse(text);
  if (Number.isNaN(at)) return undefined;
  return Math.min(Math.max(0, (at - now) / 1000), MAX_RETRY_AFTER);
}

export type Outcome =
  | { kind: 'done' }
  | { kind: 'drop'; reason: string }
  | { kind: 'gone'; reason: string }
  | { kind: 'retry'; delay: number; reason: string };

/** What becomes of a message after the push service answered `status`. */
export function outcomeOf(
  status: number,
  retryAfter: string | undefined,
  attempts: number,
  ageSeconds: number,
): Outcome {
  if (status >= 200 && status < 300) return { kind: 'done' };
  if (status === 404 || status === 410) return { kind: 'gone', reason: `status ${status}` };
  if (status === 429 || status >= 500)
    return retry(`status ${status}`, attempts, ageSeconds, retryAfterSeconds(retryAfter));
  return { kind: 'drop', reason: `status ${status}` };
}

function retry(reason: string, attempts: number, ageSeconds: number, after?: number): Outcome {
  const delay = attempts < RETRY_DELAYS.length ? (after ?? RETRY_DELAYS[attempts]) : undefined;
  if (delay === undefined || ageSeconds + delay >= PUSH_TTL_SECONDS) {
    return { kind: 'drop', reason: `${reason}, no retries left` };
  }
  return { kind: 'retry', delay, reason };
}

interface QueuedMessage {
  id: string;
  subscription_id: string;
  key_revision: string;
  endpoint: string;
  p256dh: string;
  auth: string;
  body: string;
  silent: boolean;
  attempts: number;
  age_seconds: number;
}

export class PushSender {
  private listener: pg.Client | null = null;
  private stopped = false;
  private draining: Promise<void> | null = null;
  private again = false;
  private pollTimer: NodeJS.Timeout | null = null;
  private dueTimer: NodeJS.Timeout | null = null;
  private reconnectTimer: NodeJS.Timeout | null = null;
  private leadTimer: NodeJS.Timeout | null = null;
  /** This service's epoch while it leads (its listening connection holds the lock), else null. */
  private leading: string | null = null;
  private leadTrying = false;
  /** Messages sent straight from their NOTIFY and not yet recorded: no claim may take them. */
  private readonly inFlight = new Set<string>();
  private readonly sendingAhead = new Set<Promise<void>>();

  private readonly tokens = new Map<string, { header: string; madeAt: number }>();
  /**
   * Push service origin → why it may not be posted to, or null. The verdict depends on nothing
   * but the origin's scheme and literal host (a host name is checked at each connection), while
   * an address literal's check (a socket address built and looked up in the block lists) costs
   * some microseconds, paid by every message before its write.
   */
  private readonly verdicts = new Map<string, RefusedAddress | null>();
  private readonly connections: PushConnections;
  /** Subscription id → its endpoint and keys, as the last claim of one of its messages had them. */
  private readonly known = new Map<string, KnownSubscription>();
  /** Message id → what a NOTIFY announced, and its encryption once made, waiting for the claim. */
  private readonly early = new Map<string, EarlyMessage>();
  private earlyPending = false;
  /**
   * Subscription id → a message encrypted ahead with the text its last message had, used (once)
   * when the next message has that text again and the keys are the same, so that the usual
   * alert of a device costs no encryption between its NOTIFY and its request. Its whole request
   * (head, VAPID token and body) is written ahead too, for a message sent as soon as it is
   * queued; one sent later (a shorter TTL) or after the token was renewed gets a new head.
   */
  private readonly spares = new Map<string, Spare>();
  private readonly toSpare = new Map<string, PlainMessage>();
  private sparesPending = false;

  constructor(
    private readonly db: Database,
    private readonly settings: PushSettings,
  ) {
    this.connections = pushConnections(settings.allowLoopback);
  }

  /**
   * The VAPID `Authorization` for a push service's origin. Signing costs about a millisecond, so
   * a token is reused for an hour; it is made valid for 12 hours, so whenever it is sent it
   * expires within 12 hours.
   */
  private vapid(audience: string, keys: VapidKeys): string {
    const now = Date.now();
    const cached = this.tokens.get(audience);
    if (cached !== undefined && now - cached.madeAt < VAPID_REUSE_MS) return cached.header;
    const headers = getVapidHeaders(
      audience,
      this.settings.contact,
      keys.publicKey,
      keys.privateKey,
      'aes128gcm',
      Math.floor(now / 1000) + VAPID_LIFETIME_SECONDS,
    );
    if (this.tokens.size >= 1000) this.tokens.clear();
    this.tokens.set(audience, { header: headers.Authorization, madeAt: now });
    return headers.Authorization;
  }

  /** Why a message may not be posted to `url` at all, or null (see refusedTarget). */
  private refusal(url: URL): RefusedAddress | null {
    let verdict = this.verdicts.get(url.origin);
    if (verdict === undefined) {
      verdict = refusedTarget(url, this.settings.allowLoopback);
      if (this.verdicts.size >= 1000) this.verdicts.clear();
      this.verdicts.set(url.origin, verdict);
    }
    return verdict;
  }

  /** Publishes the key (or its absence) and, with a key, starts listening and sending. */
  start(): void {
    void this.connect();
    if (this.settings.keys !== null) {
      this.pollTimer = setInterval(() => this.wake(), this.settings.pollMs);
      this.pollTimer.unref();
      this.leadTimer = setInterval(() => void this.tryLead(), LEAD_ATTEMPT_MS);
      this.leadTimer.unref();
    }
  }

  async stop(): Promise<void> {
    this.stopped = true;
    for (const t of [this.pollTimer, this.dueTimer, this.reconnectTimer, this.leadTimer])
      if (t !== null) clearTimeout(t);
    const listener = this.listener;
    this.listener = null;
    this.leading = null;
    await listener?.end().catch(() => {});
    await this.draining;
    await Promise.all(this.sendingAhead);
    this.early.clear();
    this.spares.clear();
    this.toSpare.clear();
    this.connections.destroy();
  }

  private async connect(): Promise<void> {
    if (this.stopped) return;
    try {
      await this.db.asService((query) =>
        query('select app.push_publish($1, $2)', [
          this.settings.keys?.publicKey ?? '',
          this.settings.allowLoopback,
        ]),
      );
      if (this.settings.keys === null) return;
      const client = this.db.newClient();
      client.on('error', () => this.lost(client));
      client.on('end', () => this.lost(client));
      client.on('notification', (message) => this.noticed(message.payload));
      await client.connect();
      await client.query('listen lornavi_push');
      if (this.stopped) {
        await client.end().catch(() => {});
        return;
      }
      this.listener = client;
      await this.tryLead();
      // Whatever was queued while nobody listened.
      this.wake();
    } catch (error) {
      this.settings.log(`push: the database cannot be reached (${describe(error)}); trying again`);
      this.reconnectTimer = setTimeout(() => void this.connect(), 2000);
      this.reconnectTimer.unref();
    }
  }

  private lost(client: pg.Client): void {
    if (this.listener !== client || this.stopped) return;
    this.listener = null;
    // The lock went with the connection.
    this.leading = null;
    void client.end().catch(() => {});
    this.reconnectTimer = setTimeout(() => void this.connect(), 1000);
    this.reconnectTimer.unref();
  }

  /**
   * A NOTIFY: the leader sends what it can straight away; the rest is claimed (and what can be,
   * encrypted while the claim travels). Anything unreadable is left to the claim.
   */
  private noticed(payload: string | undefined): void {
    const notice = parseNotice(payload);
    let rest = notice?.messages ?? [];
    // A pass under way may have claimed these messages already, before their NOTIFY came.
    if (notice !== null && this.leading !== null && notice.leader === this.leading) {
      if (this.draining === null && this.sendingAhead.size < AHEAD_AT_ONCE)
        rest = this.sendAhead(notice.messages, this.leading);
      if (rest.length === 0) return;
    }
    // Messages leased to another leader are its to send (or, should it be gone, a claim's).
    const leader = notice?.leader ?? null;
    if (leader === null || leader === this.leading) this.anticipate(rest);
    this.wake();
  }

  /** Whether what the service remembers of a subscription is what the message was queued for. */
  private knownAs(message: NoticedMessage): KnownSubscription | undefined {
    const keys = this.known.get(message.subscription);
    return keys?.revision === message.revision ? keys : undefined;
  }

  /**
   * Sends the messages to subscriptions whose keys are known at once, taking them in a
   * transaction of their own meanwhile; returns the others.
   */
  private sendAhead(messages: NoticedMessage[], epoch: string): NoticedMessage[] {
    const ahead: QueuedMessage[] = [];
    const rest: NoticedMessage[] = [];
    for (const m of messages) {
      const keys = this.knownAs(m);
      if (keys === undefined || this.inFlight.has(m.id)) {
        rest.push(m);
        continue;
      }
      ahead.push({
        id: m.id,
        subscription_id: m.subscription,
        key_revision: m.revision,
        endpoint: keys.endpoint,
        p256dh: keys.p256dh,
        auth: keys.auth,
        body: m.body,
        silent: m.silent,
        attempts: 0,
        age_seconds: 0,
      });
    }
    if (ahead.length > 0) {
      for (const m of ahead) this.inFlight.add(m.id);
      const sending = this.sendTaken(ahead, epoch).finally(() => {
        for (const m of ahead) this.inFlight.delete(m.id);
        this.sendingAhead.delete(sending);
      });
      this.sendingAhead.add(sending);
    }
    return rest;
  }

  private async sendTaken(sent: QueuedMessage[], epoch: string): Promise<void> {
    const outcomes = this.sendAll(sent);
    // post() settles every message with an outcome; it never rejects.
    void Promise.all(outcomes).then(() => this.makeSparesSoon());
    let retried = false;
    try {
      await this.db.asServiceOpening(
        `select * from app.push_take('{${sent.map((m) => m.id).join(',')}}'::bigint[], ${epoch})`,
        async (taken, query) => {
          const results = await Promise.all(outcomes);
          const settled: { row: QueuedMessage; outcome: Outcome }[] = [];
          const again: QueuedMessage[] = [];
          for (const row of taken.rows as QueuedMessage[]) {
            const i = sent.findIndex((m) => m.id === row.id);
            const was = sent[i];
            // Sent with keys or a text that are no longer the message's: it goes again, now.
            if (was === undefined || !samePlain(was, row)) again.push(row);
            else settled.push({ row, outcome: results[i] as Outcome });
          }
          const resent = await Promise.all(this.sendAll(again));
          this.makeSparesSoon();
          for (const [i, row] of again.entries())
            settled.push({ row, outcome: resent[i] as Outcome });
          for (const { row, outcome } of settled) {
            this.report(row, outcome);
            retried ||= outcome.kind === 'retry';
          }
          await this.settle(
            query,
            settled.map((s) => s.row),
            settled.map((s) => s.outcome),
          );
        },
      );
    } catch (error) {
      // The messages stay in the queue, leased to this service, for its next pass.
      if (!isConnectionFailure(error))
        this.settings.log(`push: sending failed (${describe(error)})`);
      this.wakeAfter(2000);
      return;
    }
    // A retry's time is set by the next pass.
    if (retried) this.wake();
  }

  /** Takes the lead when no other service has it (on the listening connection). */
  private async tryLead(): Promise<void> {
    const client = this.listener;
    if (client === null || this.leading !== null || this.leadTrying || this.stopped) return;
    this.leadTrying = true;
    try {
      const answer = await client.query('select app.push_lead() as epoch');
      const epoch = (answer.rows[0] as { epoch: string | null } | undefined)?.epoch ?? null;
      if (epoch !== null && this.listener === client && !this.stopped) {
        this.leading = String(epoch);
        // Messages leased to the leader before this one are anybody's now.
        this.wake();
      }
    } catch {
      // The connection's own failure handling reconnects.
    } finally {
      this.leadTrying = false;
    }
  }

  /**
   * Notes the messages to subscriptions whose keys are known, to be encrypted as soon as the
   * claim is on its way (or on the next turn, when a pass is running).
   */
  private anticipate(messages: NoticedMessage[]): void {
    const now = Date.now();
    for (const [id, entry] of this.early)
      if (now - entry.madeAt > EARLY_LIFETIME_MS) this.early.delete(id);
    for (const m of messages) {
      const keys = this.knownAs(m);
      if (keys === undefined) continue;
      const { endpoint, p256dh, auth } = keys;
      this.early.set(m.id, {
        plain: { endpoint, p256dh, auth, body: m.body, silent: m.silent },
        madeAt: now,
      });
    }
    if (this.early.size > 0 && !this.earlyPending) {
      this.earlyPending = true;
      setImmediate(() => this.encryptEarly());
    }
  }

  private encryptEarly(): void {
    this.earlyPending = false;
    for (const entry of this.early.values()) entry.encrypted ??= encrypt(entry.plain);
  }

  /** Sends everything due; a wake while sending runs one more pass after it. */
  wake(): void {
    if (this.stopped || this.settings.keys === null) return;
    if (this.draining !== null) {
      this.again = true;
      return;
    }
    this.draining = this.drain().finally(() => {
      this.draining = null;
      // A wake that came after the last pass looked for one.
      if (this.again) this.wake();
    });
  }

  private async drain(): Promise<void> {
    try {
      do {
        this.again = false;
        // A short batch took everything due: what is queued after it sends a wake of its own,
        // what waits for a retry is timed below, and what another service holds is its to send.
        while (!this.stopped && (await this.sendBatch()) === BATCH);
      } while (this.again && !this.stopped);
      if (this.stopped) return;
      const next = await this.db.asService((query) =>
        query('select app.push_next_due($1, $2) as due', [this.leading, [...this.inFlight]]),
      );
      const due = (next.rows[0] as { due: number | null } | undefined)?.due ?? null;
      if (due !== null) this.wakeAfter(Math.min(due * 1000 + 20, this.settings.pollMs));
    } catch (error) {
      if (!isConnectionFailure(error))
        this.settings.log(`push: sending failed (${describe(error)})`);
      this.wakeAfter(2000);
    }
  }

  private wakeAfter(ms: number): void {
    if (this.dueTimer !== null) clearTimeout(this.dueTimer);
    this.dueTimer = setTimeout(() => this.wake(), ms);
    this.dueTimer.unref();
  }

  /**
   * One transaction: claim due messages (in the round trip that opens it), send them side by
   * side, record the outcomes in one statement.
   */
  private sendBatch(): Promise<number> {
    // Both are digits only: the epoch from the database, the ids checked as the NOTIFY was read.
    const skip = `'{${[...this.inFlight].join(',')}}'::bigint[]`;
    return this.db.asServiceOpening(
      `select * from app.push_claim(${BATCH}, ${this.leading ?? 'null'}, ${skip})`,
      async (claimed, query) => {
        const rows = claimed.rows as QueuedMessage[];
        if (rows.length === 0) return 0;
        // Most messages were encrypted while the claim was on its way and go out at once; the
        // rest each as soon as it is encrypted.
        const outcomes = await Promise.all(this.sendAll(rows));
        this.makeSparesSoon();
        for (const [i, row] of rows.entries()) this.report(row, outcomes[i] as Outcome);
        await this.settle(query, rows, outcomes as Outcome[]);
        return rows.length;
      },
      () => this.encryptEarly(),
    );
  }

  /**
   * Sends each message as soon as its request is made: first, back to back, those encrypted
   * ahead (a spare or an early encryption), then each of the others once it is encrypted, so
   * that no message waits for another's encryption. Every promise settles with the message's
   * outcome (post() never rejects).
   */
  private sendAll(rows: QueuedMessage[]): Promise<Outcome>[] {
    const outcomes: Promise<Outcome>[] = [];
    const later: number[] = [];
    for (const [i, row] of rows.entries()) {
      const p = this.prepare(row, false);
      if (p === null) later.push(i);
      else outcomes[i] = isOutcome(p) ? Promise.resolve(p) : this.post(row, p);
    }
    for (const i of later) {
      const row = rows[i] as QueuedMessage;
      const p = this.prepare(row, true);
      outcomes[i] = isOutcome(p) ? Promise.resolve(p) : this.post(row, p);
    }
    return outcomes;
  }

  /** Records the outcomes of messages in the transaction that holds them. */
  private async settle(query: Query, rows: QueuedMessage[], outcomes: Outcome[]): Promise<void> {
    if (rows.length === 0) return;
    await query(
      `select app.push_settle(m.id, m.outcome, m.delay)
         from unnest($1::bigint[], $2::text[], $3::double precision[]) as m(id, outcome, delay)`,
      [
        rows.map((row) => row.id),
        outcomes.map((o) => o.kind),
        outcomes.map((o) => (o.kind === 'retry' ? o.delay : 0)),
      ],
    );
  }

  private report(row: QueuedMessage, outcome: Outcome): void {
    if (outcome.kind === 'done') return;
    const what =
      outcome.kind === 'retry'
        ? `retried in ${Math.round(outcome.delay)} s`
        : outcome.kind === 'gone'
          ? 'dropped with its subscription'
          : 'dropped';
    this.settings.log(`push: message ${row.id} ${what} (${outcome.reason})`);
  }

  /** The encrypted, signed request of a message, or what becomes of it if there is none. */
  private prepare(row: QueuedMessage, encryptNow: true): Prepared | Outcome;
  private prepare(row: QueuedMessage, encryptNow: boolean): Prepared | Outcome | null;
  private prepare(row: QueuedMessage, encryptNow: boolean): Prepared | Outcome | null {
    const plain: PlainMessage = {
      endpoint: row.endpoint,
      p256dh: row.p256dh,
      auth: row.auth,
      body: row.body,
      silent: row.silent,
    };
    // An early encryption or a spare counts only if it was made from exactly what was claimed
    // (the subscription's keys may have changed since they were remembered).
    const early = this.early.get(row.id);
    const spare = this.spares.get(row.subscription_id);
    const fromSpare = spare !== undefined && samePlain(spare.plain, plain);
    const fromEarly = early !== undefined && samePlain(early.plain, plain);
    // Null (and nothing changed): the message needs an encryption, which was not asked for.
    if (!encryptNow && !fromSpare && (!fromEarly || early.encrypted === undefined)) return null;
    this.early.delete(row.id);
    this.spares.delete(row.subscription_id);
    this.spareLater(row.subscription_id, plain);
    if (this.known.size >= KNOWN_SUBSCRIPTIONS) this.known.clear();
    this.known.set(row.subscription_id, {
      revision: String(row.key_revision),
      endpoint: row.endpoint,
      p256dh: row.p256dh,
      auth: row.auth,
    });
    const keys = this.settings.keys;
    if (keys === null) return { kind: 'drop', reason: 'push is off' };
    const ttl = Math.floor(PUSH_TTL_SECONDS - row.age_seconds);
    if (ttl <= 0) return { kind: 'drop', reason: 'expired' };
    const encrypted = fromSpare
      ? spare.encrypted
      : fromEarly
        ? (early.encrypted ?? encrypt(plain))
        : encrypt(plain);
    // Keys the library cannot encrypt to will never work.
    if (encrypted instanceof Error)
      return { kind: 'gone', reason: `cannot encrypt (${describe(encrypted)})` };
    const url = fromSpare ? spare.url : new URL(row.endpoint);
    const refused = this.refusal(url);
    if (refused !== null) return { kind: 'drop', reason: refused.message };
    const authorization = this.vapid(url.origin, keys);
    const written = fromSpare ? spare.request : undefined;
    if (written !== undefined && written.ttl === ttl && written.authorization === authorization)
      return written;
    return request(url, encrypted, ttl, authorization);
  }

  /** Notes a spare to encrypt for the subscription (see makeSparesSoon). */
  private spareLater(subscription: string, plain: PlainMessage): void {
    this.toSpare.set(subscription, plain);
  }

  /**
   * Encrypts the noted spares on the next turn. Called once an alert's push services have
   * answered rather than as soon as its requests are out: an encryption costs a fraction of a
   * millisecond of processor time, and five of them right behind the requests compete with the
   * push services' and the database's work on the alert itself on a busy machine.
   */
  private makeSparesSoon(): void {
    if (this.toSpare.size === 0 || this.sparesPending) return;
    this.sparesPending = true;
    setImmediate(() => {
      this.sparesPending = false;
      this.makeSpares();
    });
  }

  private makeSpares(): void {
    const keys = this.settings.keys;
    if (this.stopped || keys === null) return;
    if (this.spares.size + this.toSpare.size > KNOWN_SUBSCRIPTIONS) this.spares.clear();
    for (const [subscription, plain] of this.toSpare) {
      const encrypted = encrypt(plain);
      if (encrypted instanceof Error) continue;
      let url: URL;
      try {
        url = new URL(plain.endpoint);
      } catch {
        continue;
      }
      // The request of a message sent as soon as it is queued: its full TTL.
      const made = request(url, encrypted, PUSH_TTL_SECONDS, this.vapid(url.origin, keys));
      this.spares.set(subscription, {
        plain,
        encrypted,
        url,
        request: isOutcome(made) ? undefined : made,
      });
    }
    this.toSpare.clear();
  }

  private async post(row: QueuedMessage, prepared: Prepared): Promise<Outcome> {
    try {
      const answer = await this.connections.send(prepared.url, prepared.request);
      return outcomeOf(answer.status, answer.headers['retry-after'], row.attempts, row.age_seconds);
    } catch (error) {
      if (error instanceof RefusedAddress) return { kind: 'drop', reason: error.message };
      return retry(`not reached: ${describe(error)}`, row.attempts, row.age_seconds);
    }
  }
}

/** The library's encryption of a message: its body and the fields that go with it. */
interface Encrypted {
  headers: Record<string, string | number>;
  body: Buffer;
}

/** A message's whole request, ready to be written. */
interface Prepared {
  url: URL;
  request: Buffer;
  /** What its `TTL` and `Authorization` fields say. */
  ttl: number;
  authorization: string;
}

interface Spare {
  plain: PlainMessage;
  encrypted: Encrypted;
  url: URL;
  /** Undefined when the head could not be written (the message's own attempt says why). */
  request: Prepared | undefined;
}

/** What a message is encrypted from. */
interface PlainMessage {
  endpoint: string;
  p256dh: string;
  auth: string;
  body: string;
  silent: boolean;
}

/** What the service remembers of a subscription (from the last claim of one of its messages). */
interface KnownSubscription {
  revision: string;
  endpoint: string;
  p256dh: string;
  auth: string;
}

/** A message as a NOTIFY names it. */
interface NoticedMessage {
  id: string;
  subscription: string;
  revision: string;
  body: string;
  silent: boolean;
}

const DIGITS = /^\d{1,19}$/;

/**
 * A NOTIFY's payload: `{leader, messages: [[id, subscription id, key revision, body, silent]]}`;
 * null for an empty or unreadable one, and messages that are not of that form are left out
 * (their claim finds them).
 */
export function parseNotice(
  payload: string | undefined,
): { leader: string | null; messages: NoticedMessage[] } | null {
  if (payload === undefined || payload === '') return null;
  let value: unknown;
  try {
    value = JSON.parse(payload);
  } catch {
    return null;
  }
  if (typeof value !== 'object' || value === null) return null;
  const { leader, messages } = value as { leader?: unknown; messages?: unknown };
  if (!Array.isArray(messages)) return null;
  const read: NoticedMessage[] = [];
  for (const m of messages) {
    if (!Array.isArray(m) || m.length !== 5) continue;
    const [first, second, third, body, silent] = m as unknown[];
    const [id, subscription, revision] = [first, second, third].map((v) =>
      typeof v === 'number' ? String(v) : v,
    );
    if (![id, subscription, revision].every((v) => typeof v === 'string' && DIGITS.test(v)))
      continue;
    if (typeof body !== 'string' || typeof silent !== 'boolean') continue;
    read.push({
      id: id as string,
      subscription: subscription as string,
      revision: revision as string,
      body,
      silent,
    });
  }
  const epoch = typeof leader === 'number' ? String(leader) : leader;
  return {
    leader: typeof epoch === 'string' && DIGITS.test(epoch) ? epoch : null,
    messages: read,
  };
}

interface EarlyMessage {
  plain: PlainMessage;
  madeAt: number;
  encrypted?: Encrypted | Error;
}

/**
 * The library's encryption of a message with its own headers (encoding, type, urgency); the
 * sender sets TTL and Authorization. An error: the keys cannot be encrypted to.
 */
function encrypt(message: PlainMessage): Encrypted | Error {
  try {
    const details = generateRequestDetails(
      { endpoint: message.endpoint, keys: { p256dh: message.p256dh, auth: message.auth } },
      JSON.stringify({ body: message.body, silent: message.silent }),
      { TTL: 0, urgency: PUSH_URGENCY, contentEncoding: 'aes128gcm' },
    );
    return { headers: details.headers, body: details.body ?? Buffer.alloc(0) };
  } catch (error) {
    return error instanceof Error ? error : new Error(String(error));
  }
}

/** The request of an encrypted message, or a drop if one of its fields cannot be sent. */
function request(
  url: URL,
  encrypted: Encrypted,
  ttl: number,
  authorization: string,
): Prepared | Outcome {
  try {
    const headers = { ...encrypted.headers, TTL: ttl, Authorization: authorization };
    return { url, request: requestBytes(url, headers, encrypted.body), ttl, authorization };
  } catch (error) {
    return { kind: 'drop', reason: describe(error) };
  }
}

function isOutcome(value: Prepared | Outcome): value is Outcome {
  return 'kind' in value;
}

function samePlain(a: PlainMessage, b: PlainMessage): boolean {
  return (
    a.endpoint === b.endpoint &&
    a.p256dh === b.p256dh &&
    a.auth === b.auth &&
    a.body === b.body &&
    a.silent === b.silent
  );
}

/** An error's message without anything that could hold an endpoint (URLs are cut out). */
function describe(error: unknown): string {
  const text = error instanceof Error ? error.message : String(error);
  return text.replace(/[a-z][a-z0-9+.-]*:\/\/\S*/gi, '<url>').slice(0, 200);
}
