-- The limits of the auth endpoints, counted in the database so that every gateway on it counts
-- together and a gateway's restart forgets nothing: wrong passwords per account and source, the
-- wait of an account guessed at from many sources, and one e-mail per address and kind a minute.
--
-- The gateway makes each decision with one call on its pool. The tables are unlogged: counts that
-- matter for minutes need no write-ahead log, and a crash of the server, which empties them, only
-- forgets them as a gateway's restart used to. Times come from the server's clock, the one clock
-- every gateway shares (`p_now` exists for the tests of the rules). Every admission and every
-- mail reservation also removes a few rows that have run out, more than it can add, so the tables
-- hold little beyond what still counts.
--
-- Accounts and addresses are kept as the SHA-256 of auth.account_key: an address of any length
-- fits the keys, and no address is kept in clear.

-- Wrong passwords within the window, per account and source (the peer address; an IPv6 peer by
-- its /64) and per account from all sources together (source '').
create unlogged table auth.sign_in_failures (
  account bytea not null,
  source text not null,
  failures integer not null check (failures > 0),
  first_failure_at timestamptz not null,
  primary key (account, source)
);
create index sign_in_failures_age on auth.sign_in_failures (first_failure_at);
alter table auth.sign_in_failures enable row level security;
revoke all on auth.sign_in_failures from public, anon, authenticated, service_role;

