-- Reading a workspace without sorting or copying its records' data.
--
-- app.workspace_records_json ordered the records inside json_agg: the aggregate sorted the built
-- records, data and all (near 20 MB for a large workspace), which spilled to disk at the default
-- work_mem; and as a SQL function with settings its 20 MB answer went through a tuple store
-- (spilled to disk again) and was copied once more into the statement that called it. Every read
-- of a large workspace, and every change (app.workspace_begin reads the records of a command),
-- paid both.
--
-- The records now come from app.workspace_records_in_order, which walks an index in document
-- order: no sort at all, and a plan that needs one sorts the stored rows, never the built
-- records. The planner inlines it into the statement that asks it, where json_agg builds the
-- array from the rows in the order they come, in the same statement as the answer around it.
--
-- The answers are those of before, byte for byte: the same records in the same order (kind in
-- the domain's order, then position, then id), the same keys in the same order, and each
-- record's data as stored. The checks, their order and their errors are unchanged.

create index workspace_records_document_order on app.workspace_records
  (org_id, array_position(array['company', 'vehicle', 'driver', 'trip', 'listing', 'offer',
                                'agreement'], kind),
   position, id);

-- The organisation's records in document order. Inlined into the statement that asks it (no
-- settings, not a definer): it reads as the function it is inlined into, and the order it gives
-- is the order of the rows that statement aggregates.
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
    select json_build_object('records', coalesce(json_agg(json_build_object('kind', r.kind,
                                                                            'id', r.id,
                                                                            'position', r.position,
                                                                            'data', r.data)),
                                                 '[]'::json),
                             'revision', coalesce(w.revision, 0),
                             'updatedAt', app.workspace_time(coalesce(w.updated_at, now())))
      from app.workspace_records_in_order(p_org) r);
end
$$;

-- The records are read only when asked for or on a replay; otherwise the statement's one-time
-- filter skips the scan and the aggregate answers over no row.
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
                             then coalesce(json_agg(json_build_object('kind', r.kind,
                                                                      'id', r.id,
                                                                      'position', r.position,
                                                                      'data', r.data)),
                                           '[]'::json) end)
      from app.workspace_records_in_order(p_org) r
     where p_with_records or known.outcome is not null);
end
$$;

drop function app.workspace_records_json(uuid);
