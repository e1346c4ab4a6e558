-- Deals: what the two sides of a negotiation thread share (messages, offers in versions, the
-- agreement, freight documents and their bucket, reviews) and what only the functions below read
-- (forwarding progress and its events, delivery times, where each offer came from).
--
-- Who is who on a thread (app.threads, made by the exchange):
--   readers   active owners, dispatchers, viewers and billing members of either side. They read
--             the thread's rows below. Drivers read nothing of a deal: it carries prices.
--   writers   active owners and dispatchers of a side: messages and documents for their side,
--             offers on the bidder's side, reviews for their organisation.
--   accept    on the listing owner's side, owners and dispatchers whose membership may accept.
--   provider  the side that moves the goods: the bidder on a cargo listing, the listing's
--             organisation on a capacity listing. It records the forwarding progress.
-- Calls that name no organisation (lq_submit_bid, lq_accept_bid, progress actions) take the side
-- from the caller's memberships; a caller who writes for both sides is refused `ambiguous_side`.
--
-- Refusals: missing rights 42501 (`not_signed_in`, `deal_forbidden`, `accept_forbidden`,
-- `progress_forbidden`); bad values 22023 (`invalid_offer`, `invalid_body`, `invalid_document`,
-- `invalid_action`, `invalid_note`, `invalid_reference`, `invalid_stars`, `invalid_comment`,
-- `invalid_request_id`); business refusals P0001 with a word (`thread_not_found`,
-- `thread_closed`, `bid_stale`, `offer_expired`, `indicative_quote`, `verification_required`,
-- `document_missing`, `document_limit`, `document_replaced`, `progress_changed`,
-- `progress_unavailable`, `not_delivered`, `rating_closed`, `already_rated`, `request_conflict`,
-- `ambiguous_side`).
--
-- Locks: every call that changes a deal takes the thread's lock (a transaction advisory lock on
-- its id) and then the listing's row, and reads the thread's state only after both, so that of a
-- revision and an acceptance one wins and the other sees what it did. The thread is locked by an
-- advisory lock rather than its row because an acceptance closes the listing's other threads,
-- and closing a listing closes all of them, while calls on those threads may be waiting for the
-- listing: with row locks each would wait for the other.
--
-- Instants handed out as `created_at` (and an offer's `valid_until`) are texts in the one form of
-- app.utc_text (UTC, microseconds, fixed width) with collation C, so that text order is time
-- order and a value sent back in a filter compares exactly.

-- ---------------------------------------------------------------------------------------------
-- Sides


-- The organisations whose deals the caller reads (active owner, dispatcher, viewer and billing
-- memberships) are, in the rules below, a sub-select of the caller's own memberships written out
-- in each rule: an init plan evaluated once per statement, also inside a sub-select run once per
-- row. (A function holding it costs more than the whole page read: a definer's SQL function is
-- planned in every transaction, a PL/pgSQL one sets its search path on every call.)
--
-- The thread itself is read under that rule, and every relation of a deal is read under "its
-- thread is visible": a scalar sub-select of the thread by its key in the relation's rule, run
-- once per row as an index lookup (an EXISTS lets the planner hash every thread the caller sees
-- first; a function holding the test would plan its query once per row). The pages never read
-- app.threads: it is not a `lq_` relation.
grant select on app.threads to authenticated;
create policy threads_read on app.threads
  for select to authenticated
  using (array[owner_org, bidder_org]
         && (select coalesce(array_agg(m.org_id), '{}') from public.lq_members m
                 where m.user_id = (select auth.uid()) and m.active
                   and m.role in ('owner', 'dispatcher', 'viewer', 'billing')));

-- Whether the user writes (owner or dispatcher, active) for the organisation.
create or replace function app.writes_for(p_org uuid, p_user uuid) returns boolean
language sql stable
set search_path = pg_catalog
as $$
  select exists (select 1 from public.lq_members m
                  where m.org_id = p_org and m.user_id = p_user and m.active and m.role in ('owner', 'dispatcher'))
$$;
revoke all on function app.writes_for(uuid, uuid) from public;

-- The side that moves the goods: the bidder on a cargo listing, the listing's organisation on a
-- capacity listing.
create or replace function app.provider_org(t app.threads, l app.listings) returns uuid
language sql immutable
set search_path = pg_catalog
as $$ select case when l.kind = 'cargo' then t.bidder_org else t.owner_org end $$;
revoke all on function app.provider_org(app.threads, app.listings) from public;

-- Takes the thread's lock and then the listing's row (for update when the call may change the
-- listing, else for share), and answers the thread as it stands once both are held (the caller
-- reads the listing after it, under the lock). An unknown thread is `thread_not_found`.
create or replace function app.lock_deal(p_thread uuid, p_listing_update boolean) returns app.threads
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  t app.threads;
begin
  if p_thread is null then
    perform app.refuse('thread_not_found');
  end if;
  perform pg_advisory_xact_lock(hashtextextended('deal:' || p_thread::text, 0));
  select * into t from app.threads where id = p_thread;
  if t.id is null then
    perform app.refuse('thread_not_found');
  end if;
  if p_listing_update then
    perform from app.listings where id = t.listing_id for update;
  else
    perform from app.listings where id = t.listing_id for share;
  end if;
  -- Read again: a call that held the listing before may have closed the thread meanwhile.
  select * into t from app.threads where id = p_thread;
  return t;
end
$$;
revoke all on function app.lock_deal(uuid, boolean) from public;

-- Alerts of a kind about a thread for the owners and dispatchers of the receiving organisation
-- (never for the caller), routed to the thread.
create or replace function app.raise_deal_alerts(p_kind text, p_thread uuid, p_org uuid) returns void
language sql volatile
set search_path = pg_catalog
as $$
  insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
  select m.user_id, m.org_id, p_kind, p_thread::text
    from public.lq_members m
   where m.org_id = p_org and m.active and m.role in ('owner', 'dispatcher')
     and m.user_id is distinct from auth.uid()
$$;
revoke all on function app.raise_deal_alerts(text, uuid, uuid) from public;

-- A text argument trimmed, of p_min … p_limit characters with no control characters other than
-- line breaks and tabs, else 22023 with the word.
create or replace function app.deal_text(p_value text, p_min integer, p_limit integer, p_message text) returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  t text := regexp_replace(coalesce(p_value, ''), '^[[:space:]]+|[[:space:]]+$', '', 'g');
begin
  if char_length(t) not between p_min and p_limit or t ~ '[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]' then
    raise exception using errcode = '22023', message = p_message;
  end if;
  return t;
end
$$;
revoke all on function app.deal_text(text, integer, integer, text) from public;

-- The instant form of every `created_at` here.
create or replace function app.is_utc_text(p_value text) returns boolean
language sql immutable
set search_path = pg_catalog
as $$ select p_value ~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}\.[0-9]{6}Z$' $$;
revoke all on function app.is_utc_text(text) from public;

