// A small SMTP server for the mail relay tests: it accepts every message and records what each
// connection did (TLS, sign-in, envelope, message). It can offer STARTTLS with a given
// certificate (or speak TLS from the first byte), require a user and password, or stall (accept
// and never answer).
import net from 'node:net';
import tls from 'node:tls';

import { arrivals } from './waiting.mjs';

export async function startSink({ port = 0, cert = null, key = null, implicit = false, user = null, password = null, stall = false } = {}) {
  const sessions = [];
  const sockets = new Set();
  const arrived = arrivals();
  const messages = () => sessions.flatMap((s) => s.messages);

  const accept = (raw) => {
    sockets.add(raw);
    raw.on('close', () => sockets.delete(raw));
    raw.on('error', () => {});
    if (stall) return;
    const session = { tls: implicit, ehlo: [], commands: [], auth: null, authInClear: false, messages: [] };
    sessions.push(session);
    let socket = raw;
    let buffer = '';
    let envelope = { from: null, to: [] };
    let data = null; // lines of the message while in DATA

    const send = (text) => socket.write(`${text}\r\n`);
    const attach = (s) => {
      s.on('data', (chunk) => {
        buffer += chunk.toString('latin1');
        let end;
        while ((end = buffer.indexOf('\r\n')) >= 0) {
          const line = buffer.slice(0, end);
          buffer = buffer.slice(end + 2);
          if (onLine(line) === 'upgrade') return;
        }
      });
    };

    const onLine = (line) => {
      if (data) {
        if (line === '.') {
          session.messages.push({
            from: envelope.from,
            to: envelope.to,
            data: Buffer.from(data.join('\r\n'), 'latin1').toString('utf8'),
            tls: session.tls,
          });
          data = null;
          envelope = { from: null, to: [] };
          send('250 2.0.0 queued');
          arrived.notify();
        } else {
          data.push(line.startsWith('.') ? line.slice(1) : line);
        }
        return;
      }
      session.commands.push(line.startsWith('AUTH ') ? 'AUTH ...' : line);
      const verb = line.slice(0, 4).toUpperCase();
      if (verb === 'EHLO') {
        session.ehlo.push(line.slice(5));
        const lines = ['sink'];
        if (cert && !session.tls) lines.push('STARTTLS');
        if (user) lines.push('AUTH PLAIN');
        lines.push('8BITMIME');
        lines.forEach((l, i) => send(`250${i === lines.length - 1 ? ' ' : '-'}${l}`));
      } else if (line.toUpperCase() === 'STARTTLS' && cert && !session.tls) {
        send('220 2.0.0 ready to start TLS');
        // The socket becomes a TLS socket: lines after this point come over TLS.
        raw.removeAllListeners('data');
        buffer = '';
        socket = new tls.TLSSocket(raw, { isServer: true, cert, key });
        socket.on('error', () => {});
        session.tls = true;
        attach(socket);
        return 'upgrade';
      } else if (line.toUpperCase().startsWith('AUTH PLAIN ')) {
        const [, u, p] = Buffer.from(line.slice(11), 'base64').toString('utf8').split('\0');
        session.auth = { user: u, password: p };
        if (!session.tls) session.authInClear = true;
        send(u === user && p === password ? '235 2.7.0 accepted' : '535 5.7.8 invalid credentials');
      } else if (verb === 'MAIL') {
        if (user && !session.auth) return send('530 5.7.0 authentication required');
        envelope.from = /<(.*)>/.exec(line)?.[1] ?? null;
        send('250 2.1.0 ok');
      } else if (verb === 'RCPT') {
        envelope.to.push(/<(.*)>/.exec(line)?.[1] ?? null);
        send('250 2.1.5 ok');
      } else if (verb === 'DATA') {
        data = [];
        send('354 end with <CRLF>.<CRLF>');
      } else if (verb === 'QUIT') {
        send('221 2.0.0 bye');
        socket.end();
      } else {
        send('502 5.5.2 not implemented');
      }
      return undefined;
    };

    attach(raw);
    send('220 sink ESMTP');
  };
  const server = implicit ? tls.createServer({ cert, key }, accept) : net.createServer(accept);
  server.on('tlsClientError', () => {});

  await new Promise((resolve, reject) => {
    server.once('error', reject);
    server.listen(port, '127.0.0.1', resolve);
  });

  return {
    port: server.address().port,
    sessions,
    messages,
    // Waits for a message to the given recipient; null after the timeout.
    message(to, timeout = 10000) {
      return arrived.until(() => messages().find((x) => x.to.includes(to)), timeout);
    },
    async close() {
      for (const s of sockets) s.destroy();
      await new Promise((resolve) => server.close(resolve));
    },
  };
}
