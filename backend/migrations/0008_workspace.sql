-- The cloud fleet workspace of an organisation: its revision, its records (the company and one
-- record per vehicle, driver, trip, listing, offer and agreement) and the ledger of the changes
-- asked for by request id. Owners and dispatchers read it with lq_workspace_read; every change
-- goes through the function service's lornav-workspace, which validates it with the pages' own
-- domain rules and writes it through app.workspace_begin / app.workspace_commit below, as the
-- caller. The tables sit in schema app, which /rest/v1 never serves; nobody reads them directly.

create table app.workspaces (
  org_id uuid primary key references public.lq_organizations on delete cascade,
  revision integer not null default 0 check (revision between 0 and 1000000),
  updated_at timestamptz not null default now()
);
alter table app.workspaces enable row level security;
revoke all on app.workspaces from public, anon, authenticated, service_role;

-- `data` is kept as json, not jsonb: the record comes back exactly as it was validated (its
-- keys in the domain's order) and a text holding U+0000, which the domain allows and jsonb
-- refuses, is stored like any other.
create table app.workspace_records (
  org_id uuid not null references app.workspaces on delete cascade,
  kind text not null
    check (kind in ('company', 'vehicle', 'driver', 'trip', 'listing', 'offer', 'agreement')),
  id text not null check (id ~ '^[A-Za-z0-9_-]{1,64}$'),
  position integer not null check (position >= 0),
  data json not null,
  primary key (org_id, kind, id)
);
-- Document order (kind in the domain's order, then position, then id): a read walks it and sorts
-- nothing.
create index workspace_records_document_order on app.workspace_records
  (org_id, array_position(array['company', 'vehicle', 'driver', 'trip', 'listing', 'offer',
                                'agreement'], kind),
   position, id);
alter table app.workspace_records enable row level security;
revoke all on app.workspace_records from public, anon, authenticated, service_role;

-- One row per change asked for: who asked, a hash of what was asked and how it ended
-- ({revision, updatedAt} when applied, {error} when refused by a rule). A repeat of the same
-- request id is answered from here, so a retry after a lost answer never applies twice.
create table app.workspace_requests (
  org_id uuid not null references app.workspaces on delete cascade,
  request_id text not null check (char_length(request_id) between 1 and 64),
  caller uuid not null references auth.users on delete cascade,
  body_hash text not null,
  outcome jsonb not null,
  created_at timestamptz not null default now(),
  primary key (org_id, request_id)
);
alter table app.workspace_requests enable row level security;
revoke all on app.workspace_requests from public, anon, authenticated, service_role;

-- The organisation's records in document order, walking workspace_records_document_order.
-- Inlined into the statement that asks it (no settings, not a definer): it reads as the function
-- it is inlined into, and the order it gives is the order of the rows that statement aggregates,
-- so json_agg builds the array from the stored rows as they come, without sorting the built
-- records (near 20 MB for a large workspace) or copying the answer through a tuple store.
create or replace function app.workspace_records_in_order(p_org uuid)
returns setof app.workspace_records
language sql stable
as $$
  select r.* from app.workspace_records r
   where r.org_id operator(pg_catalog.=) p_org
   order by pg_catalog.array_position(array['company', 'vehicle', 'driver', 'trip', 'listing',
                                             'offer', 'agreement'], r.kind),
            r.position, r.id
$$;
revoke all on function app.workspace_records_in_order(uuid) from public;

-- A workspace record as the pages read it (a CloudRecord: the same keys in the same order, its
-- data as stored). Plain SQL without settings, so the planner inlines it into the aggregate that
-- asks it. `stable`, not `immutable`: json_build_object is stable, and the planner inlines a
-- function only when it promises no more than its body keeps.
create function app.workspace_record_json(r app.workspace_records) returns json
language sql stable
as $$
  select pg_catalog.json_build_object('kind', r.kind, 'id', r.id, 'position', r.position,
                                      'data', r.data)
$$;
revoke all on function app.workspace_record_json(app.workspace_records) from public;

create or replace function app.workspace_time(p_at timestamptz) returns text
language sql immutable
set search_path = pg_catalog
as $$ select to_char(p_at at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.MS"Z"') $$;
revoke all on function app.workspace_time(timestamptz) from public;

create or replace function app.require_workspace_writer(p_org uuid) returns void
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if p_org is null or not app.is_member(p_org, array['owner', 'dispatcher']) then
    raise exception 'workspace_forbidden';
  end if;
end
$$;
revoke all on function app.require_workspace_writer(uuid) from public;

-- The steps of a change write what only the function service has validated: they run for its
-- login alone, whatever role it has switched to for the caller.
create or replace function app.require_function_service() returns void
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if session_user <> 'lornavi_functions' then
    raise exception using errcode = '42501', message = 'workspace_forbidden';
  end if;
end
$$;
revoke all on function app.require_function_service() from public;

-- The organisation's workspace: {records, revision, updatedAt}; an organisation that never saved
-- one has no records at revision 0.
create or replace function public.lq_workspace_read(p_org uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  w app.workspaces;
begin
  perform app.require_workspace_writer(p_org);
  select * into w from app.workspaces where org_id = p_org;
  return (
    select json_build_object('records', coalesce(json_agg(app.workspace_record_json(r)),
                                                 '[]'::json),
                             'revision', coalesce(w.revision, 0),
                             'updatedAt', app.workspace_time(coalesce(w.updated_at, now())))
      from app.workspace_records_in_order(p_org) r);
end
$$;
grant execute on function public.lq_workspace_read(uuid) to anon, authenticated, service_role;

-- First step of a change, in the caller's transaction: checks the caller, locks the
-- organisation's workspace row (made at revision 0 on first use) so that writers of one
-- organisation take turns across every gateway and function service, and then looks the request
-- up in the ledger (after the lock, so that a repeat that waited for its own first attempt sees
-- that attempt's outcome). Answers {revision, updatedAt, empty, replay, records}: `replay` is the
-- stored outcome of a known request (null otherwise); `records` come only when asked for or on a
-- replay (otherwise the statement's one-time filter skips the scan and the aggregate answers over
-- no row).
-- The same request id with another body or from another caller is refused with invalid_backup.
create or replace function app.workspace_begin(p_org uuid, p_request text, p_hash text,
                                               p_with_records boolean) returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  w app.workspaces;
  known app.workspace_requests;
begin
  perform app.require_function_service();
  perform app.require_workspace_writer(p_org);
  insert into app.workspaces (org_id) values (p_org) on conflict (org_id) do nothing;
  select * into strict w from app.workspaces where org_id = p_org for update;
  select * into known from app.workspace_requests where org_id = p_org and request_id = p_request;
  if found and (known.body_hash <> p_hash or known.caller <> (select auth.uid())) then
    raise exception 'invalid_backup';
  end if;
  return (
    select json_build_object(
             'revision', w.revision,
             'updatedAt', app.workspace_time(w.updated_at),
             'empty', not exists (select 1 from app.workspace_records e where e.org_id = p_org),
             'replay', known.outcome,
             'records', case when p_with_records or known.outcome is not null
                             then coalesce(json_agg(app.workspace_record_json(r)), '[]'::json)
                        end)
      from app.workspace_records_in_order(p_org) r
     where p_with_records or known.outcome is not null);
end
$$;
revoke all on function app.workspace_begin(uuid, text, text, boolean) from public;
grant execute on function app.workspace_begin(uuid, text, text, boolean) to authenticated;

-- Last step of a change, in the same transaction as app.workspace_begin: writes the changed
-- records (`p_replace` drops every other record first, for a restore), moves the revision from
-- p_revision - 1 to p_revision and records the outcome. A revision that moved meanwhile is
-- refused with storage_conflict and nothing is written.
create or replace function app.workspace_commit(p_org uuid, p_request text, p_hash text,
                                                p_revision integer, p_updated_at timestamptz,
                                                p_changes json, p_replace boolean)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_function_service();
  perform app.require_workspace_writer(p_org);
  update app.workspaces set revision = p_revision, updated_at = p_updated_at
   where org_id = p_org and revision = p_revision - 1;
  if not found then
    raise exception 'storage_conflict';
  end if;
  if p_replace then
    delete from app.workspace_records where org_id = p_org;
  else
    delete from app.workspace_records r
     using json_array_elements(p_changes) c
     where r.org_id = p_org and r.kind = c ->> 'kind' and r.id = c ->> 'id';
  end if;
  insert into app.workspace_records (org_id, kind, id, position, data)
  select p_org, c ->> 'kind', c ->> 'id', (c ->> 'position')::integer, c -> 'data'
    from json_array_elements(p_changes) c
   where json_typeof(c -> 'data') <> 'null';
  insert into app.workspace_requests (org_id, request_id, caller, body_hash, outcome)
  values (p_org, p_request, (select auth.uid()), p_hash,
          jsonb_build_object('revision', p_revision, 'updatedAt', app.workspace_time(p_updated_at)));
end
$$;
revoke all on function app.workspace_commit(uuid, text, text, integer, timestamptz, json, boolean) from public;
grant execute on function app.workspace_commit(uuid, text, text, integer, timestamptz, json, boolean)
  to authenticated;

-- A change refused by a rule of the workspace is recorded too: its repeat gets the same refusal,
-- whatever happened to the workspace since.
create or replace function app.workspace_refuse(p_org uuid, p_request text, p_hash text,
                                                p_code text) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_function_service();
  perform app.require_workspace_writer(p_org);
  insert into app.workspace_requests (org_id, request_id, caller, body_hash, outcome)
  values (p_org, p_request, (select auth.uid()), p_hash, jsonb_build_object('error', p_code));
end
$$;
revoke all on function app.workspace_refuse(uuid, text, text, text) from public;
grant execute on function app.workspace_refuse(uuid, text, text, text) to authenticated;