-- ---------------------------------------------------------------------------------------------
-- Messages

-- A message carries its thread's two sides (set from the thread on insert; a thread's sides never
-- change), so that its rule is the thread's without reading the thread: the history's pages are
-- the largest reads of a deal.
create table public.lq_messages (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references app.threads on delete cascade,
  owner_org uuid not null,
  bidder_org uuid not null,
  sender_id uuid references auth.users on delete set null,
  body text not null check (char_length(body) between 1 and 4000),
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at))
);
-- The history's cursor reads walk this index in both directions.
create index lq_messages_history on public.lq_messages (thread_id, created_at, id);
alter table public.lq_messages enable row level security;
grant select on public.lq_messages to authenticated, service_role;
create policy lq_messages_read on public.lq_messages
  for select to authenticated
  using (array[owner_org, bidder_org]
         && (select coalesce(array_agg(m.org_id), '{}') from public.lq_members m
                 where m.user_id = (select auth.uid()) and m.active
                   and m.role in ('owner', 'dispatcher', 'viewer', 'billing')));

create or replace function app.message_sides() returns trigger
language plpgsql
set search_path = pg_catalog
as $$
begin
  select t.owner_org, t.bidder_org into new.owner_org, new.bidder_org from app.threads t where t.id = new.thread_id;
  return new;
end
$$;
revoke all on function app.message_sides() from public;
create trigger lq_messages_sides before insert on public.lq_messages
  for each row execute function app.message_sides();

-- ---------------------------------------------------------------------------------------------
-- Offers (bids): a chain of versions per thread, each naming the one it revises.

create table public.lq_bids (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null references app.threads on delete cascade,
  version integer not null check (version >= 1),
  previous_id uuid references public.lq_bids on delete cascade,
  listing_version integer not null check (listing_version >= 1),
  amount_minor bigint not null check (amount_minor between 1 and 1000000000000),
  currency text not null check (currency ~ '^[A-Z]{3}$'),
  terms jsonb not null check (jsonb_typeof(terms) = 'object'),
  valid_until text collate "C" not null check (app.is_utc_text(valid_until)),
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at)),
  unique (thread_id, version),
  check ((version = 1) = (previous_id is null))
);
alter table public.lq_bids enable row level security;
grant select on public.lq_bids to authenticated, service_role;
create policy lq_bids_read on public.lq_bids
  for select to authenticated
  using (coalesce((select true from app.threads t where t.id = lq_bids.thread_id), false));

-- Who sent each offer and a hash of its arguments, so that the same offer sent again after a
-- lost answer is recognised (never served).
create table app.bid_origins (
  bid_id uuid primary key references public.lq_bids on delete cascade,
  created_by uuid references auth.users on delete set null,
  args_hash text not null
);
alter table app.bid_origins enable row level security;
revoke all on app.bid_origins from public, anon, authenticated, service_role;

-- The terms of an offer in their stored form: the offer fields of the bid form with its limits,
-- texts trimmed, cash details empty for bank payments; a forwarding quote is an object whose
-- price status is fixed or indicative (its other rules are judged before the call). Anything
-- else is 22023 `invalid_offer`.
create or replace function app.bid_terms(p_terms jsonb) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v_days jsonb;
  v_method text;
  v_quote jsonb;
  v_cash text;
  v_text text;
