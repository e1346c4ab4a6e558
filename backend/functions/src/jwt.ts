// The caller of a function, from the access token its request carries. The service checks the
// token itself, with the gateway's signing secret, by the gateway's rules: anyone who can reach
// the service could send any header, so nothing but a valid signature says who is calling.
import { createHmac, timingSafeEqual } from 'node:crypto';

/** The longest token the gateway issues or accepts. */
export const MAX_TOKEN_BYTES = 8000;

export interface Caller {
  /** The database role the request runs as: `authenticated` or `anon`. */
  role: 'authenticated' | 'anon';
  /** The claims set for the transaction, as the gateway sets them. */
  claims: Record<string, unknown>;
  /** The signed-in user, or `''` for nobody. */
  userId: string;
}

export const ANONYMOUS: Caller = { role: 'anon', claims: { role: 'anon' }, userId: '' };

const CANONICAL_BASE64URL = /^[A-Za-z0-9_-]*$/;

function decodeSegment(text: string): Buffer | null {
  if (!CANONICAL_BASE64URL.test(text) || text.length % 4 === 1) return null;
  const bytes = Buffer.from(text, 'base64url');
  // Only the canonical spelling (unused bits zero), as the gateway reads it.
  return bytes.toString('base64url') === text ? bytes : null;
}

function parseObject(bytes: Buffer | null): Record<string, unknown> | null {
  if (bytes === null) return null;
  try {
    const value: unknown = JSON.parse(bytes.toString('utf8'));
    return typeof value === 'object' && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null;
  } catch {
    return null;
  }
}

/**
 * The caller of an `Authorization: Bearer` header: nobody without a token (or with one of the
 * API keys as token, as the client library sends when nobody is signed in), else the token's
 * verified claims. A token that fails any check gives null: the request is refused.
 */
export function callerOf(
  authorization: string | undefined,
  secret: string,
  isApiKey: (token: string) => boolean,
  nowSeconds: number = Date.now() / 1000,
): Caller | null {
  if (authorization === undefined || authorization === '') return ANONYMOUS;
  const match = /^[Bb]earer (.*)$/s.exec(authorization);
  if (match === null) return null;
  const token = match[1] ?? '';
  if (token === '' || isApiKey(token)) return ANONYMOUS;
  if (Buffer.byteLength(token) > MAX_TOKEN_BYTES) return null;
  const parts = token.split('.');
  if (parts.length !== 3) return null;
  const [head, body, signature] = parts as [string, string, string];
  const header = parseObject(decodeSegment(head));
  const claims = parseObject(decodeSegment(body));
  const given = decodeSegment(signature);
  if (header === null || claims === null || given === null) return null;
  if (header.alg !== 'HS256') return null;
  const expected = createHmac('sha256', secret).update(`${head}.${body}`).digest();
  if (given.length !== expected.length || !timingSafeEqual(given, expected)) return null;
  const exp = claims.exp;
  if (typeof exp !== 'number' || !Number.isFinite(exp) || exp <= nowSeconds) return null;
  const role = claims.role;
  if (role !== 'authenticated' && role !== 'anon') return null;
  const sub = typeof claims.sub === 'string' ? claims.sub : '';
  return { role, claims, userId: role === 'authenticated' ? sub : '' };
}
