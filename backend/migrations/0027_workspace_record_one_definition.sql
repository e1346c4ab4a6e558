-- One definition of a workspace record as the pages read it.
--
-- lq_workspace_read and app.workspace_begin each wrote the record object out in full; they now
-- both build it with app.workspace_record_json. It is plain SQL without settings, so the planner
-- inlines it into the aggregate that asks it: the statements, their plans and their answers are
-- those of before, byte for byte (the same keys in the same order, each record's data as stored).

-- `stable`, not `immutable`: json_build_object is stable, and the planner inlines a function
-- only when it promises no more than its body keeps.
create function app.workspace_record_json(r app.workspace_records) returns json
language sql stable
as $$
  select pg_catalog.json_build_object('kind', r.kind, 'id', r.id, 'position', r.position,
                                      'data', r.data)
$$;
revoke all on function app.workspace_record_json(app.workspace_records) from public;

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
                             then coalesce(json_agg(app.workspace_record_json(r)), '[]'::json)
                        end)
      from app.workspace_records_in_order(p_org) r
     where p_with_records or known.outcome is not null);
end
$$;