begin
  if p_terms is null or jsonb_typeof(p_terms) <> 'object' or octet_length(p_terms::text) > 65536
     or exists (select 1 from jsonb_object_keys(p_terms) k
                 where k not in ('tax', 'paymentMethod', 'paymentTrigger', 'paymentDays', 'payer', 'payee',
                                 'cashDetails', 'forwardingQuote', 'scope', 'excluded', 'notes'))
     or exists (select 1 from jsonb_each(p_terms) e
                 where e.key not in ('paymentDays', 'forwardingQuote') and jsonb_typeof(e.value) <> 'string') then
    perform app.bad_value('invalid_offer');
  end if;
  v_days := p_terms -> 'paymentDays';
  v_method := p_terms ->> 'paymentMethod';
  v_quote := p_terms -> 'forwardingQuote';
  if coalesce(p_terms ->> 'tax', '') not in ('included', 'excluded', 'not_applicable')
     or coalesce(v_method, '') not in ('bank', 'cash')
     or coalesce(p_terms ->> 'paymentTrigger', '') not in ('pickup', 'delivery', 'invoice', 'invoice_and_pod')
     or coalesce(jsonb_typeof(v_days), '') <> 'number' then
    perform app.bad_value('invalid_offer');
  end if;
  if v_days::text::numeric <> trunc(v_days::text::numeric) or v_days::text::numeric not between 0 and 365 then
    perform app.bad_value('invalid_offer');
  end if;
  if v_quote is not null and jsonb_typeof(v_quote) <> 'null'
     and (jsonb_typeof(v_quote) <> 'object' or octet_length(v_quote::text) > 32768
          or coalesce(v_quote ->> 'priceStatus', '') not in ('fixed', 'indicative')) then
    perform app.bad_value('invalid_offer');
  end if;
  v_cash := app.deal_text(p_terms ->> 'cashDetails', 0, 500, 'invalid_offer');
  if v_method = 'cash' and v_cash = '' then
    perform app.bad_value('invalid_offer');
  end if;
  v_text := app.deal_text(p_terms ->> 'payer', 1, 160, 'invalid_offer');
  return jsonb_build_object(
    'tax', p_terms ->> 'tax',
    'paymentMethod', v_method,
    'paymentTrigger', p_terms ->> 'paymentTrigger',
    'paymentDays', v_days,
    'payer', v_text,
    'payee', app.deal_text(p_terms ->> 'payee', 1, 160, 'invalid_offer'),
    'cashDetails', case when v_method = 'cash' then v_cash else '' end,
    'scope', app.deal_text(p_terms ->> 'scope', 1, 2000, 'invalid_offer'),
    'excluded', app.deal_text(p_terms ->> 'excluded', 0, 2000, 'invalid_offer'),
    'notes', app.deal_text(p_terms ->> 'notes', 0, 2000, 'invalid_offer'))
    || case when v_quote is not null and jsonb_typeof(v_quote) = 'object'
            then jsonb_build_object('forwardingQuote', v_quote) else '{}'::jsonb end;
end
$$;
revoke all on function app.bid_terms(jsonb) from public;

-- An instant argument as an ISO 8601 date and time with its zone (nothing PostgreSQL would also
-- read, such as `infinity` or `tomorrow`), else 22023 `invalid_offer`.
create or replace function app.offer_instant(p_value text) returns timestamptz
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if p_value is null
     or p_value !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,9})?)?(Z|[+-][0-9]{2}:[0-9]{2})$' then
    perform app.bad_value('invalid_offer');
  end if;
  return p_value::timestamptz;
exception when datetime_field_overflow or invalid_datetime_format then
  perform app.bad_value('invalid_offer');
end
$$;
revoke all on function app.offer_instant(text) from public;

-- A new version of the bidder's offer on an open thread: `p_previous` must be the newest offer
-- (null for the first), else `bid_stale`; the same offer sent again by the same member after a
-- lost answer answers the version it made. The offer's listing version is the listing's version
-- now; when the call was checked against an earlier version (`lornavi.checked_listing_version`,
-- set for the transaction by whoever checked it), the listing moved since: `bid_stale`.
create or replace function public.lq_submit_bid(p_thread uuid, p_previous uuid, p_amount bigint, p_currency text,
                                                p_terms jsonb, p_valid_until text) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  v_terms jsonb;
  v_until timestamptz;
  v_hash text;
  v_checked text := current_setting('lornavi.checked_listing_version', true);
  t app.threads;
  l app.listings;
  newest public.lq_bids;
  v_origin app.bid_origins;
  v_id uuid;
begin
  if p_amount is null or p_amount not between 1 and 1000000000000
     or p_currency is null or p_currency !~ '^[A-Z]{3}$' then
    perform app.bad_value('invalid_offer');
  end if;
  v_terms := app.bid_terms(p_terms);
  v_until := app.offer_instant(p_valid_until);
  t := app.lock_deal(p_thread, false);
  select * into l from app.listings where id = t.listing_id;
  if not app.writes_for(t.bidder_org, v_caller) then
    raise exception using errcode = '42501', message = 'deal_forbidden';
  end if;
  if app.writes_for(t.owner_org, v_caller) then
    perform app.refuse('ambiguous_side');
  end if;
  v_hash := md5(jsonb_build_array(p_thread, p_previous, p_amount, p_currency, v_terms, app.utc_text(v_until))::text);
  select * into newest from public.lq_bids b where b.thread_id = p_thread order by b.version desc limit 1;
  if newest.id is not null and newest.previous_id is not distinct from p_previous then
    select * into v_origin from app.bid_origins o where o.bid_id = newest.id;
    if v_origin.created_by = v_caller and v_origin.args_hash = v_hash then
      return newest.id;
    end if;
  end if;
  if t.status <> 'open' or l.status <> 'open' then
    perform app.refuse('thread_closed');
  end if;
  if p_previous is distinct from newest.id
     or (coalesce(v_checked, '') <> '' and v_checked is distinct from l.version::text) then
    perform app.refuse('bid_stale');
  end if;
  if v_until <= now() then
    perform app.refuse('offer_expired');
  end if;
  if l.kind = 'cargo' and not app.may_offer_transport(t.bidder_org) then
    perform app.refuse('verification_required');
  end if;
  insert into public.lq_bids (thread_id, version, previous_id, listing_version, amount_minor, currency, terms, valid_until)
  values (p_thread, coalesce(newest.version, 0) + 1, p_previous, l.version, p_amount, p_currency, v_terms,
          app.utc_text(v_until))
  returning id into v_id;
  insert into app.bid_origins (bid_id, created_by, args_hash) values (v_id, v_caller, v_hash);
  perform app.raise_deal_alerts('bid', p_thread, t.owner_org);
  return v_id;
