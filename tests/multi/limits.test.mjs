// The sign-in throttle behind a load balancer: wrong passwords spread over both gateways count
// together, so the source is refused after the limit on every gateway, not after the limit on
// each.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { makeUser, password, publishableKey } from '../backend/helpers.mjs';
import { balancer, clientAt, instances } from './fixture.mjs';

// A password grant sent to one gateway: its status and error code.
async function passwordGrant(origin, email, pw) {
  const res = await fetch(`${origin}/auth/v1/token?grant_type=password`, {
    method: 'POST',
    headers: { apikey: publishableKey, 'Content-Type': 'application/json' },
    body: JSON.stringify({ email, password: pw }),
  });
  const body = await res.json();
  return { status: res.status, code: body.error_code };
}

test('wrong passwords spread over both gateways reach one limit, which both then keep', async () => {
  const origins = instances().gateways.map((g) => g.url);
  const lb = balancer(origins);
  const user = makeUser('guessed');
  const guesser = clientAt(origins[0], lb.fetch);
  for (let i = 0; i < 20; i++) {
    const { error } = await guesser.auth.signInWithPassword({
      email: user.email,
      password: `wrong ${i}`,
    });
    assert.equal(error?.status, 400, `guess ${i + 1}: ${error?.message}`);
  }
  assert.deepEqual(
    origins.map((o) => lb.served.get(o)),
    [10, 10],
    'each gateway saw half of the guesses',
  );
  // The next attempt from this source is refused on either gateway, the right password too.
  for (const origin of origins) {
    for (const pw of ['wrong again', password]) {
      assert.deepEqual(
        await passwordGrant(origin, user.email, pw),
        { status: 429, code: 'over_request_rate_limit' },
        `${origin}, ${pw === password ? 'right' : 'wrong'} password`,
      );
    }
  }
  // Another account from the same source is not held back.
  const other = makeUser('bystander');
  assert.equal((await passwordGrant(origins[1], other.email, password)).status, 200);
});
