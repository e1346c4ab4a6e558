-- Route watch and Web Push.
--
-- lq_route_watch: one watched route (origin, destination) per organisation and user, for owners
-- and dispatchers; saved with lq_route_watch_save.
--
-- Web Push: a browser's subscription (endpoint and keys) is kept in app.push_subscriptions, at
-- most five per user, read only by the function service's sender. Every insert into
-- lq_notifications or lq_activity_alerts queues, in its own transaction, one message per
-- subscription of the row's user in app.push_queue and wakes the senders on the channel
-- `lornavi_push`. The function service publishes its public key (and whether loopback test
-- endpoints are allowed) into app.push_config when it starts; without a key nothing is queued
-- and lq_push_config answers `configured` false.
--
-- One sender leads: it holds a session-level advisory lock on its listening connection and has an
-- epoch number in app.push_config. Each message is queued with a lease for the leader of the
-- moment (`leased_to`, `leased_until`), and the NOTIFY names that leader and the messages: the
-- leader sends the messages of its own leases straight from the NOTIFY to subscriptions whose
-- keys it already knows (the NOTIFY names each subscription's key revision), takes them with
-- app.push_take while the requests are on their way, and records the outcomes in that
-- transaction. Every other sender skips a message while its lease is live and its leader is
-- still the one in app.push_config; a message of a leader that is gone is anybody's (once
-- another sender holds the lock and has a new epoch) or, at the latest, when its lease ends. A
-- retry is due for anybody.
--
-- A leader that dies between its request and its record leaves the message to be sent again:
-- browsers show a message again under the same tag, replacing the one shown, so a rare second
-- copy after a crash costs one repeated alert, while a message lost would cost the alert.

-- ---------------------------------------------------------------------------------------------
-- Route watch

create table public.lq_route_watch (
  org_id uuid not null references public.lq_organizations on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  origin text not null default '' check (char_length(origin) <= 100),
  destination text not null default '' check (char_length(destination) <= 100),
  enabled boolean not null default false,
  updated_at timestamptz not null default now(),
  primary key (org_id, user_id)
);
-- Matching a new listing against the enabled watches of every organisation.
create index lq_route_watch_enabled on public.lq_route_watch (lower(origin), lower(destination))
  where enabled;

alter table public.lq_route_watch enable row level security;
grant select on public.lq_route_watch to authenticated, service_role;
create policy lq_route_watch_read_own on public.lq_route_watch
  for select to authenticated
  using (user_id = (select auth.uid()) and app.is_member(org_id, array['owner', 'dispatcher']));

-- Saves the caller's watch for one organisation. Stopping (p_enabled false) keeps the texts: a
-- stop with both texts blank (the form emptied) keeps the stored route, so that switching the
-- watch on again needs no typing; a stop with texts stores them. A watch that is on needs a text.
--
-- The alerts of kind `listing` ("new load on your watched route") are raised by the exchange's
-- publishing: it inserts one lq_activity_alerts row per enabled watch of another organisation
-- whose texts match the new listing's route (index lq_route_watch_enabled), and the push queue
-- below takes them like any other alert.
create or replace function public.lq_route_watch_save(p_org uuid, p_origin text, p_destination text,
                                                      p_enabled boolean)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  -- Trimmed of white space at both ends, as the form trims them.
  v_origin text := regexp_replace(coalesce(p_origin, ''), '^[[:space:]]+|[[:space:]]+$', '', 'g');
  v_destination text := regexp_replace(coalesce(p_destination, ''), '^[[:space:]]+|[[:space:]]+$', '', 'g');
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  if p_org is null or not app.is_member(p_org, array['owner', 'dispatcher']) then
    raise exception using errcode = '42501', message = 'route_watch_forbidden';
  end if;
  if p_enabled is null then
    raise exception using errcode = '22023', message = 'invalid_enabled';
  end if;
  if char_length(v_origin) > 100 or char_length(v_destination) > 100
     or v_origin ~ '[[:cntrl:]]' or v_destination ~ '[[:cntrl:]]' then
    raise exception using errcode = '22023', message = 'invalid_route_text';
  end if;
  if p_enabled and v_origin = '' and v_destination = '' then
    raise exception using errcode = '22023', message = 'route_watch_empty';
  end if;
  insert into public.lq_route_watch (org_id, user_id, origin, destination, enabled)
  values (p_org, auth.uid(), v_origin, v_destination, p_enabled)
  on conflict (org_id, user_id) do update
    set origin = case when excluded.enabled or excluded.origin <> '' or excluded.destination <> ''
                      then excluded.origin else lq_route_watch.origin end,
        destination = case when excluded.enabled or excluded.origin <> '' or excluded.destination <> ''
                           then excluded.destination else lq_route_watch.destination end,
        enabled = excluded.enabled, updated_at = now();