end
$$;
grant execute on function public.lq_submit_bid(uuid, uuid, bigint, text, jsonb, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Agreements

create table public.lq_agreements (
  id uuid primary key default gen_random_uuid(),
  thread_id uuid not null unique references app.threads on delete cascade,
  bid_id uuid not null unique references public.lq_bids on delete cascade,
  snapshot jsonb not null check (jsonb_typeof(snapshot) = 'object'),
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at))
);
alter table public.lq_agreements enable row level security;
grant select on public.lq_agreements to authenticated, service_role;
create policy lq_agreements_read on public.lq_agreements
  for select to authenticated
  using (coalesce((select true from app.threads t where t.id = lq_agreements.thread_id), false));

-- When the goods of an agreement were delivered (the forwarding progress's `delivered`); ratings
-- open then for 14 days and reviews are revealed at the latest then.
create table app.deliveries (
  agreement_id uuid primary key references public.lq_agreements on delete cascade,
  delivered_at timestamptz not null default now()
);
alter table app.deliveries enable row level security;
revoke all on app.deliveries from public, anon, authenticated, service_role;

-- Forwarding progress of a sea, air, rail or multimodal agreement, and its events.
create table app.freight_progress (
  agreement_id uuid primary key references public.lq_agreements on delete cascade,
  version integer not null default 1 check (version >= 1),
  status text not null default 'accepted'
    check (status in ('accepted', 'booking_requested', 'booked', 'received', 'departed', 'arrived', 'delivered',
                      'cancelled')),
  reference text not null default '' check (char_length(reference) <= 200)
);
alter table app.freight_progress enable row level security;
revoke all on app.freight_progress from public, anon, authenticated, service_role;

create table app.freight_events (
  id uuid primary key default gen_random_uuid(),
  agreement_id uuid not null references public.lq_agreements on delete cascade,
  action text not null,
  note text not null default '' check (char_length(note) <= 1500),
  reference text not null default '' check (char_length(reference) <= 200),
  created_by uuid references auth.users on delete set null,
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at))
);
create index freight_events_agreement on app.freight_events (agreement_id, created_at, id);
alter table app.freight_events enable row level security;
revoke all on app.freight_events from public, anon, authenticated, service_role;

