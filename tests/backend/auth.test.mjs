import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { describe, test } from 'node:test';

import {
  client,
  lastMail,
  mailCount,
  makeUser,
  password,
  publishableKey,
  raw,
  signedIn,
  sql,
  lit,
  url,
} from './helpers.mjs';

const codePattern = /^[a-zA-Z0-9_-]{16,200}$/;

// Follows an e-mail link like a browser and returns where the gateway sends the user.
async function openLink(link) {
  const res = await fetch(link, { redirect: 'manual' });
  assert.equal(res.status, 303, `link answered ${res.status}`);
  return new URL(res.headers.get('location'));
}

describe('sign-up and e-mail confirmation', () => {
  test('a new account confirms by the mailed link and signs in with the exchanged code', async () => {
    const email = `new-${randomUUID()}@example.test`;
    const c = client();
    const redirect = 'http://127.0.0.1:5173/?auth=callback';
    const { data, error } = await c.auth.signUp({
      email,
      password,
      options: { emailRedirectTo: redirect, data: { full_name: 'Nina Nova' } },
    });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.equal(data.user.email, email);
    assert.equal(data.user.email_confirmed_at, null);

    const refused = await c.auth.signInWithPassword({ email, password });
    assert.equal(refused.error?.code, 'email_not_confirmed');

    const mail = lastMail(email);
    assert.ok(mail, 'a confirmation e-mail is in the outbox');
    const back = await openLink(mail.link);
    assert.equal(back.origin + back.pathname, 'http://127.0.0.1:5173/');
    assert.equal(back.searchParams.get('auth'), 'callback');
    const code = back.searchParams.get('code');
    assert.match(code, codePattern);

    const exchanged = await c.auth.exchangeCodeForSession(code);
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.email, email);
    assert.ok(exchanged.data.user.email_confirmed_at);
    assert.equal(exchanged.data.user.user_metadata.full_name, 'Nina Nova');
    assert.match(exchanged.data.user.id, /^[0-9a-f-]{36}$/);

    // The link and the code work once.
    const again = await openLink(mail.link);
    assert.match(again.hash, /error_code=otp_expired/);
    const reused = await client().auth.exchangeCodeForSession(code);
    assert.ok(reused.error);

    const { error: signInError } = await client().auth.signInWithPassword({ email, password });
    assert.equal(signInError, null);
  });

  test('signing up an existing confirmed address looks the same and sends nothing', async () => {
    const user = makeUser('existing');
    const before = mailCount(user.email);
    const { data, error } = await client().auth.signUp({ email: user.email, password: 'another password 1' });
    assert.equal(error, null);
    assert.equal(data.session, null);
    assert.notEqual(data.user.id, user.id);
    assert.equal(mailCount(user.email), before);
    // The existing password is unchanged.
    assert.equal((await client().auth.signInWithPassword({ email: user.email, password })).error, null);
  });

  test('bad sign-up input is refused with a clear code', async () => {
    const cases = [
      { email: 'not-an-address', password, code: 'email_address_invalid' },
      { email: `short-${randomUUID()}@example.test`, password: 'short', code: 'weak_password' },
      { email: `long-${randomUUID()}@example.test`, password: 'x'.repeat(129), code: 'weak_password' },
    ];
    for (const c of cases) {
      const { error } = await client().auth.signUp({ email: c.email, password: c.password });
      assert.equal(error?.code, c.code, JSON.stringify(c).slice(0, 80));
    }
  });

  test('resend sends a fresh confirmation link to an unconfirmed account only', async () => {
    const email = `resend-${randomUUID()}@example.test`;
    const c = client();
    await c.auth.signUp({ email, password });
    assert.equal(mailCount(email), 1);
    const { error } = await c.auth.resend({ type: 'signup', email });
    assert.equal(error, null);
    assert.equal(mailCount(email), 2);
    const confirmed = makeUser('confirmed');
    assert.equal((await c.auth.resend({ type: 'signup', email: confirmed.email })).error, null);
    assert.equal(mailCount(confirmed.email), 0);
  });
});