end
$$;
grant execute on function public.lq_route_watch_save(uuid, text, text, boolean) to authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Web Push: configuration, subscriptions, queue

-- One row at most: what the function service that started last published. Every service of a
-- deployment uses the same key pair (the data folder's or the operator's setting).
create table app.push_config (
  singleton boolean primary key default true check (singleton),
  public_key text not null default '',
  allow_loopback boolean not null default false,
  updated_at timestamptz not null default now(),
  -- The epoch of the sender that leads (app.push_lead), null while none has led.
  leader_epoch bigint
);
alter table app.push_config enable row level security;
revoke all on app.push_config from public, anon, authenticated, service_role;

create sequence app.push_leader_epoch;
revoke all on sequence app.push_leader_epoch from public;

-- A subscription's keys (and endpoint) as a sender last encrypted to them: a new revision with
-- every change, so that a sender never sends ahead with keys it remembers from before.
create sequence app.push_key_revision;
revoke all on sequence app.push_key_revision from public;

create table app.push_subscriptions (
  id bigint generated always as identity primary key,
  user_id uuid not null references auth.users on delete cascade,
  endpoint text not null unique,
  p256dh text not null,
  auth text not null,
  language text not null check (language in ('sr', 'en', 'de')),
  created_at timestamptz not null default now(),
  -- Subscribed again or delivered to: the sixth device of a user replaces the one used longest ago.
  used_at timestamptz not null default clock_timestamp(),
  key_revision bigint not null default nextval('app.push_key_revision')
);
create index push_subscriptions_user on app.push_subscriptions (user_id, used_at);
alter table app.push_subscriptions enable row level security;
revoke all on app.push_subscriptions from public, anon, authenticated, service_role;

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

create table app.push_queue (
  id bigint generated always as identity primary key,
  subscription_id bigint not null references app.push_subscriptions on delete cascade,
  body text not null,
  silent boolean not null,
  created_at timestamptz not null default now(),
  due_at timestamptz not null default now(),
  attempts integer not null default 0,
  -- The leader the message is leased to (its epoch) and until when; null: no lease.
  leased_to bigint,
  leased_until timestamptz
);
create index push_queue_due on app.push_queue (due_at, id);
create index push_queue_subscription on app.push_queue (subscription_id);
alter table app.push_queue enable row level security;
revoke all on app.push_queue from public, anon, authenticated, service_role;

-- What a lock screen shows: the kind's text alone, never a person, place, price or id. The same
-- texts as config/alert-kinds.json.
create table app.push_texts (
  kind text primary key,
  sr text not null,
  en text not null,
  de text not null
);
alter table app.push_texts enable row level security;
revoke all on app.push_texts from public, anon, authenticated, service_role;
insert into app.push_texts (kind, sr, en, de) values
  ('service', 'Stalna ponuda uskoro ističe — obnovite je', 'Standing offer expires soon — renew it', 'Dauerangebot läuft bald ab — bitte erneuern'),
  ('message', 'Nova privatna poruka', 'New private message', 'Neue private Nachricht'),
  ('bid', 'Nova privatna ponuda', 'New private offer', 'Neues privates Angebot'),
  ('job_message', 'Nova poruka uz turu', 'New job message', 'Neue Tournachricht'),
  ('listing', 'Nova tura na praćenoj ruti', 'New load on your watched route', 'Neue Fracht auf Ihrer Suchroute'),
  ('created', 'Dodeljena nova tura', 'New job assigned', 'Neue Tour zugewiesen'),
  ('complete', 'Potvrđena stanica', 'Stop completed', 'Halt bestätigt'),
  ('reassign', 'Promenjen vozač', 'Driver changed', 'Fahrer geändert'),
  ('cancel', 'Tura otkazana', 'Job cancelled', 'Tour storniert'),
  ('resume', 'Tura ponovo aktivna', 'Job resumed', 'Tour wieder aktiv'),
  ('issue', 'Prijavljen problem', 'Issue reported', 'Problem gemeldet');

