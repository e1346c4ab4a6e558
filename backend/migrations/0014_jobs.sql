-- Jobs: a booked road agreement handed to a driver of the carrier (the agreement's provider), its
-- stops, events, chat, receiver acknowledgements, the driver's live location and the functions the
-- jobs area calls.
--
-- Who is who on a job (`provider_org` the carrier, `customer_org` the other side of the deal):
--   driver    the job's current driver, while an active owner, dispatcher or driver of the
--             provider. Confirms stops, shares the location, records acknowledgements. A replaced
--             driver reads nothing of the job any more.
--   managers  active owners and dispatchers of the provider: dispatch, cancel, reassign, resume.
--   teams     active owners and dispatchers of either side: read everything, the location point
--             included, write in the chat, report problems.
--   readers   active viewers and billing members of either side: read the job, its stops, events,
--             chat and acknowledgements (not the location point), report problems.
-- Other drivers of either organisation and everybody else read nothing.
--
-- Refusals: missing rights 42501 (`not_signed_in`, `job_forbidden`, `evidence_forbidden`,
-- `location_forbidden`); bad values 22023 (`invalid_dispatch`, `invalid_action`, `invalid_note`,
-- `invalid_stop`, `invalid_body`, `invalid_request_id`, `invalid_query`, `invalid_page`,
-- `invalid_location`, `invalid_eta`, `invalid_payload`, `signature_too_large`); business refusals
-- P0001 (`job_changed`, `action_unavailable`, `driver_unavailable`, `already_assigned`,
-- `request_conflict`, `job_closed`, `location_session_closed`, `location_too_frequent`,
-- `version_conflict`, `evidence_archived`, `evidence_limit`, `previous_stop_incomplete`).
--
-- Request ids (`p_id` of a dispatch, `p_request` of an action or a chat message) are looked up
-- before any version, state or uniqueness check, so that a repeat after a lost answer gets the
-- first answer whatever changed since; the same id with other arguments or from another caller is
-- `request_conflict`. An acknowledgement's `p_id` is its row's id and is looked up the same way.
--
-- Locks: a dispatch takes the agreement's transaction advisory lock, every call that changes a
-- job takes the job's row (`for update`), each before it reads the state it judges; the location
-- row is changed under the job's row lock too.
--
-- Instants handed out as texts (`start_at`, `end_at`, `completed_at`, `created_at`) are in the one
-- form of app.utc_text with collation C.

-- ---------------------------------------------------------------------------------------------
-- Jobs

create table public.lq_jobs (
  id uuid primary key,
  agreement_id uuid not null unique references public.lq_agreements on delete cascade,
  provider_org uuid not null references public.lq_organizations on delete cascade,
  customer_org uuid not null references public.lq_organizations on delete cascade,
  title text not null check (char_length(title) between 1 and 160),
  status text not null default 'assigned' check (status in ('assigned', 'in_progress', 'delivered', 'cancelled')),
  version integer not null default 1 check (version >= 1),
  driver_id uuid not null references auth.users on delete restrict,
  vehicle jsonb not null check (jsonb_typeof(vehicle) = 'object'),
  cargo text not null check (char_length(cargo) between 1 and 3000),
  notes text not null default '' check (char_length(notes) <= 3000),
  start_at text collate "C" not null check (app.is_utc_text(start_at)),
  end_at text collate "C" not null check (app.is_utc_text(end_at)),
  time_zone text not null check (char_length(time_zone) between 1 and 64),
  completed_at text collate "C" check (app.is_utc_text(completed_at)),
  created_by uuid references auth.users on delete set null,
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at)),
  check (end_at > start_at),
  check ((status = 'delivered') = (completed_at is not null))
);
-- The list reads a side's active or ended jobs in start order, and a driver's own.
create index lq_jobs_provider on public.lq_jobs (provider_org, status, start_at, id);
create index lq_jobs_customer on public.lq_jobs (customer_org, status, start_at, id);
create index lq_jobs_driver on public.lq_jobs (driver_id, status);
alter table public.lq_jobs enable row level security;
grant select on public.lq_jobs to authenticated, service_role;
-- Teams and readers of either side (the caller's memberships as an init plan, read once per
-- statement), and the current driver while a member of the provider.
create policy lq_jobs_read on public.lq_jobs
  for select to authenticated
  using (array[provider_org, customer_org]
         && (select coalesce(array_agg(m.org_id), '{}') from public.lq_members m
                 where m.user_id = (select auth.uid()) and m.active
                   and m.role in ('owner', 'dispatcher', 'viewer', 'billing'))
         or driver_id = (select auth.uid())
            and array[provider_org]
                && (select coalesce(array_agg(m.org_id), '{}') from public.lq_members m
                        where m.user_id = (select auth.uid()) and m.active
                          and m.role in ('owner', 'dispatcher', 'driver')));

create table public.lq_job_stops (
  id uuid primary key default gen_random_uuid(),
  job_id uuid not null references public.lq_jobs on delete cascade,
  ordinal integer not null check (ordinal between 0 and 49),
  kind text not null check (kind in ('pickup', 'delivery')),
  site text not null default '' check (char_length(site) <= 200),
  address text not null check (char_length(address) between 1 and 1000),
  contact_name text not null default '' check (char_length(contact_name) <= 200),
  contact_phone text not null default '' check (char_length(contact_phone) <= 40),
  reference text not null default '' check (char_length(reference) <= 200),
  notes text not null default '' check (char_length(notes) <= 2000),
  completed_at text collate "C" check (app.is_utc_text(completed_at)),
  unique (job_id, ordinal)
);
alter table public.lq_job_stops enable row level security;
grant select on public.lq_job_stops to authenticated, service_role;
-- Every relation of a job is read under "its job is visible": the job looked up by its key per
-- row under the job's own rule.
create policy lq_job_stops_read on public.lq_job_stops
  for select to authenticated
  using (coalesce((select true from public.lq_jobs j where j.id = lq_job_stops.job_id), false));

