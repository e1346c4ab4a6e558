// HTTP/1.1 to the push services, as lean as a message needs: each message is one POST written
// as a single buffer (head and body) on a kept-alive connection of its push service, and the
// answer is read only as far as its status, its fields and where it ends. An alert's messages
// are written to their connections one after the other within the same turn, without the
// per-request machinery of node's HTTP client (request objects, header checks, socket
// assignment on a later tick), which cost an alert's last message more than a millisecond on a
// busy machine.
//
// A connection is only made to an address the caller's `lookup` allows (the host name is
// resolved for each new connection), and one that is reused was checked when it was made.
import { isIP, connect as netConnect, type LookupFunction, type Socket } from 'node:net';
import { connect as tlsConnect } from 'node:tls';

export interface PostResult {
  status: number;
  /** Field names in lower case; a field sent more than once has its values joined by ", ". */
  headers: Record<string, string>;
}

/** A push service answered something that is not HTTP/1.x, or broke off its answer. */
export class ProtocolError extends Error {}

/** Longest answer head taken (status line and fields); push services send a few hundred bytes. */
const MAX_HEAD_BYTES = 64 * 1024;
/** Longest answer body read to its end on a connection that is kept; longer ones close it. */
const MAX_KEPT_BODY_BYTES = 1024 * 1024;

interface Answer extends PostResult {
  /** Whether the connection may carry the next request. */
  reusable: boolean;
}

/**
 * Reads one answer to a POST from the bytes of a connection as they come. `feed` returns the
 * answer once it is complete, else null; `end` is called when the connection closed and returns
 * the answer if the close was its end. Both throw `ProtocolError` on anything malformed.
 * Interim answers (1xx) are passed over.
 */
export class AnswerReader {
  private buffer: Buffer = Buffer.alloc(0);
  private head: { status: number; headers: Record<string, string>; keepAlive: boolean } | null =
    null;
  /** How the body ends: a length, chunks, or the connection's close. */
  private framing: 'length' | 'chunks' | 'close' = 'length';
  private remaining = 0;
  /** In chunked bodies: reading a size line, a chunk's data, its CRLF, or the trailer. */
  private chunkState: 'size' | 'data' | 'crlf' | 'trailer' = 'size';
  private bodyBytes = 0;

  feed(data: Buffer): Answer | null {
    this.buffer = this.buffer.length === 0 ? data : Buffer.concat([this.buffer, data]);
    for (;;) {
      if (this.head === null) {
        const text = this.take('\r\n\r\n', 'answer head too long');
        if (text === null) return null;
        const head = parseHead(text);
        // 101 would switch protocols on a connection that carries push messages.
        if (head.status >= 100 && head.status < 200) {
          if (head.status === 101) throw new ProtocolError('unexpected protocol switch');
          continue;
        }
        this.head = head;
        this.startBody(head);
      }
      const answer = this.readBody();
      if (answer === null) return null;
      // Bytes after the answer were not asked for: the connection is not used again.
      if (this.buffer.length > 0) answer.reusable = false;
      return answer;
    }
  }

  end(): Answer | null {
    if (this.head !== null && this.framing === 'close') return this.finish(false);
    throw new ProtocolError('the connection closed before the answer was complete');
  }

  /** The buffered text up to `delimiter`, taken with it; null until it has arrived. */
  private take(delimiter: string, tooLong: string): string | null {
    const end = this.buffer.indexOf(delimiter);
    if (end < 0) {
      if (this.buffer.length > MAX_HEAD_BYTES) throw new ProtocolError(tooLong);
      return null;
    }
    const text = this.buffer.subarray(0, end).toString('latin1');
    this.buffer = this.buffer.subarray(end + delimiter.length);
    return text;
  }

  private startBody(head: { status: number; headers: Record<string, string> }): void {
    const encoding = head.headers['transfer-encoding'];
    const length = head.headers['content-length'];
    if (head.status === 204 || head.status === 304) {
      this.framing = 'length';
      this.remaining = 0;
    } else if (encoding !== undefined) {
      if (!/(^|,)\s*chunked\s*$/i.test(encoding))
        throw new ProtocolError('unknown transfer encoding');
      this.framing = 'chunks';
    } else if (length !== undefined) {
      if (!/^\d{1,15}$/.test(length)) throw new ProtocolError('bad content length');
      this.framing = 'length';
      this.remaining = Number(length);
    } else {
      this.framing = 'close';
    }
  }

