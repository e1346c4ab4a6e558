-- One sender leads: it sends an alert's messages as soon as it hears of them.
--
-- Up to now every sender claimed messages (`for update skip locked`) before sending them, so an
-- alert waited for a round trip to the database between its NOTIFY and its first request. Now
-- one sender at a time leads: it holds a session-level advisory lock on its listening
-- connection and has an epoch number in app.push_config. Each message is queued with a lease for
-- the leader of the moment (`leased_to`, `leased_until`), and the NOTIFY names that leader: the
-- leader sends the messages of its own leases straight from the NOTIFY to subscriptions whose
-- keys it already knows (the NOTIFY names each subscription's key revision), takes the messages
-- with `app.push_take` while the requests are on their way, and records the outcomes in that
-- transaction. Every other sender skips a message while its lease is live and its leader is
-- still the one in app.push_config; a message of a leader that is gone is anybody's (once
-- another sender holds the lock and has a new epoch) or, at the latest, when its lease ends.
-- A retry is due for anybody.
--
-- A leader that dies between its request and its record leaves the message to be sent again,
-- as a sender did that died mid-way before: browsers show a message again under the same tag,
-- replacing the one shown, so a rare second copy after a crash costs one repeated alert, while
-- a message lost would cost the alert.

alter table app.push_config
  add column leader_epoch bigint;

create sequence app.push_leader_epoch;
revoke all on sequence app.push_leader_epoch from public;

-- A subscription's keys (and endpoint) as a sender last encrypted to them: a new revision with
-- every change, so that a sender never sends ahead with keys it remembers from before.
create sequence app.push_key_revision;
revoke all on sequence app.push_key_revision from public;
alter table app.push_subscriptions
  add column key_revision bigint not null default nextval('app.push_key_revision');

create or replace function app.push_key_revise() returns trigger
language plpgsql
set search_path = pg_catalog
as $$
begin
  new.key_revision := nextval('app.push_key_revision');
  return new;
end
$$;
revoke all on function app.push_key_revise() from public;

create trigger push_subscriptions_key_revision before update on app.push_subscriptions
  for each row
  when (old.endpoint is distinct from new.endpoint or old.p256dh is distinct from new.p256dh
        or old.auth is distinct from new.auth)
  execute function app.push_key_revise();

alter table app.push_queue
  add column leased_to bigint,
  add column leased_until timestamptz;

-- The NOTIFY now carries {"leader": epoch or null, "messages": [[message id, subscription id,
-- key revision, body, silent], ...]}; still no endpoint and no key.
create or replace function app.push_enqueue() returns trigger
language plpgsql security definer
set search_path = pg_catalog
as $$
declare
  v_configured boolean;
  v_leader bigint;
  v_messages json;
  v_payload text;
begin
  select c.public_key <> '', c.leader_epoch into v_configured, v_leader from app.push_config c;
  if not coalesce(v_configured, false) then
    return null;
  end if;
  if not exists (select 1 from public.lq_members m
                  where m.org_id = new.org_id and m.user_id = new.user_id and m.active) then
    return null;
  end if;
  with queued as (
    insert into app.push_queue (subscription_id, body, silent, leased_to, leased_until)
    select s.id,
           case s.language when 'sr' then t.sr when 'de' then t.de else t.en end,
           not coalesce(lp.sound_enabled, true),
           v_leader,
           case when v_leader is not null then now() + interval '10 seconds' end
      from app.push_subscriptions s
      join app.push_texts t on t.kind = new.kind
      left join app.live_preferences lp on lp.user_id = s.user_id
     where s.user_id = new.user_id
    returning id, subscription_id, body, silent
  )
  select json_agg(json_build_array(q.id, q.subscription_id, s.key_revision, q.body, q.silent)
                  order by q.id)
    into v_messages
    from queued q
    join app.push_subscriptions s on s.id = q.subscription_id;
  if v_messages is not null then
    -- NOTIFY takes at most 8000 bytes; five devices' messages stay far below, but a plain wake
    -- is always right.
    v_payload := json_build_object('leader', v_leader, 'messages', v_messages)::text;
    perform pg_notify('lornavi_push', case when octet_length(v_payload) < 7900 then v_payload else '' end);
  end if;
  return null;
end
$$;
revoke all on function app.push_enqueue() from public;

-- Called on a sender's listening connection: takes the lead when no other session holds it and
-- answers the new epoch, else null. The lock is the session's until it ends.
create or replace function app.push_lead() returns bigint
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_epoch bigint;
begin
  perform app.require_push_sender();
  if not pg_try_advisory_lock(hashtextextended('lornavi_push:leader', 0)) then
    return null;
  end if;
  v_epoch := nextval('app.push_leader_epoch');
  update app.push_config set leader_epoch = v_epoch;
  return v_epoch;
end
$$;
revoke all on function app.push_lead() from public;
grant execute on function app.push_lead() to lornavi_functions;

