// A stand-in for a browser maker's push service (RFC 8030) on loopback: it takes the backend's
// POSTs at /push/<device>, checks the VAPID token (RFC 8292) against the expected key, and
// decrypts the aes128gcm body (RFC 8291) with the device's own private key, written here with
// node's crypto alone so that the sender's library is checked by independent code. A device can be
// told to answer the next requests with other statuses (404, 410, 429 with Retry-After, 500).
import { createECDH, createPublicKey, createDecipheriv, hkdfSync, randomBytes, verify } from 'node:crypto';
import { createServer } from 'node:http';
import { createServer as createNetServer } from 'node:net';
import { Duplex } from 'node:stream';
import { performance } from 'node:perf_hooks';

import { arrivals } from './waiting.mjs';

const b64url = (buf) => Buffer.from(buf).toString('base64url');

// A browser's side of a subscription: its key pair and authentication secret.
export function makeDevice() {
  const ecdh = createECDH('prime256v1');
  ecdh.generateKeys();
  return { ecdh, publicKey: ecdh.getPublicKey(), authSecret: randomBytes(16) };
}

// RFC 8291 decryption of one aes128gcm body; throws on anything malformed.
export function decrypt(device, body) {
  const salt = body.subarray(0, 16);
  const recordSize = body.readUInt32BE(16);
  const idLength = body[20];
  const serverKey = body.subarray(21, 21 + idLength);
  const records = body.subarray(21 + idLength);
  if (idLength !== 65 || serverKey[0] !== 4) throw new Error('the key id is not a P-256 point');
  if (records.length > recordSize) throw new Error('more than one record');
  const secret = device.ecdh.computeSecret(serverKey);
  const keyInfo = Buffer.concat([Buffer.from('WebPush: info\0'), device.publicKey, serverKey]);
  const ikm = Buffer.from(hkdfSync('sha256', secret, device.authSecret, keyInfo, 32));
  const cek = Buffer.from(hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: aes128gcm\0'), 16));
  const nonce = Buffer.from(hkdfSync('sha256', ikm, salt, Buffer.from('Content-Encoding: nonce\0'), 12));
  const decipher = createDecipheriv('aes-128-gcm', cek, nonce);
  decipher.setAuthTag(records.subarray(records.length - 16));
  const plain = Buffer.concat([decipher.update(records.subarray(0, records.length - 16)), decipher.final()]);
  // The last record ends with the delimiter 0x02 and any zero padding.
  let end = plain.length - 1;
  while (end >= 0 && plain[end] === 0) end--;
  if (plain[end] !== 2) throw new Error('no last-record delimiter');
  return plain.subarray(0, end).toString('utf8');
}

// The claims of a VAPID `Authorization: vapid t=<jwt>, k=<key>` when its ES256 signature holds
// for the key k; throws otherwise. Returns {claims, key}.
export function checkVapid(header) {
  const m = /^vapid t=([A-Za-z0-9_-]+\.[A-Za-z0-9_-]+\.[A-Za-z0-9_-]+), k=([A-Za-z0-9_-]+)$/.exec(header ?? '');
  if (!m) throw new Error(`not a vapid authorization: ${header}`);
  const [head, payload, signature] = m[1].split('.');
  const key = Buffer.from(m[2], 'base64url');
  if (key.length !== 65 || key[0] !== 4) throw new Error('k is not an uncompressed P-256 point');
  const jwk = { kty: 'EC', crv: 'P-256', x: b64url(key.subarray(1, 33)), y: b64url(key.subarray(33)) };
  const ok = verify(
    'sha256',
    Buffer.from(`${head}.${payload}`),
    { key: createPublicKey({ key: jwk, format: 'jwk' }), dsaEncoding: 'ieee-p1363' },
    Buffer.from(signature, 'base64url'),
  );
  if (!ok) throw new Error('the token signature does not hold');
  const header_ = JSON.parse(Buffer.from(head, 'base64url').toString());
  if (header_.alg !== 'ES256') throw new Error(`alg ${header_.alg}`);
  return { claims: JSON.parse(Buffer.from(payload, 'base64url').toString()), key: m[2] };
}

export async function startPushService() {
  // `at`: milliseconds since the epoch, to the microsecond, when the read that completed the
  // request's body returned, before this service parsed it (benchmarks time deliveries, and the
  // POST they are compared with, by it).
  const received = []; // {device, at, method, headers, body, answered, port (the sender's side of the connection)}
  const scripts = new Map(); // device → [{status, headers}] answered before the default 201
  const arrived = arrivals();
  // Per connection, when the last bytes handed to the HTTP parser were read from the socket.
  const readAt = new WeakMap();
  const http = createServer((req, res) => {
    const chunks = [];
    req.on('data', (c) => chunks.push(c));
    req.on('end', () => {
      const device = /^\/push\/([A-Za-z0-9_-]+)$/.exec(req.url ?? '')?.[1] ?? null;
      const script = scripts.get(device) ?? [];
      const answer = script.shift() ?? { status: 201 };
      received.push({ device, at: readAt.get(req.socket), method: req.method, headers: req.headers, body: Buffer.concat(chunks), answered: answer.status, port: req.socket.remotePort });
      arrived.notify();
      const reply = () => {
        res.writeHead(answer.status, answer.headers ?? {});
        res.end();
      };
      if (answer.delayMs) setTimeout(reply, answer.delayMs);
      else reply();
    });
  });
  // Push services keep a sender's idle connections open for a while; node's default of 5 s would
  // close them between two alerts of a slow test.
  http.keepAliveTimeout = 60_000;
  // A push service reads messages on machines of its own; this one shares the sender's processors
  // (on a machine that wakes a reader on its writer's processor, the sender stops for as long as
  // the reader runs). So what a connection brings is only stamped and taken off the socket as it
  // arrives, and parsed and answered on a later turn, once the sender had the processor back to
  // write its other messages.
  const sockets = new Set();
  const server = createNetServer((socket) => {
    sockets.add(socket);
    socket.setNoDelay(true);
    const stream = new Duplex({
      read() {},
      write(chunk, encoding, done) {
        socket.write(chunk, encoding, done);
      },
      final(done) {
        socket.end(done);
      },
      destroy(error, done) {
        socket.destroy();
        done(error);
      },
    });
    stream.remotePort = socket.remotePort;
    stream.remoteAddress = socket.remoteAddress;
    stream.setTimeout = (ms, callback) => {
      socket.setTimeout(ms);
      if (callback) stream.once('timeout', callback);
      return stream;
    };
    stream.setNoDelay = () => stream;
    stream.setKeepAlive = () => stream;
    const later = (step) => setTimeout(step, 0);
    socket.on('data', (data) => {
      const at = performance.timeOrigin + performance.now();
      later(() => {
        readAt.set(stream, at);
        stream.push(data);
      });
    });
    socket.on('end', () => later(() => stream.push(null)));
    socket.on('timeout', () => stream.emit('timeout'));
    socket.on('error', () => {});
    socket.on('close', () => {
      sockets.delete(socket);
      later(() => stream.destroy());
    });
    http.emit('connection', stream);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const origin = `http://127.0.0.1:${server.address().port}`;
  return {
    origin,
    received,
    endpoint: (device) => `${origin}/push/${device}`,
    // The next answers for a device, e.g. [{status: 429, headers: {'Retry-After': '1'}}]; `delayMs`
    // holds an answer back.
    script(device, answers) {
      scripts.set(device, [...answers]);
    },
    // Waits until `count` requests for the device have arrived; returns them (or what came).
    async requests(device, count, timeout = 10_000) {
      const found = await arrived.until(() => {
        const list = received.filter((r) => r.device === device);
        return list.length >= count ? list : null;
      }, timeout);
      return found ?? received.filter((r) => r.device === device);
    },
    close: () =>
      new Promise((resolve) => {
        for (const socket of sockets) socket.destroy();
        server.close(resolve);
      }),
  };
}