-- The private details as the agreement hands them to both sides: the two places with their
-- texts and the contacts (not the owner's own draft reference).
create or replace function app.agreement_details(p_details jsonb) returns jsonb
language sql immutable
set search_path = pg_catalog
as $$
  select coalesce(jsonb_object_agg(e.key,
           case when e.key in ('origin', 'destination') and jsonb_typeof(e.value) = 'object'
                then (select coalesce(jsonb_object_agg(f.key, f.value), '{}'::jsonb) from jsonb_each(e.value) f
                       where f.key in ('place', 'postalCode', 'country', 'contactName', 'phone', 'reference', 'notes'))
                else e.value end), '{}'::jsonb)
    from jsonb_each(coalesce(p_details, '{}'::jsonb)) e
   where e.key in ('origin', 'destination', 'contactName', 'contactPhone', 'contactEmail', 'notes')
$$;
revoke all on function app.agreement_details(jsonb) from public;

-- Accepts the thread's newest offer for the listing's organisation: an owner, or a dispatcher
-- allowed to accept. The offer must still be acceptable (thread and listing open, made for the
-- listing's current version, valid now, not an indicative quote), and the transport provider
-- reviewed. Makes the agreement with a snapshot of the listing and its private details, closes
-- the thread and, unless the listing is a standing offer, the listing and its other threads;
-- forwarding modes start their progress at `accepted`. Accepting the same offer again answers
-- the same agreement.
create or replace function public.lq_accept_bid(p_bid uuid) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  b public.lq_bids;
  t app.threads;
  l app.listings;
  v_agreement public.lq_agreements;
  newest uuid;
  v_id uuid;
begin
  select * into b from public.lq_bids where id = p_bid;
  if b.id is null then
    perform app.refuse('bid_stale');
  end if;
  t := app.lock_deal(b.thread_id, true);
  select * into l from app.listings where id = t.listing_id;
  if not exists (select 1 from public.lq_members m
                  where m.org_id = t.owner_org and m.user_id = v_caller and m.active
                    and (m.role = 'owner' or (m.role = 'dispatcher' and m.can_accept))) then
    raise exception using errcode = '42501', message = 'accept_forbidden';
  end if;
  if app.writes_for(t.bidder_org, v_caller) then
    perform app.refuse('ambiguous_side');
  end if;
  select * into v_agreement from public.lq_agreements a where a.thread_id = t.id;
  if v_agreement.id is not null then
    if v_agreement.bid_id = p_bid then
      return v_agreement.id;
    end if;
    perform app.refuse('thread_closed');
  end if;
  if t.status <> 'open' or l.status <> 'open' then
    perform app.refuse('thread_closed');
  end if;
  select b2.id into newest from public.lq_bids b2 where b2.thread_id = t.id order by b2.version desc limit 1;
  if newest is distinct from p_bid or b.listing_version <> l.version then
    perform app.refuse('bid_stale');
  end if;
  if b.valid_until::timestamptz <= now() then
    perform app.refuse('offer_expired');
  end if;
  if b.terms -> 'forwardingQuote' ->> 'priceStatus' = 'indicative' then
    perform app.refuse('indicative_quote');
  end if;
  if not app.may_offer_transport(app.provider_org(t, l)) then
    perform app.refuse('verification_required');
  end if;
  insert into public.lq_agreements (thread_id, bid_id, snapshot)
  values (t.id, p_bid, jsonb_build_object(
            'listing', (select to_jsonb(v) from public.lq_listings v where v.id = l.id),
            'details', app.agreement_details((select p.details from public.lq_listing_private p where p.listing_id = l.id))))
  returning id into v_id;
  update app.threads set status = 'closed' where id = t.id;
  if not l.standing then
    update app.listings set status = 'closed', closed_at = now(), version = version + 1 where id = l.id;
    update app.threads set status = 'closed' where listing_id = l.id and status = 'open';
  end if;
  if l.public_details ->> 'mode' in ('sea', 'air', 'rail', 'multimodal') then
    insert into app.freight_progress (agreement_id) values (v_id);
    insert into app.freight_events (agreement_id, action, created_by) values (v_id, 'accepted', v_caller);
  end if;
  return v_id;
end
$$;
grant execute on function public.lq_accept_bid(uuid) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Chat

-- Whether the caller may write in the thread: an owner or dispatcher of a side, while the thread
-- is open or has an agreement (a booking keeps its conversation). False for everyone else.
create or replace function public.lq_chat_open(p_thread uuid) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select exists (
    select 1 from app.threads t
     where t.id = p_thread
       and (t.status = 'open' or exists (select 1 from public.lq_agreements a where a.thread_id = t.id))
       and (app.writes_for(t.owner_org, auth.uid()) or app.writes_for(t.bidder_org, auth.uid())))
$$;
grant execute on function public.lq_chat_open(uuid) to authenticated;

-- A message for the organisation's side of the thread. The body is trimmed, 1 … 4000 characters.
-- A resent message is a second message (there is no request id).
create or replace function public.lq_send_message(p_thread uuid, p_org uuid, p_body text) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_acting_member(p_org, array['owner', 'dispatcher'], 'deal_forbidden');
  v_body text := app.deal_text(p_body, 1, 4000, 'invalid_body');
  t app.threads;
  v_id uuid;
begin
  select * into t from app.threads where id = p_thread;
  if t.id is null then
    perform app.refuse('thread_not_found');
  end if;
  if p_org not in (t.owner_org, t.bidder_org) then
    raise exception using errcode = '42501', message = 'deal_forbidden';
  end if;
  if t.status <> 'open' and not exists (select 1 from public.lq_agreements a where a.thread_id = t.id) then
    perform app.refuse('thread_closed');
  end if;
  insert into public.lq_messages (thread_id, sender_id, body) values (p_thread, v_caller, v_body)
  returning id into v_id;
  perform app.raise_deal_alerts('message', p_thread,
                                case when p_org = t.owner_org then t.bidder_org else t.owner_org end);
  return v_id;
end
$$;
grant execute on function public.lq_send_message(uuid, uuid, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Freight documents and their bucket: pdf, jpeg, png or webp up to 5,242,880 bytes at
-- `<thread>/<document id>.<pdf|jpg|png|webp>` (the extension the type's), at most 40 per thread
-- with versions. Writers of a side upload while the thread is writable (open or agreed); readers
-- download recorded documents; an object no document records is seen and may be removed by the
-- writers of the uploader's organisation (and its uploader), and is swept a day after its upload.

insert into storage.buckets (id, file_size_limit, allowed_mime_types)
values ('lornav-freight-documents', 5242880, array['application/pdf', 'image/jpeg', 'image/png', 'image/webp'])
on conflict (id) do update
  set file_size_limit = excluded.file_size_limit, allowed_mime_types = excluded.allowed_mime_types;

create table public.lq_freight_documents (
  id uuid primary key,
  thread_id uuid not null references app.threads on delete cascade,
  owner_org uuid not null references public.lq_organizations on delete cascade,
  kind text not null check (kind in ('invoice', 'packing_list', 'origin_certificate', 'export_documents', 'awb', 'bl',
                                     'insurance', 'dg_declaration', 'vgm', 'cim', 'smgs', 'cim_smgs', 'other')),
  filename text not null check (char_length(filename) between 1 and 170),
  path text not null unique,
  size bigint not null check (size between 1 and 5242880),
  previous_id uuid unique references public.lq_freight_documents on delete cascade,
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at))
);
create index lq_freight_documents_thread on public.lq_freight_documents (thread_id, created_at desc, id);
alter table public.lq_freight_documents enable row level security;
grant select on public.lq_freight_documents to authenticated, service_role;
create policy lq_freight_documents_read on public.lq_freight_documents
  for select to authenticated
  using (coalesce((select true from app.threads t where t.id = lq_freight_documents.thread_id), false));

-- The thread of a document object's name `<thread>/<uuid>.<pdf|jpg|png|webp>`, or null. Names
-- everything by schema and sets nothing, so that the planner inlines it into the bucket's rules.
create or replace function app.freight_thread_of(p_name text) returns uuid
language sql immutable
as $$
  select case when p_name operator(pg_catalog.~) '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(pdf|jpg|png|webp)$'
              then pg_catalog.split_part(p_name, '/', 1)::pg_catalog.uuid end
$$;
grant execute on function app.freight_thread_of(text) to authenticated, service_role;

-- The extension of a document's content type.
create or replace function app.freight_extension(p_type text) returns text
language sql immutable
as $$
  select case p_type when 'application/pdf' then 'pdf' when 'image/jpeg' then 'jpg'
                     when 'image/png' then 'png' when 'image/webp' then 'webp' end
$$;
grant execute on function app.freight_extension(text) to authenticated, service_role;

-- Whether the caller may upload this object: a well-formed name whose extension is the type's,
-- on a thread where the caller writes for a side, while it is open or agreed.
create or replace function app.freight_upload_allowed(p_name text, p_type text) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select p_name like '%.' || app.freight_extension(p_type)
     and exists (select 1 from app.threads t
                  where t.id = app.freight_thread_of(p_name)
                    and (app.writes_for(t.owner_org, auth.uid()) or app.writes_for(t.bidder_org, auth.uid()))
                    and (t.status = 'open' or exists (select 1 from public.lq_agreements a where a.thread_id = t.id)))
$$;
grant execute on function app.freight_upload_allowed(text, text) to authenticated, service_role;

-- Whether the caller may remove this object: no document records it, and the caller writes for
-- a side of its thread of which its uploader is a member.
create or replace function app.freight_removal_allowed(p_name text, p_owner uuid) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select not exists (select 1 from public.lq_freight_documents d where d.path = p_name)
     and exists (select 1 from app.threads t
                   join public.lq_members m on m.org_id in (t.owner_org, t.bidder_org) and m.user_id = p_owner
                  where t.id = app.freight_thread_of(p_name) and app.writes_for(m.org_id, auth.uid()))
$$;
grant execute on function app.freight_removal_allowed(text, uuid) to authenticated, service_role;

create policy freight_upload on storage.objects
  for insert to authenticated
  with check (bucket_id = 'lornav-freight-documents' and owner = (select auth.uid())
              and app.freight_upload_allowed(name, mime_type));
-- Whether a document the caller reads records the object (inlined like app.thread_visible).
create or replace function app.freight_document_visible(p_path text) returns boolean
language sql stable
as $$ select exists (select 1 from public.lq_freight_documents d where d.path operator(pg_catalog.=) p_path) $$;
grant execute on function app.freight_document_visible(text) to authenticated, service_role;

-- Readers download recorded documents; an unrecorded object is seen by its uploader and by those
-- who may remove it (a delete reads the rows it removes).

create policy freight_download on storage.objects
  for select to authenticated
  using (bucket_id = 'lornav-freight-documents'
         and (owner = (select auth.uid()) or app.freight_document_visible(name)
              or app.freight_removal_allowed(name, owner)));
create policy freight_remove on storage.objects
  for delete to authenticated
  using (bucket_id = 'lornav-freight-documents' and app.freight_removal_allowed(name, owner));

-- Records an uploaded document for the organisation's side (the pages' pending record, sent
-- again unchanged after a lost answer). `p_id` is looked up first: the same arguments from the
-- same caller answer success, anything else under it `request_conflict`. Then: an owner or
-- dispatcher of a side; kind, name (no slashes), size and path `<thread>/<p_id>.<ext>`; under the
-- thread's lock a writable thread; the object uploaded at the path by a member of the
-- organisation, with the declared size and the extension's type; fewer than 40 documents; a
-- replaced document of the same thread, organisation and kind that nothing replaced yet.
create or replace function public.lq_add_freight_document(p_id uuid, p_thread uuid, p_org uuid, p_kind text,
                                                          p_filename text, p_path text, p_size bigint,
                                                          p_previous uuid) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  v_hash text := md5(jsonb_build_array(p_thread, p_org, p_kind, p_filename, p_path, p_size, p_previous)::text);
  t app.threads;
  l app.listings;
  o storage.objects;
  prev public.lq_freight_documents;
begin
  if p_id is null then
    perform app.bad_value('invalid_request_id');
  end if;
  if app.exchange_request_answer('freight_document', p_id, v_hash) is not null then
    return p_id;
  end if;
  perform app.require_acting_member(p_org, array['owner', 'dispatcher'], 'deal_forbidden');
  if p_kind is null or p_kind not in ('invoice', 'packing_list', 'origin_certificate', 'export_documents', 'awb', 'bl',
                                      'insurance', 'dg_declaration', 'vgm', 'cim', 'smgs', 'cim_smgs', 'other')
     or p_filename is null or char_length(p_filename) not between 1 and 170 or p_filename ~ '[/\\]'
     or p_filename ~ '[\u0000-\u001f\u007f]' or btrim(p_filename) = ''
     or p_size is null or p_size not between 1 and 5242880
     or p_path is null or app.freight_thread_of(p_path) is distinct from p_thread
     or split_part(split_part(p_path, '/', 2), '.', 1) <> p_id::text then
    perform app.bad_value('invalid_document');
  end if;
  t := app.lock_deal(p_thread, false);
  select * into l from app.listings where id = t.listing_id;
  if p_org not in (t.owner_org, t.bidder_org) then
    raise exception using errcode = '42501', message = 'deal_forbidden';
  end if;
  if t.status <> 'open' and not exists (select 1 from public.lq_agreements a where a.thread_id = t.id) then
    perform app.refuse('thread_closed');
  end if;
  select * into o from storage.objects so where so.bucket_id = 'lornav-freight-documents' and so.name = p_path;
  if o.id is null then
    perform app.refuse('document_missing');
  end if;
  if not exists (select 1 from public.lq_members m where m.org_id = p_org and m.user_id = o.owner) then
    raise exception using errcode = '42501', message = 'deal_forbidden';
  end if;
  if o.size <> p_size or p_path not like '%.' || coalesce(app.freight_extension(o.mime_type), '-') then
    perform app.bad_value('invalid_document');
  end if;
  if (select count(*) from public.lq_freight_documents d where d.thread_id = p_thread) >= 40 then
    perform app.refuse('document_limit');
  end if;
  if p_previous is not null then
    select * into prev from public.lq_freight_documents d where d.id = p_previous;
    if prev.id is null or prev.thread_id <> p_thread or prev.owner_org <> p_org or prev.kind <> p_kind then
      perform app.bad_value('invalid_document');
    end if;
    if exists (select 1 from public.lq_freight_documents d where d.previous_id = p_previous) then
      perform app.refuse('document_replaced');
    end if;
  end if;
  insert into public.lq_freight_documents (id, thread_id, owner_org, kind, filename, path, size, previous_id)
  values (p_id, p_thread, p_org, p_kind, p_filename, p_path, p_size, p_previous);
  perform app.exchange_request_record('freight_document', p_id, v_hash, p_id::text);
  return p_id;
end
$$;
grant execute on function public.lq_add_freight_document(uuid, uuid, uuid, text, text, text, bigint, uuid) to authenticated;

-- Objects no document records, a day after their upload: their rows go, their ids are answered
-- so that the caller removes the bytes. Only the function service's login runs it.
create or replace function app.freight_document_sweep() returns setof uuid
language sql volatile security definer
set search_path = pg_catalog
as $$
  delete from storage.objects o
   where o.bucket_id = 'lornav-freight-documents'
     and o.created_at < now() - interval '24 hours'
     and not exists (select 1 from public.lq_freight_documents d where d.path = o.name)
  returning o.id
$$;
revoke all on function app.freight_document_sweep() from public;
grant execute on function app.freight_document_sweep() to lornavi_functions;

-- ---------------------------------------------------------------------------------------------
-- Reviews: one per agreement and author organisation, never changed. The other side's review is
-- blind until both sides have rated or 14 days after delivery; each side always reads its own.

create table public.lq_reviews (
  id uuid primary key default gen_random_uuid(),
  agreement_id uuid not null references public.lq_agreements on delete cascade,
  author_org uuid not null references public.lq_organizations on delete cascade,
  recipient_org uuid not null references public.lq_organizations on delete cascade,
  stars integer not null check (stars between 1 and 5),
  comment text not null default '' check (char_length(comment) <= 1000),
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at)),
  unique (agreement_id, author_org),
  check (author_org <> recipient_org)
);
create index lq_reviews_recipient on public.lq_reviews (recipient_org, created_at desc);
alter table public.lq_reviews enable row level security;
grant select on public.lq_reviews to authenticated, service_role;