-- Whether a queued message is free for a sender of epoch p_epoch (null: not leading) now: not
-- leased, its lease over, leased to that sender, or leased to a leader that has been replaced.
create or replace function app.push_free(p_leased_to bigint, p_leased_until timestamptz,
                                         p_epoch bigint, p_leader bigint)
returns boolean
language sql stable
set search_path = pg_catalog
as $$
  select p_leased_to is null or p_leased_until <= now() or p_leased_to = p_epoch
         or p_leased_to is distinct from p_leader
$$;
revoke all on function app.push_free(bigint, timestamptz, bigint, bigint) from public;

drop function app.push_claim(integer);

-- Takes up to p_limit due messages that are free for the caller (see push_free), leaving out
-- p_skip (those the caller is sending from a NOTIFY), and keeps them locked until the caller's
-- transaction ends: services sharing the queue skip each other's, and a service that dies
-- mid-way leaves them to the next one.
create or replace function app.push_claim(p_limit integer, p_epoch bigint, p_skip bigint[])
returns table (id bigint, subscription_id bigint, key_revision bigint, endpoint text, p256dh text,
               auth text, body text, silent boolean, attempts integer, age_seconds double precision)
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_leader bigint;
begin
  perform app.require_push_sender();
  select c.leader_epoch into v_leader from app.push_config c;
  return query
    select q.id, s.id, s.key_revision, s.endpoint, s.p256dh, s.auth, q.body, q.silent, q.attempts,
           extract(epoch from now() - q.created_at)::double precision
      from app.push_queue q
      join app.push_subscriptions s on s.id = q.subscription_id
     where q.id in (select c.id from app.push_queue c
                     where c.due_at <= now()
                       and app.push_free(c.leased_to, c.leased_until, p_epoch, v_leader)
                       and c.id <> all (coalesce(p_skip, '{}'))
                     order by c.due_at, c.id
                     limit greatest(1, least(p_limit, 100))
                     for update skip locked)
     order by q.id;
end
$$;
revoke all on function app.push_claim(integer, bigint, bigint[]) from public;
grant execute on function app.push_claim(integer, bigint, bigint[]) to lornavi_functions;

-- The leader's claim of messages it is already sending: those of p_ids still leased to it,
-- locked until its transaction ends (one that another session holds is left out), with what
-- they are now, so that the leader checks what it sent against them.
create or replace function app.push_take(p_ids bigint[], p_epoch bigint)
returns table (id bigint, subscription_id bigint, key_revision bigint, endpoint text, p256dh text,
               auth text, body text, silent boolean, attempts integer, age_seconds double precision)
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_push_sender();
  return query
    select q.id, s.id, s.key_revision, s.endpoint, s.p256dh, s.auth, q.body, q.silent, q.attempts,
           extract(epoch from now() - q.created_at)::double precision
      from app.push_queue q
      join app.push_subscriptions s on s.id = q.subscription_id
     where q.id in (select c.id from app.push_queue c
                     where c.id = any (p_ids) and c.leased_to = p_epoch
                     for update skip locked)
     order by q.id;
end
$$;
revoke all on function app.push_take(bigint[], bigint) from public;
grant execute on function app.push_take(bigint[], bigint) to lornavi_functions;

-- As before; a retry also ends the message's lease, so that any sender may take it when due.
create or replace function app.push_settle(p_id bigint, p_outcome text, p_delay_seconds double precision)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_subscription bigint;
begin
  perform app.require_push_sender();
  case p_outcome
    when 'done' then
      delete from app.push_queue where id = p_id returning subscription_id into v_subscription;
      update app.push_subscriptions set used_at = clock_timestamp() where id = v_subscription;
    when 'drop' then
      delete from app.push_queue where id = p_id;
    when 'gone' then
      delete from app.push_subscriptions
       where id = (select subscription_id from app.push_queue where id = p_id);
    when 'retry' then
      update app.push_queue
         set attempts = attempts + 1,
             due_at = clock_timestamp() + make_interval(secs => greatest(0, p_delay_seconds)),
             leased_to = null,
             leased_until = null
       where id = p_id;
    else
      raise exception using errcode = '22023', message = 'invalid_outcome';
  end case;
end
$$;

drop function app.push_next_due();

-- Seconds until the next message is free for the caller (see push_claim; null: none waits),
-- so that a sender sleeps exactly until a retry or the end of a lease.
create or replace function app.push_next_due(p_epoch bigint, p_skip bigint[])
returns double precision
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_leader bigint;
  v_next timestamptz;
begin
  perform app.require_push_sender();
  select c.leader_epoch into v_leader from app.push_config c;
  select min(case when app.push_free(q.leased_to, q.leased_until, p_epoch, v_leader) then q.due_at
                  else greatest(q.due_at, q.leased_until) end)
    into v_next
    from app.push_queue q
   where q.id <> all (coalesce(p_skip, '{}'));
  return case when v_next is null then null
              else greatest(0, extract(epoch from v_next - clock_timestamp()))::double precision end;
end
$$;
revoke all on function app.push_next_due(bigint, bigint[]) from public;
grant execute on function app.push_next_due(bigint, bigint[]) to lornavi_functions;