  /** Consumes body bytes; the answer once the body ended, else null. */
  private readBody(): Answer | null {
    if (this.framing === 'close') {
      this.bodyBytes += this.buffer.length;
      this.buffer = Buffer.alloc(0);
      return null;
    }
    if (this.framing === 'length') {
      const take = Math.min(this.remaining, this.buffer.length);
      this.bodyBytes += take;
      this.remaining -= take;
      this.buffer = this.buffer.subarray(take);
      return this.remaining === 0 ? this.finish(true) : null;
    }
    for (;;) {
      if (this.chunkState === 'size' || this.chunkState === 'trailer') {
        const line = this.take('\r\n', 'chunk line too long');
        if (line === null) return null;
        if (this.chunkState === 'trailer') {
          if (line === '') return this.finish(true);
          continue;
        }
        const size = /^([0-9a-f]{1,8})[ \t]*(;.*)?$/i.exec(line);
        if (size === null) throw new ProtocolError('bad chunk size');
        this.remaining = parseInt(size[1] ?? '', 16);
        this.chunkState = this.remaining === 0 ? 'trailer' : 'data';
      } else if (this.chunkState === 'data') {
        const take = Math.min(this.remaining, this.buffer.length);
        this.bodyBytes += take;
        this.remaining -= take;
        this.buffer = this.buffer.subarray(take);
        if (this.remaining > 0) return null;
        this.chunkState = 'crlf';
      } else {
        if (this.buffer.length < 2) return null;
        if (this.buffer[0] !== 13 || this.buffer[1] !== 10)
          throw new ProtocolError('chunk not ended by CRLF');
        this.buffer = this.buffer.subarray(2);
        this.chunkState = 'size';
      }
    }
  }

  private finish(delimited: boolean): Answer {
    const head = this.head as {
      status: number;
      headers: Record<string, string>;
      keepAlive: boolean;
    };
    return {
      status: head.status,
      headers: head.headers,
      reusable: delimited && head.keepAlive && this.bodyBytes <= MAX_KEPT_BODY_BYTES,
    };
  }
}