-- Whether the agreement's reviews are revealed: both sides rated, or 14 days since delivery.
create or replace function app.reviews_revealed(p_agreement uuid) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select (select count(*) from public.lq_reviews r where r.agreement_id = p_agreement) >= 2
      or exists (select 1 from app.deliveries d
                  where d.agreement_id = p_agreement and d.delivered_at <= now() - interval '14 days')
$$;
grant execute on function app.reviews_revealed(uuid) to authenticated, service_role;

create policy lq_reviews_read on public.lq_reviews
  for select to authenticated
  using (array[author_org, recipient_org]
         && (select coalesce(array_agg(m.org_id), '{}') from public.lq_members m
                 where m.user_id = (select auth.uid()) and m.active
                   and m.role in ('owner', 'dispatcher', 'viewer', 'billing'))
         and (array[author_org]
              && (select coalesce(array_agg(m.org_id), '{}') from public.lq_members m
                      where m.user_id = (select auth.uid()) and m.active
                        and m.role in ('owner', 'dispatcher', 'viewer', 'billing'))
              or app.reviews_revealed(agreement_id)));

-- An organisation's reputation from its revealed reviews: count, average to one decimal, and the
-- newest 20 with the author organisation's name. The member card shows it.
create or replace function app.org_reputation(p_org uuid) returns json
language sql stable security definer
set search_path = pg_catalog
as $$
  with shown as (
    select r.* from public.lq_reviews r where r.recipient_org = p_org and app.reviews_revealed(r.agreement_id))
  select json_build_object(
    'count', (select count(*) from shown),
    'average', coalesce((select round(avg(stars), 1) from shown), 0),
    'reviews', coalesce((select json_agg(json_build_object('stars', s.stars, 'author', o.name, 'comment', s.comment,
                                                            'created_at', s.created_at) order by s.created_at desc, s.id)
                           from (select * from shown order by created_at desc, id limit 20) s
                           join public.lq_organizations o on o.id = s.author_org), '[]'::json))