describe('password sign-in and tokens', () => {
  test('wrong password and unknown account give the same refusal', async () => {
    const user = makeUser();
    const a = await client().auth.signInWithPassword({ email: user.email, password: 'wrong password!' });
    const b = await client().auth.signInWithPassword({ email: `nobody-${randomUUID()}@example.test`, password });
    assert.equal(a.error?.code, 'invalid_credentials');
    assert.equal(b.error?.code, 'invalid_credentials');
    assert.equal(a.error.status, 400);
  });

  test('repeated wrong passwords for one account are throttled, other accounts are not', async () => {
    const user = makeUser('throttle');
    let last;
    for (let i = 0; i < 21; i++) {
      last = await raw('/auth/v1/token?grant_type=password', { method: 'POST', body: { email: user.email.toUpperCase(), password: `wrong ${i}` } });
    }
    assert.equal(last.status, 429);
    assert.equal(last.json.error_code, 'over_request_rate_limit');
    const right = await raw('/auth/v1/token?grant_type=password', { method: 'POST', body: { email: user.email, password } });
    assert.equal(right.status, 429);
    const other = makeUser('unthrottled');
    assert.equal((await client().auth.signInWithPassword({ email: other.email, password })).error, null);
  });

  test('the session has the forms the shell checks', async () => {
    const user = makeUser();
    const { session } = await signedIn(user);
    assert.match(session.access_token, /^[A-Za-z0-9._-]{1,8000}$/);
    assert.match(session.refresh_token, /^[A-Za-z0-9_-]{43}$/);
    assert.equal(session.user.id, user.id);
    assert.ok(session.expires_at > Date.now() / 1000 + 3000);
    const claims = JSON.parse(Buffer.from(session.access_token.split('.')[1], 'base64url'));
    assert.equal(claims.sub, user.id);
    assert.equal(claims.role, 'authenticated');
    assert.equal(claims.email, user.email);
  });

  test('the shell refresh rotates the refresh token; an old token reused late ends the session', async () => {
    const user = makeUser();
    const { session } = await signedIn(user);
    const first = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: session.refresh_token },
    });
    assert.equal(first.status, 200);
    assert.equal(typeof first.json.access_token, 'string');
    assert.equal(typeof first.json.refresh_token, 'string');
    assert.ok(Number.isInteger(first.json.expires_at));
    assert.notEqual(first.json.refresh_token, session.refresh_token);

    // Within the reuse interval the old token still gets a working pair (a page and the shell
    // refreshing at once).
    const twin = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: session.refresh_token },
    });
    assert.equal(twin.status, 200);

    // Later, a reused token is taken as stolen: the whole session ends.
    sql(`update auth.refresh_tokens set revoked_at = now() - interval '1 minute'
          where session_id = (select session_id from auth.refresh_tokens where revoked_at is not null
                               order by created_at desc limit 1) and revoked_at is not null`);
    const stolen = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: session.refresh_token },
    });
    assert.equal(stolen.status, 400);
    assert.equal(stolen.json.error_code, 'refresh_token_already_used');
    const afterwards = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: first.json.refresh_token },
    });
    assert.equal(afterwards.status, 400);
  });

  test('refresh refusals are 400 or 401 so that the shell ends the session', async () => {
    for (const body of [{ refresh_token: 'unknown-token-unknown-token-unknown-token-xx' }, {}, { refresh_token: 42 }]) {
      const r = await raw('/auth/v1/token?grant_type=refresh_token', { method: 'POST', body });
      assert.ok([400, 401].includes(r.status), `status ${r.status}`);
    }
    const noKey = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: 'x' },
      key: null,
    });
    assert.equal(noKey.status, 401);
  });

  test('user read and update, then sign-out ends the session', async () => {
    const user = makeUser();
    const { client: c, session } = await signedIn(user);
    const me = await c.auth.getUser();
    assert.equal(me.data.user.id, user.id);

    const newPassword = 'a brand new password';
    const updated = await c.auth.updateUser({ password: newPassword, data: { name: 'Updated' } });
    assert.equal(updated.error, null);
    assert.equal(updated.data.user.user_metadata.name, 'Updated');
    assert.equal((await client().auth.signInWithPassword({ email: user.email, password })).error?.code,
      'invalid_credentials');
    assert.equal((await client().auth.signInWithPassword({ email: user.email, password: newPassword })).error, null);

    const weak = await c.auth.updateUser({ password: 'short' });
    assert.equal(weak.error?.code, 'weak_password');

    assert.equal((await c.auth.signOut({ scope: 'local' })).error, null);
    const after = await raw('/auth/v1/user', { token: session.access_token });
    assert.equal(after.status, 403);
    assert.equal(after.json.error_code, 'session_not_found');
    const refresh = await raw('/auth/v1/token?grant_type=refresh_token', {
      method: 'POST',
      body: { refresh_token: session.refresh_token },
    });
    assert.equal(refresh.status, 400);
  });

  test('password recovery mails a link that signs the user in for a new password', async () => {
    const user = makeUser('recover');
    const c = client();
    const { error } = await c.auth.resetPasswordForEmail(user.email, {
      redirectTo: 'http://127.0.0.1:5173/?auth=recovery',
    });
    assert.equal(error, null);
    const back = await openLink(lastMail(user.email).link);
    assert.equal(back.searchParams.get('auth'), 'recovery');
    const exchanged = await c.auth.exchangeCodeForSession(back.searchParams.get('code'));
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.id, user.id);
    // Unknown addresses get the same answer and no mail.
    const ghost = `ghost-${randomUUID()}@example.test`;
    assert.equal((await client().auth.resetPasswordForEmail(ghost)).error, null);
    assert.equal(mailCount(ghost), 0);
  });

  test('redirect addresses outside the allowed set fall back to the site address', async () => {
    for (const target of [
      'https://evil.example/steal',
      `${url}@evil.example/`,
      `${url}.evil.example/`,
      'http://127.0.0.1:5173@evil.example/',
      'lornavi-transport://auth.evil',
      'javascript:alert(1)',
    ]) {
      const email = `redirect-${randomUUID()}@example.test`;
      await client().auth.signUp({ email, password, options: { emailRedirectTo: target } });
      const back = await openLink(lastMail(email).link);
      assert.equal(back.host, new URL(url).host, target);
      assert.equal(back.username, '', target);
    }
  });
});

