// Argument checks in front of database functions: a function listed in app.argument_checks runs
// only after the function service's check accepted the caller's arguments, with the verdict set
// for its transaction; a refusal is 22023 with the check's word and runs nothing, and a check
// that cannot be asked runs nothing either. Through the real gateway, function service and
// client library, with test functions of the form of the bid function, judged by `bid_terms`.
import assert from 'node:assert/strict';
import { after, before, describe, test } from 'node:test';

import { addMember, freePort, lit, makeOrg, makeUser, publishableKey, raw, signedIn, sql, startGateway, url } from './helpers.mjs';

const params = 'p_thread uuid, p_previous uuid, p_amount bigint, p_currency text, p_terms jsonb, p_valid_until timestamptz';
const types = 'uuid, uuid, bigint, text, jsonb, timestamptz';

// A function of the bid function's form that records the verdict it ran with and answers it.
const testFunction = (name) => `
  create function public.${name}(${params}) returns jsonb
  language plpgsql security definer set search_path = pg_catalog as $$
  declare v jsonb := app.checked_arguments('${name}');
  begin
    insert into app.test_checked_calls (fn, judged) values ('${name}', v);
    return v;
  end $$;
  grant execute on function public.${name}(${types}) to authenticated;`;

let thread;
let listing;
let bidder;
let outsider;

const calls = (fn) => Number(sql(`select count(*) from app.test_checked_calls where fn = ${lit(fn)}`)[0][0]);

const quote = {
  actualMode: 'sea',
  routePlan: 'Rail to Koper, then sea',
  priceStatus: 'fixed',
  charges: [{ kind: 'main', status: 'included', amountMinor: 100000 }],
};
const terms = {
  tax: 'excluded',
  paymentMethod: 'bank',
  paymentTrigger: 'delivery',
  paymentDays: 30,
  payer: 'Owner d.o.o.',
  payee: 'Bidder d.o.o.',
  cashDetails: '',
  forwardingQuote: quote,
  scope: 'Door to door',
  excluded: '',
  notes: '',
};
const bid = (over = {}) => ({
  p_thread: thread,
  p_previous: null,
  p_amount: 150000,
  p_currency: 'EUR',
  p_terms: terms,
  p_valid_until: new Date(Date.now() + 86_400_000).toISOString(),
  ...over,
});

before(async () => {
  const owner = makeOrg('Check Owner', 'customer');
  const bidderOrg = makeOrg('Check Bidder', 'agent');
  bidder = makeUser('check-bidder');
  addMember(bidderOrg, bidder.id, 'dispatcher');
  outsider = makeUser('check-outsider');
  // A multimodal listing whose request leaves the mode to the agent: a quote must name the mode
  // it uses and a route plan.
  [[listing]] = sql(`insert into app.listings (org_id, advertiser, advertiser_country, advertiser_account_type,
                       kind, title, origin_city, destination_city, public_details)
                     values (${lit(owner)}, 'Check Owner', 'RS', 'business', 'cargo', 'Machines to Shanghai',
                       'Beograd', 'Shanghai', '{"mode":"multimodal","forwarding":{"modeChoice":"agent_proposal"}}')
                     returning id`);
  [[thread]] = sql(`insert into app.threads (listing_id, owner_org, bidder_org, kind)
                    values (${lit(listing)}, ${lit(owner)}, ${lit(bidderOrg)}, 'offer') returning id`);
  sql(`create table app.test_checked_calls (id bigserial primary key, fn text not null, judged jsonb not null);
       ${testFunction('lq_test_checked_bid')}
       ${testFunction('lq_test_late_bid')}
       ${testFunction('lq_test_unknown_check')}
       insert into app.argument_checks (function_name, check_name)
       values ('lq_test_checked_bid', 'bid_terms'), ('lq_test_not_yet', 'bid_terms'),
              ('lq_test_unknown_check', 'no_such_check');`);
  for (const who of [bidder, outsider]) {
    const s = await signedIn(who);
    who.client = s.client;
    who.token = s.session.access_token;
  }
});

after(() => {
  sql(`drop function if exists public.lq_test_checked_bid(${types});
       drop function if exists public.lq_test_late_bid(${types});
       drop function if exists public.lq_test_unknown_check(${types});
       drop table if exists app.test_checked_calls;
       delete from app.argument_checks where function_name like 'lq_test_%';
       delete from app.listings where title = 'Machines to Shanghai';`);
});

const rpc = (who, fn, body) => raw(`/rest/v1/rpc/${fn}`, { method: 'POST', token: who.token, body });