-- The push key as the pages need it: {configured, publicKey}.
create or replace function public.lq_push_config() returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_key text;
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  select public_key into v_key from app.push_config;
  return json_build_object('configured', coalesce(v_key, '') <> '', 'publicKey', coalesce(v_key, ''));
end
$$;
grant execute on function public.lq_push_config() to authenticated, service_role;

-- Bytes of unpadded base64url text, or null when the text is not that.
create or replace function app.base64url_bytes(p_text text) returns bytea
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v text := p_text;
begin
  if v is null or v !~ '^[A-Za-z0-9_-]*={0,2}$' then
    return null;
  end if;
  v := translate(rtrim(v, '='), '-_', '+/');
  if length(v) % 4 = 1 then
    return null;
  end if;
  return decode(v || repeat('=', (4 - length(v) % 4) % 4), 'base64');
exception when others then
  return null;
end
$$;
revoke all on function app.base64url_bytes(text) from public;

create or replace function app.bytes_number(p_bytes bytea) returns numeric
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  n numeric := 0;
begin
  for i in 0 .. length(p_bytes) - 1 loop
    n := n * 256 + get_byte(p_bytes, i);
  end loop;
  return n;
end
$$;
revoke all on function app.bytes_number(bytea) from public;

-- Whether 65 bytes are an uncompressed point of the curve P-256 (0x04, x, y with
-- y² = x³ − 3x + b mod p): a key that is not one could never be encrypted to, so it is refused
-- when the browser subscribes rather than failing at every alert.
create or replace function app.is_p256_point(p_key bytea) returns boolean
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  p constant numeric := 2::numeric ^ 256 - 2::numeric ^ 224 + 2::numeric ^ 192 + 2::numeric ^ 96 - 1;
  b constant numeric := app.bytes_number(
    '\x5ac635d8aa3a93e7b3ebbd55769886bc651d06b0cc53b0f63bce3c3e27d2604b'::bytea);
  x numeric;
  y numeric;
begin
  if p_key is null or length(p_key) <> 65 or get_byte(p_key, 0) <> 4 then
    return false;
  end if;
  x := app.bytes_number(substring(p_key from 2 for 32));
  y := app.bytes_number(substring(p_key from 34 for 32));
  if x >= p or y >= p then
    return false;
  end if;
  return mod(y * y, p) = mod(mod(x * x * x - 3 * x + b, p) + p, p);
end
$$;
revoke all on function app.is_p256_point(bytea) from public;

-- A push service's address as this backend will POST to it: https, at most 1 KiB, no user or
-- password, a host and nothing the URL parser of the sender would read otherwise. Plain http only
-- to a loopback address, and only while the running function service allows it (its test
-- setting). Whether the host's addresses are public is checked by the sender when it connects.
create or replace function app.push_endpoint_ok(p_endpoint text) returns boolean
language plpgsql stable
set search_path = pg_catalog
as $$
declare
  v_authority text;