create table public.lq_job_events (
  id uuid primary key default gen_random_uuid(),
  job_id uuid not null references public.lq_jobs on delete cascade,
  action text not null check (action in ('created', 'complete', 'reassign', 'cancel', 'resume', 'issue')),
  note text not null default '' check (char_length(note) <= 1000),
  created_by uuid references auth.users on delete set null,
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at))
);
create index lq_job_events_job on public.lq_job_events (job_id, created_at, id);
alter table public.lq_job_events enable row level security;
grant select on public.lq_job_events to authenticated, service_role;
create policy lq_job_events_read on public.lq_job_events
  for select to authenticated
  using (coalesce((select true from public.lq_jobs j where j.id = lq_job_events.job_id), false));

-- The job's chat. The body is stored as typed (1 … 2000 characters, not blank).
create table public.lq_job_messages (
  id uuid primary key default gen_random_uuid(),
  job_id uuid not null references public.lq_jobs on delete cascade,
  sender_id uuid references auth.users on delete set null,
  body text not null check (char_length(body) between 1 and 2000),
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at))
);
-- The history's cursor reads walk this index in both directions.
create index lq_job_messages_history on public.lq_job_messages (job_id, created_at, id);
alter table public.lq_job_messages enable row level security;
grant select on public.lq_job_messages to authenticated, service_role;
create policy lq_job_messages_read on public.lq_job_messages
  for select to authenticated
  using (coalesce((select true from public.lq_jobs j where j.id = lq_job_messages.job_id), false));

-- Receiver acknowledgements: immutable versions per delivery stop, each naming the one it replaces.
-- The payload is kept exactly as it was sent (the page finds its own saved request by it).
create table public.lq_job_delivery_evidence (
  id uuid primary key,
  job_id uuid not null references public.lq_jobs on delete cascade,
  stop_id uuid not null references public.lq_job_stops on delete cascade,
  author_id uuid references auth.users on delete set null,
  job_version integer not null check (job_version >= 1),
  previous_id uuid unique references public.lq_job_delivery_evidence on delete cascade,
  version integer not null check (version >= 1),
  payload jsonb not null check (jsonb_typeof(payload) = 'object'),
  stop_snapshot jsonb not null check (jsonb_typeof(stop_snapshot) = 'object'),
  created_at text collate "C" not null default app.utc_text(clock_timestamp()) check (app.is_utc_text(created_at)),
  unique (stop_id, version),
  check ((version = 1) = (previous_id is null))
);
create index lq_job_delivery_evidence_job on public.lq_job_delivery_evidence (job_id, created_at desc, id desc);
alter table public.lq_job_delivery_evidence enable row level security;
grant select on public.lq_job_delivery_evidence to authenticated, service_role;
create policy lq_job_delivery_evidence_read on public.lq_job_delivery_evidence
  for select to authenticated
  using (coalesce((select true from public.lq_jobs j where j.id = lq_job_delivery_evidence.job_id), false));

-- The driver's live location: one row per job, only the latest point of the current sharing
-- session, no history. Read only through lq_job_location.
create table app.job_locations (
  job_id uuid primary key references public.lq_jobs on delete cascade,
  session_id uuid,
  session_started_at timestamptz,
  latitude double precision check (latitude between -90 and 90),
  longitude double precision check (longitude between -180 and 180),
  accuracy double precision check (accuracy between 0 and 100000),
  recorded_at timestamptz,
  manual_eta timestamptz,
  check ((latitude is null) = (recorded_at is null) and (longitude is null) = (recorded_at is null)
         and (accuracy is null) = (recorded_at is null)),
  check (session_id is not null or recorded_at is null)
);
alter table app.job_locations enable row level security;
revoke all on app.job_locations from public, anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Who the caller is on a job

-- The caller's parts on a job: `driver`, `manager`, `team`, `reader` (see the head of this file).
create or replace function app.job_parts(j public.lq_jobs, p_user uuid) returns text[]
language sql stable
set search_path = pg_catalog
as $$
  select array_remove(array[
    case when j.driver_id = p_user
              and exists (select 1 from public.lq_members m
                           where m.org_id = j.provider_org and m.user_id = p_user and m.active
                             and m.role in ('owner', 'dispatcher', 'driver')) then 'driver' end,
    case when app.writes_for(j.provider_org, p_user) then 'manager' end,
    case when app.writes_for(j.provider_org, p_user) or app.writes_for(j.customer_org, p_user) then 'team' end,
    case when exists (select 1 from public.lq_members m
                       where m.org_id in (j.provider_org, j.customer_org) and m.user_id = p_user and m.active
                         and m.role in ('owner', 'dispatcher', 'viewer', 'billing')) then 'reader' end], null)
$$;
revoke all on function app.job_parts(public.lq_jobs, uuid) from public;

-- Whether a member may drive for the organisation: an active owner, dispatcher or driver.
create or replace function app.may_drive(p_org uuid, p_user uuid) returns boolean
language sql stable
set search_path = pg_catalog
as $$
  select exists (select 1 from public.lq_members m
                  where m.org_id = p_org and m.user_id = p_user and m.active
                    and m.role in ('owner', 'dispatcher', 'driver'))
$$;
revoke all on function app.may_drive(uuid, uuid) from public;

