// The mail relay: gateways of their own (startGateway) configured with a relay, against the
// small SMTP server of smtp-sink.mjs.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, describe, test } from 'node:test';

import { freePort, lastMail, makeUser, password, sleep, startGateway } from './helpers.mjs';
import { startSink } from './smtp-sink.mjs';

const from = 'no-reply@lornavi.test';
const relayPassword = `relay-${randomUUID()}`;

const scratch = mkdtempSync(join(tmpdir(), 'lornavi-mail-'));
after(() => rmSync(scratch, { recursive: true, force: true }));

// A self-signed certificate for 127.0.0.1, made for this run.
function makeCertificate(name) {
  const key = join(scratch, `${name}.key`);
  const cert = join(scratch, `${name}.crt`);
  const r = spawnSync('openssl', [
    'req', '-x509', '-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:prime256v1', '-nodes',
    '-keyout', key, '-out', cert, '-days', '1', '-subj', `/CN=${name}`,
    '-addext', 'subjectAltName=IP:127.0.0.1',
  ], { encoding: 'utf8' });
  assert.equal(r.status, 0, r.stderr);
  return { certFile: cert, cert: readFileSync(cert), key: readFileSync(key) };
}

// Waits until the log has a line that matches.
async function logLine(gateway, pattern, timeout = 10000) {
  const deadline = Date.now() + timeout;
  while (!pattern.test(gateway.log())) {
    assert.ok(Date.now() < deadline, `no log line ${pattern} in:\n${gateway.log()}`);
    await sleep(50);
  }
}

// The link of a relayed message: the line after the text, as in the outbox.
const linkIn = (message) => /^(http\S+)$/m.exec(message.data)?.[1];
const header = (message, name) => new RegExp(`^${name}: (.*)$`, 'mi').exec(message.data)?.[1];

async function openLink(link) {
  const res = await fetch(link, { redirect: 'manual' });
  assert.equal(res.status, 303);
  return new URL(res.headers.get('location'));
}