describe('argument checks', () => {
  test('an accepted call runs with what the check judged', async () => {
    const { data, error } = await bidder.client.rpc('lq_test_checked_bid', bid());
    assert.equal(error, null);
    assert.deepEqual(data, { listingId: listing, listingVersion: 1 });
    assert.equal(calls('lq_test_checked_bid'), 1);

    // Expiry is the function's to judge by the database's clock, and a caller who is on neither
    // side gets no listing judged: the function refuses both by its own rules.
    const expired = await rpc(bidder, 'lq_test_checked_bid', bid({ p_valid_until: '2020-01-01T00:00:00Z' }));
    assert.equal(expired.status, 200, expired.text);
    const foreign = await rpc(outsider, 'lq_test_checked_bid', bid());
    assert.equal(foreign.status, 200, foreign.text);
    assert.deepEqual(foreign.json, { listingId: null, listingVersion: null });
  });

  test('terms the domain rules refuse are 22023 invalid_offer and run nothing', async () => {
    const before = calls('lq_test_checked_bid');
    const withoutQuote = { ...terms };
    delete withoutQuote.forwardingQuote;
    const cases = [
      ['a zero amount', { p_amount: 0 }, 'invalid_market'],
      ['an amount as text', { p_amount: '150000' }, 'invalid_market'],
      ['an unknown currency', { p_currency: 'XQZ' }, 'invalid_price'],
      ['no quote on a request that leaves the mode to the agent', { p_terms: withoutQuote }, 'invalid_market'],
      ['a quote without a route plan', { p_terms: { ...terms, forwardingQuote: { ...quote, routePlan: ' ' } } }, 'invalid_market'],
      ['included charges over the amount', { p_amount: 99999 }, 'invalid_market'],
      ['cash without details', { p_terms: { ...terms, paymentMethod: 'cash' } }, 'invalid_market'],
      ['a member the terms do not have', { p_terms: { ...terms, amountMinor: 1 } }, 'invalid_market'],
      ['a validity that is no instant', { p_valid_until: 'tomorrow' }, 'invalid_market'],
      ['terms as text', { p_terms: JSON.stringify(terms) }, 'invalid_market'],
      ['terms as a list', { p_terms: [terms] }, 'invalid_market'],
      ['no terms', { p_terms: null }, 'invalid_market'],
    ];
    for (const [label, over, reason] of cases) {
      const r = await rpc(bidder, 'lq_test_checked_bid', bid(over));
      assert.equal(r.status, 400, label);
      assert.deepEqual(r.json, { code: '22023', message: 'invalid_offer', details: reason, hint: null }, label);
    }
    const viaClient = await bidder.client.rpc('lq_test_checked_bid', bid({ p_currency: 'eur' }));
    assert.equal(viaClient.error.code, '22023');
    assert.equal(viaClient.error.message, 'invalid_offer');
    assert.equal(calls('lq_test_checked_bid'), before);
  });

  test('arguments that are no JSON object are refused before anything is asked or run', async () => {
    const before = calls('lq_test_checked_bid');
    for (const body of ['[1]', '"text"', '{broken']) {
      const r = await rpc(bidder, 'lq_test_checked_bid', body);
      assert.equal(r.status, 400, body);
      assert.equal(r.json.code, 'PGRST102', body);
    }
    assert.equal(calls('lq_test_checked_bid'), before);
  });

  test('a listed function that does not exist yet is not found, as any other', async () => {
    const r = await rpc(bidder, 'lq_test_not_yet', bid());
    assert.equal(r.status, 404);
    assert.equal(r.json.code, 'PGRST202');
  });

  test('a function listed after the gateway read the registry runs only once checked', async () => {
    const unlisted = await rpc(bidder, 'lq_test_late_bid', bid());
    assert.equal(unlisted.status, 503, unlisted.text);
    assert.equal(unlisted.json.code, 'argument_check_unavailable');
    assert.match(unlisted.json.details, /none is listed/);
    // The gateway has just read it as not listed; the function's refusal to run unchecked makes
    // it read the registry again.
    sql(`insert into app.argument_checks (function_name, check_name) values ('lq_test_late_bid', 'bid_terms')`);
    const refused = await rpc(bidder, 'lq_test_late_bid', bid({ p_amount: 0 }));
    assert.equal(refused.status, 400, refused.text);
    assert.equal(refused.json.message, 'invalid_offer');
    assert.equal(calls('lq_test_late_bid'), 0);
    const accepted = await rpc(bidder, 'lq_test_late_bid', bid());
    assert.equal(accepted.status, 200, accepted.text);
    assert.equal(calls('lq_test_late_bid'), 1);
  });

  test('no verdict is a transient failure, and nothing runs', async () => {
    const down = await startGateway({ LORNAVI_FUNCTION_SERVICE: `127.0.0.1:${await freePort()}` });
    try {
      const cases = [
        ['a function service that is down', down.url, 'lq_test_checked_bid', /not reachable/],
        ['a check the service does not have', url, 'lq_test_unknown_check', /answered 404/],
      ];
      for (const [label, base, fn, details] of cases) {
        const before = calls(fn);
        const res = await fetch(`${base}/rest/v1/rpc/${fn}`, {
          method: 'POST',
          headers: { apikey: publishableKey, Authorization: `Bearer ${bidder.token}`, 'Content-Type': 'application/json' },
          body: JSON.stringify(bid()),
        });
        assert.equal(res.status, 503, label);
        assert.equal(res.headers.get('retry-after'), '1', label);
        const body = await res.json();
        assert.equal(body.code, 'argument_check_unavailable', label);
        assert.match(body.details, details, label);
        assert.equal(calls(fn), before, label);
      }
    } finally {
      await down.stop();
    }
  });
});