describe('provider sign-in through the local sign-in page', () => {
  test('settings report the provider switches', async () => {
    const r = await raw('/auth/v1/settings');
    assert.equal(r.status, 200);
    assert.equal(r.json.external.google, true);
  });

  test('the desktop flow returns a code to lornavi-transport://auth that exchanges once', async () => {
    const user = makeUser('google');
    const c = client();
    const { data, error } = await c.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'lornavi-transport://auth', skipBrowserRedirect: true, queryParams: { prompt: 'select_account' } },
    });
    assert.equal(error, null);
    const start = new URL(data.url);
    assert.equal(start.origin, url);
    assert.equal(start.pathname, '/auth/v1/authorize');

    const page = await fetch(data.url);
    assert.equal(page.status, 200);
    const html = await page.text();
    const flow = /name="flow" value="([0-9a-f-]{36})"/.exec(html)[1];

    const wrong = await fetch(`${url}/auth/v1/authorize/local`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ flow, email: user.email, password: 'not it at all' }),
      redirect: 'manual',
    });
    assert.equal(wrong.status, 400);

    const ok = await fetch(`${url}/auth/v1/authorize/local`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ flow, email: user.email, password }),
      redirect: 'manual',
    });
    assert.equal(ok.status, 303);
    const location = ok.headers.get('location');
    assert.match(location, /^lornavi-transport:\/\/auth\?code=[a-zA-Z0-9_-]{16,200}$/);
    const code = new URL(location).searchParams.get('code');

    const exchanged = await c.auth.exchangeCodeForSession(code);
    assert.equal(exchanged.error, null);
    assert.equal(exchanged.data.user.id, user.id);
    assert.ok(exchanged.data.user.app_metadata.providers.includes('google'));
    // A second exchange, or one with another verifier, fails.
    assert.ok((await c.auth.exchangeCodeForSession(code)).error);
    const stranger = await raw('/auth/v1/token?grant_type=pkce', {
      method: 'POST',
      body: { auth_code: code, code_verifier: 'x'.repeat(43) },
    });
    assert.ok(stranger.status >= 400 && stranger.status < 500);
  });

  test('a code is only handed out against the verifier of the flow that asked for it', async () => {
    const user = makeUser('pkce');
    const c = client();
    const { data } = await c.auth.signInWithOAuth({
      provider: 'google',
      options: { redirectTo: 'lornavi-transport://auth', skipBrowserRedirect: true },
    });
    const flow = /name="flow" value="([0-9a-f-]{36})"/.exec(await (await fetch(data.url)).text())[1];
    const ok = await fetch(`${url}/auth/v1/authorize/local`, {
      method: 'POST',
      headers: { 'Content-Type': 'application/x-www-form-urlencoded' },
      body: new URLSearchParams({ flow, email: user.email, password }),
      redirect: 'manual',
    });
    const code = new URL(ok.headers.get('location')).searchParams.get('code');
    const r = await raw('/auth/v1/token?grant_type=pkce', {
      method: 'POST',
      body: { auth_code: code, code_verifier: 'A'.repeat(64) },
    });
    assert.equal(r.status, 400);
    assert.equal(r.json.error_code, 'bad_code_verifier');
    // The rightful client still gets in.
    assert.equal((await c.auth.exchangeCodeForSession(code)).error, null);
  });

  test('unknown providers and flows without a challenge are refused', async () => {
    const r1 = await raw('/auth/v1/authorize?provider=github&redirect_to=lornavi-transport://auth&code_challenge=' + 'a'.repeat(43));
    assert.equal(r1.status, 400);
    const r2 = await raw('/auth/v1/authorize?provider=google&redirect_to=lornavi-transport://auth');
    assert.equal(r2.status, 400);
    void publishableKey;
    void lit;
  });
});