function parseHead(text: string): {
  status: number;
  headers: Record<string, string>;
  keepAlive: boolean;
} {
  const lines = text.split('\r\n');
  const statusLine = /^HTTP\/1\.([01]) (\d{3})(?: .*)?$/.exec(lines[0] ?? '');
  if (statusLine === null) throw new ProtocolError('not an HTTP/1.x answer');
  const headers: Record<string, string> = {};
  for (const line of lines.slice(1)) {
    const field = /^([!#$%&'*+.^_`|~0-9A-Za-z-]+):[ \t]*(.*?)[ \t]*$/.exec(line);
    if (field === null) throw new ProtocolError('malformed answer field');
    const name = (field[1] ?? '').toLowerCase();
    const value = field[2] ?? '';
    const before = headers[name];
    headers[name] = before === undefined ? value : `${before}, ${value}`;
  }
  if (headers['transfer-encoding'] !== undefined && headers['content-length'] !== undefined)
    delete headers['content-length'];
  const connection = (headers.connection ?? '').toLowerCase();
  const keepAlive =
    statusLine[1] === '1'
      ? !/(^|,)\s*close\s*(,|$)/.test(connection)
      : /keep-alive/.test(connection);
  return { status: Number(statusLine[2]), headers, keepAlive };
}

/** The request head of a POST with `headers` (names and values checked) and the body's length. */
export function requestHead(
  url: URL,
  headers: Record<string, string | number>,
  bodyLength: number,
): string {
  let head = `POST ${url.pathname}${url.search} HTTP/1.1\r\nHost: ${url.host}\r\n`;
  for (const [name, value] of Object.entries(headers)) {
    const text = String(value);
    if (!/^[!#$%&'*+.^_`|~0-9A-Za-z-]+$/.test(name) || /[\r\n\0]/.test(text))
      throw new ProtocolError(`the request field ${name} cannot be sent`);
    if (/^(host|content-length|connection|transfer-encoding)$/i.test(name)) continue;
    head += `${name}: ${text}\r\n`;
  }
  return `${head}Content-Length: ${bodyLength}\r\n\r\n`;
}

/** A POST's bytes as written: its head (see requestHead) and body in one buffer. */
export function requestBytes(
  url: URL,
  headers: Record<string, string | number>,
  body: Buffer,
): Buffer {
  return Buffer.concat([Buffer.from(requestHead(url, headers, body.length), 'latin1'), body]);
}

export interface ConnectionSettings {
  /** Resolves a push service's host name for each new connection, refusing what is not allowed. */
  lookup: (protocol: string) => LookupFunction;
  /** Connections to one push service at most; further messages wait for a free one. */
  perService: number;
  /** How long an idle connection is kept for the next message. */
  idleMs: number;
  /** How long a message may take, waiting for a connection included. */
  timeoutMs: number;
  /** Authorities trusted for https push services; the system's when not given. */
  ca?: string | Buffer;
}

/** One connection to a push service and what reads from it at the moment. */
interface Connection {
  socket: Socket;
  origin: string;
  reader: ((data: Buffer) => void) | null;
  closed: ((error: Error | undefined) => void) | null;
}

/** Kept-alive connections to the push services, one pool per origin. */
export class PushConnections {
  private readonly idle = new Map<string, Connection[]>();
  private readonly count = new Map<string, number>();
  private readonly waiting = new Map<string, (() => void)[]>();
  private destroyed = false;

  constructor(private readonly settings: ConnectionSettings) {}

  /** POSTs `body` with `headers` to `url` (http: or https:); rejects if no answer came. */
  post(url: URL, headers: Record<string, string | number>, body: Buffer): Promise<PostResult> {
    let request: Buffer;
    try {
      request = requestBytes(url, headers, body);
    } catch (error) {
      return Promise.reject(error as Error);
    }
    return this.send(url, request);
  }

  /** Writes a whole request made by `requestBytes` for `url`; rejects if no answer came. */
  send(url: URL, request: Buffer): Promise<PostResult> {
    return new Promise((resolve, reject) => {
      let done = false;
      let connection: Connection | null = null;
      const timer = setTimeout(() => {
        settle(new Error('the push service did not answer in time'));
        connection?.socket.destroy();
      }, this.settings.timeoutMs);
      const settle = (error: Error | null, answer?: Answer): void => {
        if (done) return;
        done = true;
        clearTimeout(timer);
        if (connection !== null) {
          connection.reader = null;
          connection.closed = null;
          if (answer?.reusable === true && !this.destroyed) this.release(connection);
          else connection.socket.destroy();
        }
        if (error !== null) reject(error);
        else resolve({ status: answer?.status ?? 0, headers: answer?.headers ?? {} });
      };
      const send = (c: Connection): void => {
        if (done) {
          this.release(c);
          return;
        }
        connection = c;
        const reader = new AnswerReader();
        c.reader = (data) => {
          try {
            const answer = reader.feed(data);
            if (answer !== null) settle(null, answer);
          } catch (error) {
            settle(error as Error);
          }
        };
        c.closed = (error) => {
          try {
            const answer = reader.end();
            settle(null, answer ?? undefined);
          } catch (closedEarly) {
            settle(error ?? (closedEarly as Error));
          }
        };
        c.socket.ref();
        c.socket.write(request);
      };
      this.acquire(url, send);
    });
  }

  /** Ends every connection; messages under way fail. */
  destroy(): void {
    this.destroyed = true;
    for (const list of this.idle.values()) for (const c of list) c.socket.destroy();
    this.idle.clear();
    this.waiting.clear();
  }

  private acquire(url: URL, send: (c: Connection) => void): void {
    const origin = url.origin;
    const idle = this.idle.get(origin);
    while (idle !== undefined && idle.length > 0) {
      const c = idle.pop() as Connection;
      if (!c.socket.destroyed) {
        c.socket.setTimeout(0);
        send(c);
        return;
      }
    }
    if ((this.count.get(origin) ?? 0) < this.settings.perService) {
      send(this.open(url));
      return;
    }
    const queue = this.waiting.get(origin) ?? [];
    queue.push(() => this.acquire(url, send));
    this.waiting.set(origin, queue);
  }

  private open(url: URL): Connection {
    const host = url.hostname.replace(/^\[(.*)\]$/, '$1');
    const https = url.protocol === 'https:';
    const port = Number(url.port || (https ? 443 : 80));
    const lookup = this.settings.lookup(url.protocol);
    const socket = https
      ? tlsConnect({
          host,
          port,
          servername: isIP(host) === 0 ? host : undefined,
          lookup,
          ALPNProtocols: ['http/1.1'],
          ...(this.settings.ca === undefined ? {} : { ca: this.settings.ca }),
        })
      : netConnect({ host, port, lookup });
    socket.setNoDelay(true);
    const connection: Connection = { socket, origin: url.origin, reader: null, closed: null };
    this.count.set(url.origin, (this.count.get(url.origin) ?? 0) + 1);
    let failure: Error | undefined;
    socket.on('data', (data: Buffer) => {
      if (connection.reader !== null) connection.reader(data);
      // Nothing is owed on an idle connection.
      else socket.destroy();
    });
    socket.on('error', (error) => {
      failure = error;
    });
    socket.on('timeout', () => socket.destroy());
    socket.on('close', () => {
      this.count.set(url.origin, (this.count.get(url.origin) ?? 1) - 1);
      const idle = this.idle.get(url.origin);
      const at = idle?.indexOf(connection) ?? -1;
      if (idle !== undefined && at >= 0) idle.splice(at, 1);
      connection.closed?.(failure);
      this.wakeWaiting(url.origin);
    });
    return connection;
  }

  private release(c: Connection): void {
    if (this.destroyed || c.socket.destroyed) {
      c.socket.destroy();
      return;
    }
    const next = this.waiting.get(c.origin)?.shift();
    if (next !== undefined) {
      // The waiting message takes this connection.
      const list = this.idle.get(c.origin) ?? [];
      list.push(c);
      this.idle.set(c.origin, list);
      next();
      return;
    }
    c.socket.setTimeout(this.settings.idleMs);
    c.socket.unref();
    const list = this.idle.get(c.origin) ?? [];
    list.push(c);
    this.idle.set(c.origin, list);
  }

  private wakeWaiting(origin: string): void {
    const next = this.waiting.get(origin)?.shift();
    if (next !== undefined) next();
  }
}