$$;
revoke all on function app.org_reputation(uuid) from public;

-- The organisation's rating of the other side of a delivered agreement, within 14 days after the
-- delivery, by its owners and dispatchers. Rating again with the same stars and comment answers
-- success (a retry after a lost answer); anything else `already_rated`.
create or replace function public.lq_rate_job(p_agreement uuid, p_org uuid, p_stars integer, p_comment text)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_acting_member(p_org, array['owner', 'dispatcher'], 'deal_forbidden');
  v_comment text := app.deal_text(p_comment, 0, 1000, 'invalid_comment');
  a public.lq_agreements;
  t app.threads;
  r public.lq_reviews;
  v_delivered timestamptz;
begin
  if p_stars is null or p_stars not between 1 and 5 then
    perform app.bad_value('invalid_stars');
  end if;
  select * into a from public.lq_agreements where id = p_agreement;
  select * into t from app.threads where id = a.thread_id;
  if a.id is null or p_org not in (t.owner_org, t.bidder_org) then
    raise exception using errcode = '42501', message = 'deal_forbidden';
  end if;
  perform pg_advisory_xact_lock(hashtextextended('deal:' || t.id::text, 0));
  select * into r from public.lq_reviews where agreement_id = p_agreement and author_org = p_org;
  if r.id is not null then
    if r.stars = p_stars and r.comment = v_comment then
      return;
    end if;
    perform app.refuse('already_rated');
  end if;
  select d.delivered_at into v_delivered from app.deliveries d where d.agreement_id = p_agreement;
  if v_delivered is null then
    perform app.refuse('not_delivered');
  end if;
  if v_delivered <= now() - interval '14 days' then
    perform app.refuse('rating_closed');
  end if;
  insert into public.lq_reviews (agreement_id, author_org, recipient_org, stars, comment)
  values (p_agreement, p_org, case when p_org = t.owner_org then t.bidder_org else t.owner_org end, p_stars,
          v_comment);