begin
  if p_endpoint is null or octet_length(p_endpoint) > 1024 then
    return false;
  end if;
  -- Printable ASCII only: no spaces, controls, backslashes or characters a parser might fold.
  if p_endpoint !~ '^[!-~]+$' or position('\' in p_endpoint) > 0 then
    return false;
  end if;
  if p_endpoint ~ '^https://' then
    v_authority := substring(p_endpoint from '^https://([^/?#]*)');
  elsif p_endpoint ~ '^http://'
        and exists (select 1 from app.push_config where allow_loopback) then
    v_authority := substring(p_endpoint from '^http://([^/?#]*)');
    if v_authority !~ '^(127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}|\[::1\]|localhost)(:[0-9]{1,5})?$' then
      return false;
    end if;
  else
    return false;
  end if;
  -- Credentials in the URL (user:password@host) are refused, as is an empty host.
  return v_authority !~ '@'
     and v_authority ~ '^([A-Za-z0-9.-]+|\[[0-9A-Fa-f:.]+\])(:[0-9]{1,5})?$'
     and v_authority !~ '^(:|$)';
end
$$;
revoke all on function app.push_endpoint_ok(text) from public;

-- Stores the caller's subscription for this browser (the subscription's JSON form:
-- {endpoint, expirationTime, keys: {p256dh, auth}}). The same endpoint again updates it; an
-- endpoint another user had (the same browser, another account) moves to the caller and drops
-- what was queued for the other user; a sixth device replaces the one used longest ago.
create or replace function public.lq_push_subscribe(p_subscription jsonb, p_language text)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_endpoint text;
  v_p256dh text;
  v_auth text;
  v_key bytea;
  v_secret bytea;
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  if p_language is null or p_language not in ('sr', 'en', 'de') then
    raise exception using errcode = '22023', message = 'invalid_language';
  end if;
  if p_subscription is null or jsonb_typeof(p_subscription) <> 'object'
     or jsonb_typeof(p_subscription -> 'endpoint') is distinct from 'string'
     or jsonb_typeof(p_subscription -> 'keys') is distinct from 'object'
     or jsonb_typeof(p_subscription -> 'keys' -> 'p256dh') is distinct from 'string'
     or jsonb_typeof(p_subscription -> 'keys' -> 'auth') is distinct from 'string' then
    raise exception using errcode = '22023', message = 'invalid_subscription';
  end if;
  v_endpoint := p_subscription ->> 'endpoint';
  v_p256dh := p_subscription -> 'keys' ->> 'p256dh';
  v_auth := p_subscription -> 'keys' ->> 'auth';
  if not app.push_endpoint_ok(v_endpoint) then
    raise exception using errcode = '22023', message = 'invalid_endpoint';
  end if;
  v_key := app.base64url_bytes(v_p256dh);
  if length(v_p256dh) > 100 or not coalesce(app.is_p256_point(v_key), false) then
    raise exception using errcode = '22023', message = 'invalid_p256dh';
  end if;
  v_secret := app.base64url_bytes(v_auth);
  if length(v_auth) > 40 or v_secret is null or length(v_secret) <> 16 then
    raise exception using errcode = '22023', message = 'invalid_auth';
  end if;

  -- One user's subscribes run one at a time, so that two devices at once cannot pass the cap.
  perform pg_advisory_xact_lock(hashtextextended('lornavi_push:' || auth.uid()::text, 0));
  delete from app.push_subscriptions where endpoint = v_endpoint and user_id <> auth.uid();
  insert into app.push_subscriptions (user_id, endpoint, p256dh, auth, language)
  values (auth.uid(), v_endpoint, v_p256dh, v_auth, p_language)
  on conflict (endpoint) do update
    set p256dh = excluded.p256dh, auth = excluded.auth, language = excluded.language,
        used_at = clock_timestamp();
  delete from app.push_subscriptions
   where id in (select id from app.push_subscriptions
                 where user_id = auth.uid()
                 order by used_at desc, id desc
                 offset 5);
end
$$;
grant execute on function public.lq_push_subscribe(jsonb, text) to authenticated, service_role;

-- Removes the caller's subscription of this endpoint; an endpoint the caller has not (any more)
-- succeeds too, so that a sign-out never fails on it.
create or replace function public.lq_push_unsubscribe(p_endpoint text) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  delete from app.push_subscriptions where endpoint = p_endpoint and user_id = auth.uid();
end
$$;
grant execute on function public.lq_push_unsubscribe(text) to authenticated, service_role;