-- Attempts being checked: each counts as a failure until its gateway ends it, so that a burst of
-- parallel guesses is not checked beyond the limit. An attempt holds its place for one minute at
-- most (`lease_until`), then stops counting on its own: an attempt of a gateway that died
-- mid-check leaks nothing. A check takes the wait (at most 3.2 s) and the password check (the
-- gateway's statement timeout, 15 s by default), well inside the lease.
create unlogged table auth.sign_in_attempts (
  id uuid primary key,
  account bytea not null,
  source text not null,
  lease_until timestamptz not null
);
create index sign_in_attempts_account on auth.sign_in_attempts (account, source);
create index sign_in_attempts_lease on auth.sign_in_attempts (lease_until);
alter table auth.sign_in_attempts enable row level security;
revoke all on auth.sign_in_attempts from public, anon, authenticated, service_role;

-- The e-mail requests of the last minute, one per kind and address. The slot is taken by the
-- request whether or not a mail goes out (an unknown address, a confirmed account), so that a
-- refusal tells nothing about the account; `slot` names the request that took it.
create unlogged table auth.mail_slots (
  kind text not null check (kind in ('signup', 'resend', 'recovery')),
  address bytea not null,
  slot uuid not null,
  taken_at timestamptz not null,
  primary key (kind, address)
);
create index mail_slots_age on auth.mail_slots (taken_at);
alter table auth.mail_slots enable row level security;
revoke all on auth.mail_slots from public, anon, authenticated, service_role;

create function auth.limit_key(p_email text) returns bytea
language sql immutable
set search_path = pg_catalog
as $$ select sha256(convert_to(auth.account_key(p_email), 'UTF8')) $$;

-- Everything that changes an account's sign-in counts holds this lock: an admission sees each
-- attempt either in flight or ended, never neither.
create function auth.sign_in_lock(p_account bytea) returns void
language sql volatile
set search_path = pg_catalog
as $$ select pg_advisory_xact_lock(('x' || encode(substr(p_account, 1, 8), 'hex'))::bit(64)::bigint) $$;

-- Removes up to four rows of each table that no longer count. Rows locked by a call in progress
-- are left to a later one.
create function auth.limits_prune(p_now timestamptz) returns void
language sql volatile
set search_path = pg_catalog
as $$
  delete from auth.sign_in_attempts
   where id in (select id from auth.sign_in_attempts where lease_until <= p_now
                 order by lease_until limit 4 for update skip locked);
  delete from auth.sign_in_failures
   where (account, source) in (select account, source from auth.sign_in_failures
                                where first_failure_at <= p_now - interval '10 minutes'
                                order by first_failure_at limit 4 for update skip locked);
  delete from auth.mail_slots
   where (kind, address) in (select kind, address from auth.mail_slots
                              where taken_at <= p_now - interval '60 seconds'
                              order by taken_at limit 4 for update skip locked);
$$;

-- Admits a password check for `p_email` from `p_source`: {attempt, delay} with the wait in
-- milliseconds before the check, or LA001 over_request_rate_limit when this source has made 20
-- wrong guesses for the account within 10 minutes (its attempts in flight counted as such). Other
-- sources are not refused; beyond 20 wrong guesses for the account from all sources together each
-- attempt waits 0.2 s, twice as long per further one, at most 3.2 s, so that guesses from many
-- sources get slow while the owner still gets in. The caller ends the attempt with
-- auth.sign_in_end.
create function auth.sign_in_admit(p_email text, p_source text,
                                   p_now timestamptz default clock_timestamp())
returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_account bytea := auth.limit_key(p_email);
  v_source_failures integer;
  v_account_failures integer;
  v_source_flight integer;
  v_account_flight integer;
  v_beyond integer;
  v_delay integer := 0;
  v_id uuid := gen_random_uuid();
begin
  if p_source is null or length(p_source) not between 1 and 64 or p_now is null then
    raise exception using errcode = '22023', message = 'invalid_source';
  end if;
  perform auth.sign_in_lock(v_account);
  perform auth.limits_prune(p_now);
  select coalesce(sum(failures) filter (where source = p_source), 0),
         coalesce(sum(failures) filter (where source = ''), 0)
    into v_source_failures, v_account_failures
    from auth.sign_in_failures
   where account = v_account and source in (p_source, '')
     and first_failure_at > p_now - interval '10 minutes';
  select count(*) filter (where source = p_source), count(*)
    into v_source_flight, v_account_flight
    from auth.sign_in_attempts
   where account = v_account and lease_until > p_now;
  if v_source_failures + v_source_flight >= 20 then
    raise exception using errcode = 'LA001', message = 'over_request_rate_limit';
  end if;
  v_beyond := v_account_failures + v_account_flight - 20;
  if v_beyond >= 0 then
    v_delay := least(3200, 200 * (2 ^ least(v_beyond, 5)))::integer;
  end if;
  insert into auth.sign_in_attempts (id, account, source, lease_until)
  values (v_id, v_account, p_source, p_now + interval '1 minute');
  return jsonb_build_object('attempt', v_id, 'delay', v_delay);
end
$$;

-- Ends an attempt: `failed` (a wrong password) counts for its source and its account;
-- `succeeded` (the right password) clears its source's count for the account unless other
-- attempts from there are still being checked (the account's count stays: guesses from elsewhere
-- go on regardless); `unjudged` (the check did not decide, e.g. the database failed) counts as
-- neither. An attempt no longer known (ended, or its lease ran out and it was removed) changes
-- nothing.
create function auth.sign_in_end(p_attempt uuid, p_outcome text,
                                 p_now timestamptz default clock_timestamp())
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_account bytea;
  v_source text;
begin
  if p_outcome is null or p_outcome not in ('failed', 'succeeded', 'unjudged') or p_now is null then
    raise exception using errcode = '22023', message = 'invalid_outcome';
  end if;
  select account, source into v_account, v_source from auth.sign_in_attempts where id = p_attempt;
  if not found then
    return;
  end if;
  perform auth.sign_in_lock(v_account);
  delete from auth.sign_in_attempts where id = p_attempt;
  if not found then
    return;
  end if;
  if p_outcome = 'failed' then
    insert into auth.sign_in_failures as f (account, source, failures, first_failure_at)
    values (v_account, v_source, 1, p_now), (v_account, '', 1, p_now)
    on conflict (account, source) do update
      set failures = case when f.first_failure_at > p_now - interval '10 minutes'
                          then f.failures + 1 else 1 end,
          first_failure_at = case when f.first_failure_at > p_now - interval '10 minutes'
                                  then f.first_failure_at else p_now end;
  elsif p_outcome = 'succeeded'
        and not exists (select 1 from auth.sign_in_attempts
                         where account = v_account and source = v_source and lease_until > p_now) then
    delete from auth.sign_in_failures where account = v_account and source = v_source;
  end if;
end
$$;

-- Takes the minute of `p_kind` (signup, resend, recovery) for `p_email`: the slot's id, or LA001
-- over_email_send_rate_limit when a request took it less than 60 seconds ago.
create function auth.mail_reserve(p_kind text, p_email text,
                                  p_now timestamptz default clock_timestamp())
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_slot uuid;
begin
  if p_kind is null or p_kind not in ('signup', 'resend', 'recovery') or p_now is null then
    raise exception using errcode = '22023', message = 'invalid_mail_kind';
  end if;
  perform auth.limits_prune(p_now);
  insert into auth.mail_slots as s (kind, address, slot, taken_at)
  values (p_kind, auth.limit_key(p_email), gen_random_uuid(), p_now)
  on conflict (kind, address) do update
    set slot = excluded.slot, taken_at = excluded.taken_at
    where s.taken_at <= excluded.taken_at - interval '60 seconds'
  returning slot into v_slot;
  if v_slot is null then
    raise exception using errcode = 'LA001', message = 'over_email_send_rate_limit';
  end if;
  return v_slot;
end
$$;

-- Gives the minute back when the request that took it was refused before anything was sent (bad
-- input, the database failing), so that a corrected request may follow at once. A slot taken
-- since by another request stays.
create function auth.mail_release(p_kind text, p_email text, p_slot uuid) returns void
language sql volatile security definer
set search_path = pg_catalog
as $$
  delete from auth.mail_slots
   where kind = p_kind and address = auth.limit_key(p_email) and slot = p_slot;
$$;

grant execute on function
  auth.sign_in_admit(text, text, timestamptz), auth.sign_in_end(uuid, text, timestamptz),
  auth.mail_reserve(text, text, timestamptz), auth.mail_release(text, text, uuid)
  to lornavi_gateway;