end
$$;
grant execute on function public.lq_rate_job(uuid, uuid, integer, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Forwarding progress

-- The progress as the caller sees it (FreightProgress): `canUpdate` for writers of the provider
-- side (not for one who writes for both sides, whose actions are refused), `ownReviews` only
-- those of the caller's organisations.
create or replace function app.progress_json(p_agreement uuid, p_caller uuid) returns json
language sql stable
set search_path = pg_catalog
as $$
  select json_build_object(
    'version', p.version,
    'status', p.status,
    'reference', p.reference,
    'canUpdate', app.writes_for(app.provider_org(t, l), p_caller)
                 and not app.writes_for(case when app.provider_org(t, l) = t.owner_org then t.bidder_org
                                             else t.owner_org end, p_caller),
    'ownReviews', coalesce((select json_agg(json_build_object('orgId', r.author_org, 'stars', r.stars)
                                            order by r.created_at)
                              from public.lq_reviews r
                             where r.agreement_id = p_agreement
                               and r.author_org in (select m.org_id from public.lq_members m
                                                     where m.user_id = p_caller and m.active
                                                       and m.role in ('owner', 'dispatcher', 'viewer', 'billing'))),
                           '[]'::json),
    'events', coalesce((select json_agg(json_build_object('id', e.id, 'action', e.action, 'createdAt', e.created_at,
                                                          'note', e.note, 'reference', e.reference)
                                        order by e.created_at, e.id)
                          from app.freight_events e where e.agreement_id = p_agreement), '[]'::json))
    from app.freight_progress p
    join public.lq_agreements a on a.id = p.agreement_id
    join app.threads t on t.id = a.thread_id
    join app.listings l on l.id = t.listing_id
   where p.agreement_id = p_agreement
$$;
revoke all on function app.progress_json(uuid, uuid) from public;

-- Reads the progress (only `p_agreement`) or records an action on it and answers the progress.
-- An action: `p_request` is looked up first (a repeat answers the progress as it stands now;
-- other arguments or another caller under it `request_conflict`); then a writer of the provider
-- side; under the progress row's lock `p_version` must be the current version
-- (`progress_changed`), and the action the next milestone, `issue` or `cancelled` while the
-- shipment runs (`progress_changed` otherwise). `booked` needs a reference; `issue` and
-- `cancelled` a note of at least 3 characters. Each action raises the version and adds an event;
-- `delivered` records the delivery time.
create or replace function public.lq_freight_progress(p_agreement uuid, p_action text default null,
                                                      p_request uuid default null, p_version integer default null,
                                                      p_note text default null, p_reference text default null)
returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  v_statuses constant text[] := array['accepted', 'booking_requested', 'booked', 'received', 'departed', 'arrived',
                                      'delivered'];
  a public.lq_agreements;
  t app.threads;
  l app.listings;
  p app.freight_progress;
  v_hash text;
  v_note text;
  v_reference text;
  v_next text;
begin
  select * into a from public.lq_agreements where id = p_agreement;
  select * into t from app.threads where id = a.thread_id;
  if a.id is null or not exists (select 1 from public.lq_members m
                                  where m.user_id = v_caller and m.active and m.org_id in (t.owner_org, t.bidder_org)
                                    and m.role in ('owner', 'dispatcher', 'viewer', 'billing')) then
    raise exception using errcode = '42501', message = 'deal_forbidden';
  end if;
  if p_action is null and p_request is null and p_version is null and p_note is null and p_reference is null then
    if not exists (select 1 from app.freight_progress fp where fp.agreement_id = p_agreement) then
      perform app.refuse('progress_unavailable');
    end if;
    return app.progress_json(p_agreement, v_caller);
  end if;
  if p_request is null then
    perform app.bad_value('invalid_request_id');
  end if;
  v_hash := md5(jsonb_build_array(p_agreement, p_action, p_version, p_note, p_reference)::text);
  if app.exchange_request_answer('freight_progress', p_request, v_hash) is not null then
    return app.progress_json(p_agreement, v_caller);
  end if;
  select * into l from app.listings where id = t.listing_id;
  if not app.writes_for(app.provider_org(t, l), v_caller) then
    raise exception using errcode = '42501', message = 'progress_forbidden';
  end if;
  if app.writes_for(case when app.provider_org(t, l) = t.owner_org then t.bidder_org else t.owner_org end, v_caller) then
    perform app.refuse('ambiguous_side');
  end if;
  if p_action is null or p_action not in ('booking_requested', 'booked', 'received', 'departed', 'arrived', 'delivered',
                                          'accepted', 'issue', 'cancelled') then
    perform app.bad_value('invalid_action');
  end if;
  v_note := app.deal_text(p_note, 0, 1500, 'invalid_note');
  v_reference := app.deal_text(p_reference, 0, 200, 'invalid_reference');
  select * into p from app.freight_progress where agreement_id = p_agreement for update;
  if p.agreement_id is null then
    perform app.refuse('progress_unavailable');
  end if;
  if p_version is distinct from p.version or p.status in ('delivered', 'cancelled') then
    perform app.refuse('progress_changed');
  end if;
  if p_action in ('issue', 'cancelled') then
    if char_length(v_note) < 3 then
      perform app.bad_value('invalid_note');
    end if;
  else
    v_next := coalesce(v_statuses[array_position(v_statuses, p.status) + 1], v_statuses[1]);
    if p_action <> v_next then
      perform app.refuse('progress_changed');
    end if;
    if p_action = 'booked' and v_reference = '' then
      perform app.bad_value('invalid_reference');
    end if;
  end if;
  update app.freight_progress
     set version = version + 1,
         status = case when p_action = 'issue' then status else p_action end,
         reference = case when v_reference <> '' then v_reference else reference end
   where agreement_id = p_agreement;
  insert into app.freight_events (agreement_id, action, note, reference, created_by)
  values (p_agreement, p_action, v_note, v_reference, v_caller);
  if p_action = 'delivered' then
    insert into app.deliveries (agreement_id) values (p_agreement) on conflict do nothing;
  end if;
  perform app.exchange_request_record('freight_progress', p_request, v_hash, '');
  return app.progress_json(p_agreement, v_caller);
end
$$;
grant execute on function public.lq_freight_progress(uuid, text, uuid, integer, text, text) to authenticated;