-- Queues one message per subscription of the new alert's user, in the insert's transaction, and
-- wakes the senders. Only members who are still active in the alert's organisation get one, and
-- only while push is configured; `silent` follows the user's sound switch; each message is leased
-- to the leader of the moment. The NOTIFY carries
-- {"leader": epoch or null, "messages": [[message id, subscription id, key revision, body,
-- silent], ...]} (a plain wake when that would not fit): no endpoint and no key, as any session
-- of the database may LISTEN, only the kind's generic text. An empty payload (or one a sender
-- cannot read) still means "look at the queue".
--
-- One statement reads the subscriptions once: each message takes its id from the queue's own
-- sequence as it is selected, so that the same rows are inserted and named in the NOTIFY.
create or replace function app.push_enqueue() returns trigger
language plpgsql security definer
set search_path = pg_catalog
as $$
declare
  v_sent text;
begin
  with config as (
    select c.leader_epoch
      from app.push_config c
     where c.public_key <> ''
       and exists (select 1 from public.lq_members m
                    where m.org_id = new.org_id and m.user_id = new.user_id and m.active)
  ), messages as (
    -- Selected once (a statement's WITH query is), so the ids inserted are the ids announced.
    select nextval('app.push_queue_id_seq'::regclass) as id, s.id as subscription_id,
           s.key_revision,
           case s.language when 'sr' then t.sr when 'de' then t.de else t.en end as body,
           not coalesce(lp.sound_enabled, true) as silent,
           c.leader_epoch
      from config c
      join app.push_subscriptions s on s.user_id = new.user_id
      join app.push_texts t on t.kind = new.kind
      left join app.live_preferences lp on lp.user_id = s.user_id
  ), queued as (
    insert into app.push_queue (id, subscription_id, body, silent, leased_to, leased_until)
    overriding system value
    select m.id, m.subscription_id, m.body, m.silent, m.leader_epoch,
           case when m.leader_epoch is not null then now() + interval '10 seconds' end
      from messages m
  ), notice as (
    select json_build_object('leader', min(m.leader_epoch),
                             'messages', json_agg(json_build_array(m.id, m.subscription_id,
                                                                   m.key_revision, m.body, m.silent)
                                                  order by m.id))::text as payload
      from messages m
    having count(*) > 0
  )
  -- NOTIFY takes at most 8000 bytes; five devices' messages stay far below, but a plain wake is
  -- always right.
  select pg_notify('lornavi_push', case when octet_length(n.payload) < 7900 then n.payload else '' end)::text
    into v_sent
    from notice n;
  return null;
end
$$;
revoke all on function app.push_enqueue() from public;

create trigger lq_notifications_push after insert on public.lq_notifications
  for each row execute function app.push_enqueue();
create trigger lq_activity_alerts_push after insert on public.lq_activity_alerts
  for each row execute function app.push_enqueue();

-- ---------------------------------------------------------------------------------------------
-- The sender's side: called by the function service's own login only (its sessions, whatever
-- role they took), never by a request role.

create or replace function app.require_push_sender() returns void
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if session_user <> 'lornavi_functions' then
    raise exception using errcode = '42501', message = 'push_sender_only';
  end if;
end
$$;
revoke all on function app.require_push_sender() from public;

-- The key of the starting service ('' when it has none) and its loopback test setting.
create or replace function app.push_publish(p_public_key text, p_allow_loopback boolean) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_push_sender();
  if p_public_key <> '' and not coalesce(app.is_p256_point(app.base64url_bytes(p_public_key)), false) then
    raise exception using errcode = '22023', message = 'invalid_public_key';
  end if;
  insert into app.push_config (singleton, public_key, allow_loopback)
  values (true, coalesce(p_public_key, ''), coalesce(p_allow_loopback, false))
  on conflict (singleton) do update
    set public_key = excluded.public_key, allow_loopback = excluded.allow_loopback, updated_at = now();
end
$$;
revoke all on function app.push_publish(text, boolean) from public;
grant execute on function app.push_publish(text, boolean) to lornavi_functions;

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

-- The outcome of one message: `done` (delivered: the subscription counts as used), `drop`,
-- `gone` (the push service no longer knows the subscription: it and its queue go), or `retry`
-- after p_delay_seconds (which also ends the message's lease, so that any sender may take it when
-- due).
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
revoke all on function app.push_settle(bigint, text, double precision) from public;
grant execute on function app.push_settle(bigint, text, double precision) to lornavi_functions;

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