-- Whether the member still has an unfinished job in the organisation (the account area's hook).
-- Its body lives with the account area's other checks (0009_account.sql).

-- Job notifications (created, complete, reassign, cancel, resume, issue): to one user, or to the
-- owners and dispatchers of both sides; never to the caller, once per user.
create or replace function app.raise_job_alert(p_kind text, j public.lq_jobs, p_user uuid) returns void
language sql volatile
set search_path = pg_catalog
as $$
  insert into public.lq_notifications (user_id, org_id, kind, title, resource_id)
  select distinct on (m.user_id) m.user_id, m.org_id, p_kind, left(j.title, 500), j.id::text
    from public.lq_members m
   where m.active and m.user_id is distinct from auth.uid()
     and (case when p_user is not null
               then m.user_id = p_user and m.org_id = j.provider_org
               else m.org_id in (j.provider_org, j.customer_org) and m.role in ('owner', 'dispatcher') end)
   order by m.user_id, m.org_id = j.provider_org desc
$$;
revoke all on function app.raise_job_alert(text, public.lq_jobs, uuid) from public;

-- A note of p_min … 1000 characters, trimmed (see app.deal_text).
create or replace function app.job_note(p_value text, p_min integer) returns text
language sql immutable
set search_path = pg_catalog
as $$ select app.deal_text(p_value, p_min, 1000, 'invalid_note') $$;
revoke all on function app.job_note(text, integer) from public;

-- ---------------------------------------------------------------------------------------------
-- Reading: list, bookings, drivers, reputation, photos

-- A page of the organisation's jobs, 21 rows from p_offset (the 21st says a further page
-- exists): active jobs, or with p_archive the delivered and cancelled ones, whose title holds
-- p_query (case-insensitive, no wildcards), by start and id. Teams and readers see both sides'
-- jobs; a driver only the provider's jobs they drive.
-- Its page query keeps one generic plan per connection: its arguments fold into four index
-- ranges merged, and a custom plan, made afresh on every call, costs more to make than to run
-- (about 0.6 ms a call against 0.17 ms). The generic plan has the same shape (each range of
-- lq_jobs_provider or lq_jobs_customer in start_at, id order, cut at the page's end; the customer
-- side and a driver's filter decided by their parameters at run time).
create or replace function public.lq_job_list(p_org uuid, p_offset integer, p_archive boolean, p_query text)
returns json
language plpgsql stable security definer
set search_path = pg_catalog
set plan_cache_mode = force_generic_plan
as $$
declare
  v_caller uuid := app.require_acting_member(p_org, null, 'job_forbidden');
  v_all boolean := exists (select from app.acting_membership(p_org, v_caller,
                                                              array['owner', 'dispatcher', 'viewer', 'billing']));
  v_statuses text[] := case when coalesce(p_archive, false) then array['delivered', 'cancelled']
                            else array['assigned', 'in_progress'] end;
  v_pattern text;
begin
  if p_offset is null or p_offset not between 0 and 1000000 then
    perform app.bad_value('invalid_page');
  end if;
  if char_length(coalesce(p_query, '')) > 160 then
    perform app.bad_value('invalid_query');
  end if;
  v_pattern := '%' || replace(replace(replace(btrim(coalesce(p_query, '')), '\', '\\'), '%', '\%'), '_', '\_') || '%';
  -- One ordered index range per side and status, each cut at the page's end, merged.
  return (
    select coalesce(json_agg(json_build_object('id', r.id, 'title', r.title, 'status', r.status,
                                               'vehicle', r.vehicle, 'start_at', r.start_at,
                                               'time_zone', r.time_zone) order by r.start_at, r.id), '[]'::json)
      from (select * from (
              (select j.id, j.title, j.status, j.vehicle, j.start_at, j.time_zone from public.lq_jobs j
                where j.provider_org = p_org and j.status = v_statuses[1] and (v_all or j.driver_id = v_caller)
                  and j.title ilike v_pattern
                order by j.start_at, j.id limit p_offset + 21)
              union all
              (select j.id, j.title, j.status, j.vehicle, j.start_at, j.time_zone from public.lq_jobs j
                where j.provider_org = p_org and j.status = v_statuses[2] and (v_all or j.driver_id = v_caller)
                  and j.title ilike v_pattern
                order by j.start_at, j.id limit p_offset + 21)
              union all
              (select j.id, j.title, j.status, j.vehicle, j.start_at, j.time_zone from public.lq_jobs j
                where v_all and j.customer_org = p_org and j.status = v_statuses[1] and j.title ilike v_pattern
                order by j.start_at, j.id limit p_offset + 21)
              union all
              (select j.id, j.title, j.status, j.vehicle, j.start_at, j.time_zone from public.lq_jobs j
                where v_all and j.customer_org = p_org and j.status = v_statuses[2] and j.title ilike v_pattern
                order by j.start_at, j.id limit p_offset + 21)) u
             order by u.start_at, u.id
            offset p_offset limit 21) r);
end
$$;
grant execute on function public.lq_job_list(uuid, integer, boolean, text) to authenticated;

-- The organisation's booked deals, 21 from p_offset, newest first, for its owners and
-- dispatchers: both sides' agreements, with the listing's public details, the agreement's
-- private places and contacts, the carrier and the job once dispatched.
create or replace function public.lq_dispatch_bookings(p_org uuid, p_offset integer) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_acting_member(p_org, array['owner', 'dispatcher'], 'job_forbidden');
  if p_offset is null or p_offset not between 0 and 1000000 then
    perform app.bad_value('invalid_page');
  end if;
  return (
    select coalesce(json_agg(json_build_object(
             'id', b.id, 'title', b.title, 'origin', b.origin_city, 'destination', b.destination_city,
             'provider_org', b.provider_org, 'job_id', b.job_id, 'job_status', b.job_status,
             'public_details', b.public_details, 'details', b.details) order by b.created_at desc, b.id), '[]'::json)
      from (select a.id, a.created_at, l.title, l.origin_city, l.destination_city,
                   app.provider_org(t, l) as provider_org, j.id as job_id, j.status as job_status,
                   l.public_details,
                   (select coalesce(jsonb_object_agg(e.key, e.value), '{}'::jsonb)
                      from jsonb_each(coalesce(a.snapshot -> 'details', '{}'::jsonb)) e
                     where e.key in ('origin', 'destination', 'contactName', 'contactPhone')) as details
              from app.threads t
              join public.lq_agreements a on a.thread_id = t.id
              join app.listings l on l.id = t.listing_id
              left join public.lq_jobs j on j.agreement_id = a.id
             where p_org in (t.owner_org, t.bidder_org)
             order by a.created_at desc, a.id
            offset p_offset limit 21) b);
end
$$;
grant execute on function public.lq_dispatch_bookings(uuid, integer) to authenticated;

-- The members who may drive for the organisation (active owners, dispatchers and drivers) whose
-- e-mail holds p_query, by e-mail, at most 100; for its owners and dispatchers.
create or replace function public.lq_dispatch_drivers(p_org uuid, p_query text) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_pattern text;
begin
  perform app.require_acting_member(p_org, array['owner', 'dispatcher'], 'job_forbidden');
  if char_length(coalesce(p_query, '')) > 160 then
    perform app.bad_value('invalid_query');
  end if;
  v_pattern := '%' || replace(replace(replace(btrim(coalesce(p_query, '')), '\', '\\'), '%', '\%'), '_', '\_') || '%';
  return (
    select coalesce(json_agg(json_build_object('user_id', d.user_id, 'email', d.email) order by d.email, d.user_id),
                    '[]'::json)
      from (select m.user_id, u.email from public.lq_members m join auth.users u on u.id = m.user_id
             where m.org_id = p_org and m.active and m.role in ('owner', 'dispatcher', 'driver')
               and u.email ilike v_pattern
             order by u.email, m.user_id limit 100) d);
end
$$;
grant execute on function public.lq_dispatch_drivers(uuid, text) to authenticated;

-- The organisation's reputation (revealed reviews only) for any active member.
create or replace function public.lq_reputation(p_org uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_acting_member(p_org, null, 'job_forbidden');
  return app.org_reputation(p_org);
end
$$;
grant execute on function public.lq_reputation(uuid) to authenticated;

-- The job's cargo photos (those of the booked listing, oldest first) while the job is active, for
-- whoever reads the job; an ended job has none.
create or replace function public.lq_job_photos(p_job uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  j public.lq_jobs;
begin
  select * into j from public.lq_jobs where id = p_job;
  if j.id is null or not app.job_parts(j, v_caller) && array['driver', 'reader'] then
    raise exception using errcode = '42501', message = 'job_forbidden';
  end if;
  if j.status not in ('assigned', 'in_progress') then
    return '[]'::json;
  end if;
  return (
    select coalesce(json_agg(json_build_object('id', p.id, 'path', p.path) order by p.created_at, p.id), '[]'::json)
      from public.lq_agreements a
      join app.threads t on t.id = a.thread_id
      join public.lq_cargo_photos p on p.listing_id = t.listing_id
     where a.id = j.agreement_id);
end
$$;
grant execute on function public.lq_job_photos(uuid) to authenticated;

-- Whether the caller takes part in an active job on the listing (its photos stay readable to
-- them while the job runs).
create or replace function app.job_photos_visible(p_listing uuid) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select exists (select 1 from app.threads t
                   join public.lq_agreements a on a.thread_id = t.id
                   join public.lq_jobs j on j.agreement_id = a.id
                  where t.listing_id = p_listing and j.status in ('assigned', 'in_progress')
                    and app.job_parts(j, auth.uid()) && array['driver', 'reader'])
$$;
grant execute on function app.job_photos_visible(uuid) to authenticated, service_role;

create policy cargo_job_download on storage.objects
  for select to authenticated
  using (bucket_id = 'lornav-cargo' and app.job_photos_visible(app.cargo_listing_of(name)));

-- When a job is delivered, the photos of its closed listing go unless another active job still
-- needs them (a standing offer's stay with it).
create or replace function app.release_job_photos(p_agreement uuid) returns void
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  l app.listings;
  v_paths text[];
begin
  select li.* into l from public.lq_agreements a join app.threads t on t.id = a.thread_id
    join app.listings li on li.id = t.listing_id where a.id = p_agreement;
  if l.id is null or l.status <> 'closed' or l.standing or app.listing_photos_needed(l.id) then
    return;
  end if;
  with gone as (delete from public.lq_cargo_photos where listing_id = l.id returning path)
  select array_agg(path) into v_paths from gone;
  perform app.remove_photo_objects(coalesce(v_paths, '{}'));
end
$$;
revoke all on function app.release_job_photos(uuid) from public;

-- ---------------------------------------------------------------------------------------------
-- Dispatch

-- An instant argument as an ISO 8601 date and time with its zone, else 22023 with the word.
create or replace function app.job_instant(p_value text, p_message text) returns timestamptz
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if p_value is null
     or p_value !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}(:[0-9]{2}(\.[0-9]{1,9})?)?(Z|[+-][0-9]{2}:[0-9]{2})$' then
    perform app.bad_value(p_message);
  end if;
  return p_value::timestamptz;
exception when datetime_field_overflow or invalid_datetime_format then
  perform app.bad_value(p_message);
end
$$;
revoke all on function app.job_instant(text, text) from public;

-- Whether the text names a time zone of the IANA database (an area and a location, or UTC).
create or replace function app.is_time_zone(p_value text) returns boolean
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if p_value is null or char_length(p_value) > 64
     or p_value !~ '^([A-Za-z][A-Za-z0-9_+-]*(/[A-Za-z0-9][A-Za-z0-9_+-]*)+|UTC)$' then
    return false;
  end if;
  perform now() at time zone p_value;
  return true;
exception when invalid_parameter_value then
  return false;
end
$$;
revoke all on function app.is_time_zone(text) from public;

-- A text member of a dispatch payload (missing counts as empty), trimmed, p_min … p_limit
-- characters, else `invalid_dispatch`.
create or replace function app.dispatch_text(p_object jsonb, p_key text, p_min integer, p_limit integer) returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
begin
  if p_object -> p_key is not null and jsonb_typeof(p_object -> p_key) not in ('string', 'null') then
    perform app.bad_value('invalid_dispatch');
  end if;
  return app.deal_text(p_object ->> p_key, p_min, p_limit, 'invalid_dispatch');
end
$$;
revoke all on function app.dispatch_text(jsonb, text, integer, integer) from public;

-- Turns the carrier's booked road agreement into a job for a driver. `p_id` (the job's id) is
-- looked up first: the same dispatch again answers it, anything else under it `request_conflict`.
-- Then: an owner or dispatcher of the agreement's provider; a road booking (`invalid_dispatch`
-- for forwarding modes); no job on it yet (`already_assigned`); the payload (vehicle label 1 …
-- 120 and plate 1 … 40, cargo 1 … 3000, notes ≤ 3000, start before finish, an IANA zone, 2 … 50
-- stops each a pickup or delivery with an address 1 … 1000 and the text limits of the form),
-- else `invalid_dispatch`; the driver an active owner, dispatcher or driver of the provider (the
-- caller too), else `driver_unavailable`.
create or replace function public.lq_dispatch_create(p_id uuid, p_agreement uuid, p_driver uuid, p_payload jsonb)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  v_hash text := md5(jsonb_build_array(p_agreement, p_driver, p_payload)::text);
  a public.lq_agreements;
  t app.threads;
  l app.listings;
  v_provider uuid;
  v_vehicle jsonb;
  v_stops jsonb;
  v_start timestamptz;
  v_end timestamptz;
  v_zone text;
  j public.lq_jobs;
begin
  if p_id is null then
    perform app.bad_value('invalid_request_id');
  end if;
  if p_agreement is not null then
    perform pg_advisory_xact_lock(hashtextextended('dispatch:' || p_agreement::text, 0));
  end if;
  if app.exchange_request_answer('dispatch_create', p_id, v_hash) is not null then
    return p_id;
  end if;
  select * into a from public.lq_agreements where id = p_agreement;
  select * into t from app.threads where id = a.thread_id;
  select * into l from app.listings where id = t.listing_id;
  v_provider := app.provider_org(t, l);
  if a.id is null or not app.writes_for(v_provider, v_caller) then
    raise exception using errcode = '42501', message = 'job_forbidden';
  end if;
  if exists (select 1 from public.lq_jobs x where x.id = p_id) then
    perform app.refuse('request_conflict');
  end if;
  if exists (select 1 from public.lq_jobs x where x.agreement_id = p_agreement) then
    perform app.refuse('already_assigned');
  end if;
  if l.public_details ->> 'mode' in ('sea', 'air', 'rail', 'multimodal') then
    perform app.bad_value('invalid_dispatch');
  end if;
  if p_payload is null or jsonb_typeof(p_payload) <> 'object' or octet_length(p_payload::text) > 140000
     or jsonb_typeof(p_payload -> 'vehicle') is distinct from 'object'
     or jsonb_typeof(p_payload -> 'stops') is distinct from 'array' then
    perform app.bad_value('invalid_dispatch');
  end if;
  if jsonb_array_length(p_payload -> 'stops') not between 2 and 50
     or exists (select 1 from jsonb_array_elements(p_payload -> 'stops') s
                 where jsonb_typeof(s) <> 'object' or coalesce(s ->> 'kind', '') not in ('pickup', 'delivery')) then
    perform app.bad_value('invalid_dispatch');
  end if;
  v_vehicle := jsonb_build_object('label', app.dispatch_text(p_payload -> 'vehicle', 'label', 1, 120),
                                  'plate', app.dispatch_text(p_payload -> 'vehicle', 'plate', 1, 40));
  v_start := app.job_instant(p_payload ->> 'startAt', 'invalid_dispatch');
  v_end := app.job_instant(p_payload ->> 'endAt', 'invalid_dispatch');
  v_zone := p_payload ->> 'timeZone';
  if v_end <= v_start or not app.is_time_zone(v_zone)
     or v_start not between '2000-01-01'::timestamptz and '2200-01-01'::timestamptz
     or v_end not between '2000-01-01'::timestamptz and '2200-01-01'::timestamptz then
    perform app.bad_value('invalid_dispatch');
  end if;
  select jsonb_agg(jsonb_build_object(
           'ordinal', s.n - 1, 'kind', s.v ->> 'kind',
           'site', app.dispatch_text(s.v, 'site', 0, 200), 'address', app.dispatch_text(s.v, 'address', 1, 1000),
           'contact_name', app.dispatch_text(s.v, 'contactName', 0, 200),
           'contact_phone', app.dispatch_text(s.v, 'contactPhone', 0, 40),
           'reference', app.dispatch_text(s.v, 'reference', 0, 200),
           'notes', app.dispatch_text(s.v, 'notes', 0, 2000)) order by s.n)
    into v_stops
    from jsonb_array_elements(p_payload -> 'stops') with ordinality as s(v, n);
  if p_driver is null or not app.may_drive(v_provider, p_driver) then
    perform app.refuse('driver_unavailable');
  end if;
  insert into public.lq_jobs (id, agreement_id, provider_org, customer_org, title, driver_id, vehicle, cargo, notes,
                              start_at, end_at, time_zone, created_by)
  values (p_id, p_agreement, v_provider, case when v_provider = t.owner_org then t.bidder_org else t.owner_org end,
          l.title, p_driver, v_vehicle, app.dispatch_text(p_payload, 'cargo', 1, 3000),
          app.dispatch_text(p_payload, 'notes', 0, 3000), app.utc_text(v_start), app.utc_text(v_end), v_zone,
          v_caller)
  returning * into j;
  insert into public.lq_job_stops (job_id, ordinal, kind, site, address, contact_name, contact_phone, reference, notes)
  select p_id, (s ->> 'ordinal')::integer, s ->> 'kind', s ->> 'site', s ->> 'address', s ->> 'contact_name',
         s ->> 'contact_phone', s ->> 'reference', s ->> 'notes'
    from jsonb_array_elements(v_stops) s;
  insert into public.lq_job_events (job_id, action, created_by) values (p_id, 'created', v_caller);
  perform app.raise_job_alert('created', j, p_driver);
  perform app.exchange_request_record('dispatch_create', p_id, v_hash, p_id::text);
  return p_id;
end
$$;
grant execute on function public.lq_dispatch_create(uuid, uuid, uuid, jsonb) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Job actions

-- An action on a job shown at p_version. Under the job's row lock `p_request` is looked up first
-- (a repeat answers success; other arguments or another caller `request_conflict`); then the
-- version (`job_changed`), the action, the caller's right to it, its arguments and the status
-- (`action_unavailable`):
--   complete  the job's driver, on the next open stop (`invalid_stop` otherwise): the stop is
--             done; the job `in_progress`, or `delivered` with its completion time on the last.
--   issue     anyone who reads the job, while active; a note of 3 … 1000.
--   cancel    managers, while `assigned`; a note. The location is forgotten.
--   reassign  managers, while active; another driver who may drive; a note. The previous driver
--             loses the job and its location.
--   resume    managers, while `cancelled`; a driver who may drive; a note. Back to `assigned`.
-- Each applied action raises the version by one and adds one event; the alerts go to the
-- (new) driver for reassign and resume, to both sides' owners and dispatchers for the others.
create or replace function public.lq_job_action(p_job uuid, p_request uuid, p_version integer, p_action text,
                                                p_stop uuid, p_driver uuid, p_note text) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  v_hash text := md5(jsonb_build_array(p_job, p_version, p_action, p_stop, p_driver, p_note)::text);
  j public.lq_jobs;
  v_parts text[];
  v_needed text[];
  v_note text;
  v_next public.lq_job_stops;
  v_left integer;
  v_now text := app.utc_text(clock_timestamp());
begin
  if p_request is null then
    perform app.bad_value('invalid_request_id');
  end if;
  select * into j from public.lq_jobs where id = p_job for update;
  if app.exchange_request_answer('job_action', p_request, v_hash) is not null then
    return;
  end if;
  if j.id is null then
    raise exception using errcode = '42501', message = 'job_forbidden';
  end if;
  -- The version before the right: of a stop confirmation and a change of driver sent at one
  -- version, the one that comes second is told that the job changed, whoever sent it.
  if p_version is distinct from j.version then
    perform app.refuse('job_changed');
  end if;
  v_parts := app.job_parts(j, v_caller);
  if p_action is null or p_action not in ('complete', 'issue', 'cancel', 'reassign', 'resume') then
    if v_parts = '{}' then
      raise exception using errcode = '42501', message = 'job_forbidden';
    end if;
    perform app.bad_value('invalid_action');
  end if;
  v_needed := case p_action when 'complete' then array['driver'] when 'issue' then array['driver', 'reader']
                            else array['manager'] end;
  if not v_parts && v_needed then
    raise exception using errcode = '42501', message = 'job_forbidden';
  end if;
  v_note := app.job_note(p_note, case when p_action = 'complete' then 0 else 3 end);
  if p_action = 'resume' and j.status <> 'cancelled'
     or p_action = 'cancel' and j.status <> 'assigned'
     or p_action in ('complete', 'issue', 'reassign') and j.status not in ('assigned', 'in_progress') then
    perform app.refuse('action_unavailable');
  end if;
  if p_action in ('reassign', 'resume')
     and (p_driver is null or not app.may_drive(j.provider_org, p_driver)
          or p_action = 'reassign' and p_driver = j.driver_id) then
    perform app.refuse('driver_unavailable');
  end if;
  if p_action = 'complete' then
    select * into v_next from public.lq_job_stops s where s.job_id = p_job and s.completed_at is null
     order by s.ordinal limit 1;
    if v_next.id is null or p_stop is distinct from v_next.id then
      perform app.bad_value('invalid_stop');
    end if;
    update public.lq_job_stops set completed_at = v_now where id = v_next.id;
    select count(*) into v_left from public.lq_job_stops s where s.job_id = p_job and s.completed_at is null;
  end if;
  update public.lq_jobs
     set version = version + 1,
         status = case p_action when 'complete' then case when v_left = 0 then 'delivered' else 'in_progress' end
                                when 'cancel' then 'cancelled'
                                when 'resume' then 'assigned'
                                else status end,
         completed_at = case when p_action = 'complete' and v_left = 0 then v_now else completed_at end,
         driver_id = case when p_action in ('reassign', 'resume') then p_driver else driver_id end
   where id = p_job
  returning * into j;
  insert into public.lq_job_events (job_id, action, note, created_by) values (p_job, p_action, v_note, v_caller);
  if p_action in ('cancel', 'reassign', 'resume') or j.status = 'delivered' then
    delete from app.job_locations where job_id = p_job;
  end if;
  if j.status = 'delivered' then
    insert into app.deliveries (agreement_id) values (j.agreement_id) on conflict do nothing;
    perform app.release_job_photos(j.agreement_id);
  end if;
  perform app.raise_job_alert(p_action, j, case when p_action in ('reassign', 'resume') then p_driver end);
  perform app.exchange_request_record('job_action', p_request, v_hash, '');
end
$$;
grant execute on function public.lq_job_action(uuid, uuid, integer, text, uuid, uuid, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Chat

-- A message in the job's chat by its driver or a team member, while the job is active. The body
-- is stored as typed: 1 … 2000 characters, not blank, no control characters but line breaks and
-- tabs. `p_request` is looked up first (the same message again answers its id; another body or
-- caller `request_conflict`). Raises `job_message` alerts for the driver and both teams.
create or replace function public.lq_job_message(p_job uuid, p_body text, p_request uuid) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  v_hash text := md5(jsonb_build_array(p_job, p_body)::text);
  v_answer text;
  j public.lq_jobs;
  v_id uuid;
begin
  if p_request is null then
    perform app.bad_value('invalid_request_id');
  end if;
  v_answer := app.exchange_request_answer('job_message', p_request, v_hash);
  if v_answer is not null then
    return v_answer::uuid;
  end if;
  select * into j from public.lq_jobs where id = p_job for share;
  if j.id is null or not app.job_parts(j, v_caller) && array['driver', 'team'] then
    raise exception using errcode = '42501', message = 'job_forbidden';
  end if;
  if p_body is null or char_length(p_body) not between 1 and 2000 or p_body ~ '^[[:space:]]*$'
     or p_body ~ '[\u0001-\u0008\u000b\u000c\u000e-\u001f\u007f]' then
    perform app.bad_value('invalid_body');
  end if;
  if j.status not in ('assigned', 'in_progress') then
    perform app.refuse('job_closed');
  end if;
  insert into public.lq_job_messages (job_id, sender_id, body) values (p_job, v_caller, p_body) returning id into v_id;
  insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
  select distinct on (m.user_id) m.user_id, m.org_id, 'job_message', j.id::text
    from public.lq_members m
   where m.active and m.user_id <> v_caller
     and (m.org_id in (j.provider_org, j.customer_org) and m.role in ('owner', 'dispatcher')
          or m.org_id = j.provider_org and m.user_id = j.driver_id)
   order by m.user_id, m.org_id = j.provider_org desc;
  perform app.exchange_request_record('job_message', p_request, v_hash, v_id::text);
  return v_id;
end
$$;
grant execute on function public.lq_job_message(uuid, text, uuid) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Location

-- The location record as the caller may see it: the point (with `expiresAt` 90 s after it, by
-- the server's clock) for the driver and both teams while the job is active and the point
-- fresh; `manualEta` for everyone who reads the active job; nothing for anybody else.
create or replace function app.job_location_json(j public.lq_jobs, p_parts text[]) returns json
language sql stable
set search_path = pg_catalog
as $$
  select json_build_object(
    'sharing', coalesce(v.live, false),
    'latitude', case when v.shown then v.latitude end,
    'longitude', case when v.shown then v.longitude end,
    'accuracy', case when v.shown then v.accuracy end,
    'recordedAt', case when v.shown then app.utc_text(v.recorded_at) end,
    'expiresAt', case when v.shown then app.utc_text(v.recorded_at + interval '90 seconds') end,
    'manualEta', case when v.active and p_parts && array['driver', 'reader'] then app.utc_text(v.manual_eta) end)
    from (select x.*, x.live and x.recorded_at is not null as shown
            from (select l.*, j.status in ('assigned', 'in_progress') as active,
                         j.status in ('assigned', 'in_progress') and p_parts && array['driver', 'team']
                         and l.session_id is not null
                         and coalesce(l.recorded_at, l.session_started_at) > now() - interval '90 seconds' as live
                    from (select 1) one
                    left join app.job_locations l on l.job_id = j.id) x) v
$$;
revoke all on function app.job_location_json(public.lq_jobs, text[]) from public;

-- Reads the record (only `p_job`), or, for the job's driver while the job is active: `start` a
-- sharing session `p_session` (the previous point forgotten), `stop` it (another session, or a
-- caller who no longer drives, changes nothing), `point` — the latest position of the current
-- session (`location_session_closed` otherwise), latitude −90 … 90, longitude −180 … 180,
-- accuracy 0 … 100,000 m (`invalid_location`), at least 10 s after the previous one
-- (`location_too_frequent`) — or `eta`, an ISO instant or null to clear. Answers the record.
create or replace function public.lq_job_location(p_job uuid, p_action text default null, p_session uuid default null,
                                                  p_lat double precision default null,
                                                  p_lon double precision default null,
                                                  p_accuracy double precision default null,
                                                  p_eta text default null) returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  j public.lq_jobs;
  l app.job_locations;
  v_parts text[];
  v_eta timestamptz;
begin
  if p_action is null then
    if p_session is not null or p_lat is not null or p_lon is not null or p_accuracy is not null or p_eta is not null then
      perform app.bad_value('invalid_action');
    end if;
    select * into j from public.lq_jobs where id = p_job;
    v_parts := case when j.id is null then '{}'::text[] else app.job_parts(j, v_caller) end;
    return app.job_location_json(j, v_parts);
  end if;
  if p_action not in ('start', 'stop', 'point', 'eta')
     or p_action in ('start', 'stop', 'point') and p_session is null
     or p_action <> 'point' and (p_lat is not null or p_lon is not null or p_accuracy is not null)
     or p_action <> 'eta' and p_eta is not null then
    perform app.bad_value('invalid_action');
  end if;
  select * into j from public.lq_jobs where id = p_job for update;
  v_parts := case when j.id is null then '{}'::text[] else app.job_parts(j, v_caller) end;
  if p_action = 'stop' then
    if 'driver' = any (v_parts) then
      update app.job_locations
         set session_id = null, session_started_at = null, latitude = null, longitude = null, accuracy = null,
             recorded_at = null
       where job_id = p_job and session_id = p_session;
    end if;
    return app.job_location_json(j, v_parts);
  end if;
  if not 'driver' = any (v_parts) or j.status not in ('assigned', 'in_progress') then
    raise exception using errcode = '42501', message = 'location_forbidden';
  end if;
  insert into app.job_locations (job_id) values (p_job) on conflict do nothing;
  select * into l from app.job_locations where job_id = p_job;
  if p_action = 'start' then
    update app.job_locations
       set session_id = p_session, session_started_at = now(), latitude = null, longitude = null, accuracy = null,
           recorded_at = null
     where job_id = p_job;
  elsif p_action = 'point' then
    if p_lat is null or p_lon is null or p_accuracy is null
       or p_lat not between -90 and 90 or p_lon not between -180 and 180 or p_accuracy not between 0 and 100000
       or p_lat = 'NaN' or p_lon = 'NaN' or p_accuracy = 'NaN' then
      perform app.bad_value('invalid_location');
    end if;
    if l.session_id is distinct from p_session then
      perform app.refuse('location_session_closed');
    end if;
    if l.recorded_at > now() - interval '10 seconds' then
      perform app.refuse('location_too_frequent');
    end if;
    update app.job_locations
       set latitude = p_lat, longitude = p_lon, accuracy = p_accuracy, recorded_at = now()
     where job_id = p_job;
  else
    if p_eta is not null then
      v_eta := app.job_instant(p_eta, 'invalid_eta');
      if v_eta not between '2000-01-01'::timestamptz and '2200-01-01'::timestamptz then
        perform app.bad_value('invalid_eta');
      end if;
    end if;
    update app.job_locations set manual_eta = v_eta where job_id = p_job;
  end if;
  return app.job_location_json(j, v_parts);
end
$$;
grant execute on function public.lq_job_location(uuid, text, uuid, double precision, double precision,
                                                 double precision, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Receiver acknowledgements

-- Whether a payload is a receiver acknowledgement: exactly the five members; a trimmed name of
-- 2 … 120 characters; `received` or `exception`; trimmed notes ≤ 2000, at least 3 for an
-- exception; consent true; 1 … 64 strokes of at least 2 points, at most 2000 points in all, each
-- [x, y] with both numbers 0 … 1.
create or replace function app.is_delivery_payload(p jsonb) returns boolean
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v_name text;
  v_notes text;
begin
  if p is null or jsonb_typeof(p) <> 'object'
     or (select array_agg(k order by k) from jsonb_object_keys(p) k)
        is distinct from array['condition', 'consent', 'notes', 'receiverName', 'strokes']
     or jsonb_typeof(p -> 'receiverName') <> 'string' or jsonb_typeof(p -> 'notes') <> 'string'
     or jsonb_typeof(p -> 'condition') <> 'string' or p -> 'consent' <> 'true'::jsonb
     or jsonb_typeof(p -> 'strokes') <> 'array' then
    return false;
  end if;
  v_name := p ->> 'receiverName';
  v_notes := p ->> 'notes';
  if v_name <> btrim(v_name, E' \t\r\n') or char_length(v_name) not between 2 and 120
     or v_notes <> btrim(v_notes, E' \t\r\n') or char_length(v_notes) > 2000
     or p ->> 'condition' not in ('received', 'exception')
     or p ->> 'condition' = 'exception' and char_length(v_notes) < 3
     or jsonb_array_length(p -> 'strokes') not between 1 and 64 then
    return false;
  end if;
  if exists (select 1 from jsonb_array_elements(p -> 'strokes') s
              where jsonb_typeof(s) <> 'array' or jsonb_array_length(s) < 2) then
    return false;
  end if;
  return (select count(*) <= 2000
                 and bool_and(case when jsonb_typeof(pt) <> 'array' then false
                                   when jsonb_array_length(pt) <> 2 then false
                                   when jsonb_typeof(pt -> 0) <> 'number' or jsonb_typeof(pt -> 1) <> 'number' then false
                                   else (pt ->> 0)::numeric between 0 and 1 and (pt ->> 1)::numeric between 0 and 1 end)
            from jsonb_array_elements(p -> 'strokes') s, jsonb_array_elements(s) pt);
end
$$;
revoke all on function app.is_delivery_payload(jsonb) from public;

-- The size in bytes of a valid payload's compact JSON text (as the page measures it).
create or replace function app.delivery_payload_size(p jsonb) returns integer
language sql immutable
set search_path = pg_catalog
as $$
  select octet_length('{"receiverName":' || (p -> 'receiverName')::text || ',"condition":' || (p -> 'condition')::text
                      || ',"notes":' || (p -> 'notes')::text || ',"consent":true,"strokes":'
                      || replace((p -> 'strokes')::text, ' ', '') || '}')
$$;
revoke all on function app.delivery_payload_size(jsonb) from public;

-- Saves a receiver acknowledgement for a delivery stop as a new immutable version. `p_id` is
-- looked up first: the same save again answers success, anything else under it
-- `request_conflict`. Then the payload (`invalid_payload`, `signature_too_large` over 98,304
-- bytes; checked after the caller's part) and the stop of this job (`invalid_stop`). `p_version`
-- (at least 1, at most the job's version, else `invalid_payload`) is the job's version the page
-- loaded: a change since refuses the save (`version_conflict`) only when it matters to it — the
-- caller is no longer the driver, the job ended, the stop is no longer eligible or `p_previous`
-- is not the stop's newest version; with the version unchanged those are `evidence_forbidden`,
-- `evidence_archived`, `previous_stop_incomplete` and `version_conflict`. At most 40 per job
-- (`evidence_limit`). `job_version` keeps `p_version` as sent.
create or replace function public.lq_save_delivery_evidence(p_id text, p_job text, p_stop text, p_version integer,
                                                            p_previous text, p_payload jsonb) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
  j public.lq_jobs;
  s public.lq_job_stops;
  e public.lq_job_delivery_evidence;
  v_newest public.lq_job_delivery_evidence;
  v_parts text[];
  v_moved boolean;
  v_uuid constant text := '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$';
  v_id uuid;
  v_job uuid;
  v_stop uuid;
  v_previous uuid;
begin
  -- The ids as text, so that one of another form is this call's own final refusal.
  if p_id is null or p_job is null or p_stop is null or p_id !~ v_uuid or p_job !~ v_uuid or p_stop !~ v_uuid
     or p_previous !~ v_uuid then
    perform app.bad_value('invalid_payload');
  end if;
  v_id := p_id::uuid;
  v_job := p_job::uuid;
  v_stop := p_stop::uuid;
  v_previous := p_previous::uuid;
  select * into j from public.lq_jobs where id = v_job for update;
  select * into e from public.lq_job_delivery_evidence where id = v_id;
  if e.id is not null then
    if e.job_id = v_job and e.stop_id = v_stop and e.author_id = v_caller and e.job_version = p_version
       and e.previous_id is not distinct from v_previous and e.payload = p_payload then
      return;
    end if;
    perform app.refuse('request_conflict');
  end if;
  if j.id is null then
    raise exception using errcode = '42501', message = 'evidence_forbidden';
  end if;
  if p_version is null or p_version < 1 or p_version > j.version then
    perform app.bad_value('invalid_payload');
  end if;
  v_parts := app.job_parts(j, v_caller);
  v_moved := p_version <> j.version;
  -- A driver replaced since the page loaded the job is told that it changed.
  if not 'driver' = any (v_parts) then
    if v_moved then
      perform app.refuse('version_conflict');
    end if;
    raise exception using errcode = '42501', message = 'evidence_forbidden';
  end if;
  if p_payload is not null and octet_length(p_payload::text) > 200000 then
    perform app.bad_value('signature_too_large');
  end if;
  if not coalesce(app.is_delivery_payload(p_payload), false) then
    perform app.bad_value('invalid_payload');
  end if;
  if app.delivery_payload_size(p_payload) > 98304 then
    perform app.bad_value('signature_too_large');
  end if;
  select * into s from public.lq_job_stops where id = v_stop;
  if s.id is null or s.job_id <> v_job or s.kind <> 'delivery' then
    perform app.bad_value('invalid_stop');
  end if;
  if j.status not in ('assigned', 'in_progress') then
    perform app.refuse(case when v_moved then 'version_conflict' else 'evidence_archived' end);
  end if;
  if exists (select 1 from public.lq_job_stops x where x.job_id = v_job and x.ordinal < s.ordinal
                                                 and x.completed_at is null) then
    perform app.refuse(case when v_moved then 'version_conflict' else 'previous_stop_incomplete' end);
  end if;
  select * into v_newest from public.lq_job_delivery_evidence x where x.stop_id = v_stop order by x.version desc limit 1;
  if v_previous is distinct from v_newest.id then
    perform app.refuse('version_conflict');
  end if;
  if (select count(*) from public.lq_job_delivery_evidence x where x.job_id = v_job) >= 40 then
    perform app.refuse('evidence_limit');
  end if;
  insert into public.lq_job_delivery_evidence (id, job_id, stop_id, author_id, job_version, previous_id, version,
                                               payload, stop_snapshot)
  values (v_id, v_job, v_stop, v_caller, p_version, v_previous, coalesce(v_newest.version, 0) + 1, p_payload,
          jsonb_build_object('jobTitle', j.title, 'address', s.address, 'reference', s.reference));
end
$$;
grant execute on function public.lq_save_delivery_evidence(text, text, text, integer, text, jsonb) to authenticated;