describe('the mail relay', () => {
  test('sign-up confirmation and recovery mails reach the relay with their recipient and working link', async () => {
    const sink = await startSink();
    const gw = await startGateway({ LORNAVI_SMTP_HOST: '127.0.0.1', LORNAVI_SMTP_PORT: String(sink.port), LORNAVI_SMTP_FROM: from });
    try {
      const email = `relay-${randomUUID()}@example.test`;
      const c = gw.client();
      assert.equal((await c.auth.signUp({ email, password, options: { emailRedirectTo: 'http://127.0.0.1:5173/?auth=callback' } })).error, null);
      const confirm = await sink.message(email);
      assert.ok(confirm, 'the confirmation reached the relay');
      assert.equal(confirm.from, from);
      assert.deepEqual(confirm.to, [email]);
      assert.equal(header(confirm, 'To'), email);
      assert.equal(header(confirm, 'From'), from);
      assert.equal(header(confirm, 'Subject'), 'Confirm your email');
      assert.match(header(confirm, 'Date'), /^\w{3}, \d{2} \w{3} \d{4} \d{2}:\d{2}:\d{2} \+0000$/);
      // The same message is in the outbox, with the same link.
      assert.equal(linkIn(confirm), lastMail(email, gw.dir).link);
      assert.match(linkIn(confirm), /type=signup/);
      const back = await openLink(linkIn(confirm));
      assert.ok(back.searchParams.get('code'), 'the relayed link confirms the account');

      const user = makeUser('relay-recover');
      assert.equal((await c.auth.resetPasswordForEmail(user.email, { redirectTo: 'http://127.0.0.1:5173/?auth=recovery' })).error, null);
      const recovery = await sink.message(user.email);
      assert.ok(recovery, 'the recovery mail reached the relay');
      assert.equal(header(recovery, 'Subject'), 'Reset your password');
      assert.equal(linkIn(recovery), lastMail(user.email, gw.dir).link);
      const code = (await openLink(linkIn(recovery))).searchParams.get('code');
      const exchanged = await c.auth.exchangeCodeForSession(code);
      assert.equal(exchanged.data.user?.id, user.id);
      // Without credentials and without STARTTLS on offer the relay is spoken to in the clear.
      assert.ok(sink.sessions.every((s) => !s.tls && s.auth === null));
      await logLine(gw, /handed to the relay/);
    } finally {
      await gw.stop();
      await sink.close();
    }
  });

  test('a relay user signs in only over verified TLS, and the password never reaches the log', async () => {
    const trusted = makeCertificate('relay');
    const stranger = makeCertificate('stranger');
    const passwordFile = join(scratch, 'relay-password');
    writeFileSync(passwordFile, `${relayPassword}\n`, { mode: 0o600 });
    const port = await freePort();
    // One gateway per TLS mode, all signing in as the same relay user.
    const gateways = new Map();
    const gatewayFor = async (mode) => {
      if (!gateways.has(mode)) {
        gateways.set(mode, await startGateway({
          LORNAVI_SMTP_HOST: '127.0.0.1',
          LORNAVI_SMTP_PORT: String(port),
          LORNAVI_SMTP_FROM: from,
          LORNAVI_SMTP_USER: 'relay-user',
          LORNAVI_SMTP_PASSWORD_FILE: passwordFile,
          LORNAVI_SMTP_CA_FILE: trusted.certFile,
          LORNAVI_SMTP_TLS: mode,
        }));
      }
      return gateways.get(mode);
    };
    const cases = [
      { name: 'STARTTLS with a trusted certificate', mode: 'auto', sink: { cert: trusted.cert, key: trusted.key }, delivered: true, log: /handed to the relay/ },
      { name: 'no STARTTLS on offer', mode: 'auto', sink: {}, delivered: false, log: /does not offer STARTTLS.*given up/ },
      { name: 'a certificate nobody vouches for', mode: 'auto', sink: { cert: stranger.cert, key: stranger.key }, delivered: false, log: /TLS with the relay failed/ },
      { name: 'TLS from the first byte', mode: 'tls', sink: { cert: trusted.cert, key: trusted.key, implicit: true }, delivered: true, log: /handed to the relay/ },
    ];
    try {
      for (const k of cases) {
        const gw = await gatewayFor(k.mode);
        const sink = await startSink({ port, user: 'relay-user', password: relayPassword, ...k.sink });
        try {
          const email = `tls-${randomUUID()}@example.test`;
          assert.equal((await gw.client().auth.signUp({ email, password })).error, null, k.name);
          assert.ok(lastMail(email, gw.dir), `${k.name}: the outbox has the message`);
          await logLine(gw, k.log);
          const message = await sink.message(email, k.delivered ? 10000 : 300);
          assert.equal(Boolean(message), k.delivered, k.name);
          if (message) {
            assert.equal(message.tls, true);
            assert.deepEqual(sink.sessions.map((s) => s.auth), [{ user: 'relay-user', password: relayPassword }]);
          }
          assert.ok(sink.sessions.every((s) => !s.authInClear), `${k.name}: no password in the clear`);
          if (!k.delivered) assert.ok(sink.sessions.every((s) => s.auth === null), `${k.name}: no sign-in`);
        } finally {
          await sink.close();
        }
      }
      for (const gw of gateways.values()) assert.ok(!gw.log().includes(relayPassword), 'the password is not in the log');
    } finally {
      for (const gw of gateways.values()) await gw.stop();
    }
  });

  test('a relay that is down or stalls delays no answer and loses nothing', async () => {
    const stalled = await startSink({ stall: true });
    const downPort = await freePort();
    const down = await startGateway({ LORNAVI_SMTP_HOST: '127.0.0.1', LORNAVI_SMTP_PORT: String(downPort), LORNAVI_SMTP_FROM: from });
    const slow = await startGateway({ LORNAVI_SMTP_HOST: '127.0.0.1', LORNAVI_SMTP_PORT: String(stalled.port), LORNAVI_SMTP_FROM: from });
    let sink;
    try {
      for (const gw of [slow, down]) {
        const email = `down-${randomUUID()}@example.test`;
        const started = Date.now();
        assert.equal((await gw.client().auth.signUp({ email, password })).error, null);
        // A relay step may take up to 30 s; the answer must not wait for it.
        assert.ok(Date.now() - started < 5000, 'the sign-up answer came without waiting for the relay');
        assert.ok(lastMail(email, gw.dir)?.link, 'the outbox has the message');
        gw.email = email;
      }
      await logLine(down, /relay delivery failed \(cannot connect.*next attempt in 5 s, the message stays in the outbox/);
      // The relay comes back: the next attempt delivers.
      sink = await startSink({ port: downPort });
      const late = await sink.message(down.email, 15000);
      assert.ok(late, 'the message reached the relay on a later attempt');
      assert.equal(linkIn(late), lastMail(down.email, down.dir).link);
    } finally {
      await Promise.all([down.stop(), slow.stop()]);
      await stalled.close();
      await sink?.close();
    }
  });
});
