-- Recording a cargo photo: the path test inlined, the photo count stopped at the fourth, and one
-- definition of who acts for an organisation.
--
-- lq_add_photo keeps the plans of its statements for the session, but its path test,
-- app.cargo_listing_of, is a SQL function with a search_path of its own, which the planner cannot
-- inline: its body was parsed and planned again in every transaction (the storage rules of the
-- cargo bucket call it too). It now names everything it uses by schema and has no search_path
-- setting, so it is inlined where it is used and planned once with the plan around it.
--
-- The listing's photos were counted in full, through every row version of its removed photos
-- still in the table (a bitmap scan, which never marks an index entry dead). Only whether four
-- are recorded matters: the count now stops at the fourth.
--
-- The acting-member rule (an active member of the organisation in one of the roles, any role for
-- none) was written out twice: in app.require_acting_member and inline in lq_add_photo. It is now
-- app.acting_membership, a SQL function the planner inlines into the statement that asks it, so
-- both keep the plan they had.
--
-- The checks, their order, their errors and what is written are those of before.

create or replace function app.cargo_listing_of(p_name text) returns uuid
language sql immutable
as $$
  select case when p_name operator(pg_catalog.~) '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.jpg$'
              then pg_catalog.split_part(p_name, '/', 1)::pg_catalog.uuid end
$$;

-- The caller's active membership of the organisation in one of the roles (any role for none): a
-- row, or none. Inlined into the statement that asks it (no settings, not a definer): it reads as
-- the function it is inlined into.
create or replace function app.acting_membership(p_org uuid, p_user uuid, p_roles text[])
returns setof uuid
language sql stable
as $$
  select m.org_id from public.lq_members m
   where m.org_id operator(pg_catalog.=) p_org and m.user_id operator(pg_catalog.=) p_user
     and m.active and (p_roles is null or m.role operator(pg_catalog.=) any (p_roles))
$$;
revoke all on function app.acting_membership(uuid, uuid, text[]) from public;

create or replace function app.require_acting_member(p_org uuid, p_roles text[], p_message text)
returns uuid
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
begin
  if p_org is null or not exists (select from app.acting_membership(p_org, v_caller, p_roles)) then
    raise exception using errcode = '42501', message = p_message;
  end if;
  return v_caller;
end
$$;
revoke all on function app.require_acting_member(uuid, text[], text) from public;

create or replace function public.lq_add_photo(p_listing uuid, p_path text, p_width integer, p_height integer)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid;
  v_org uuid;
  v_status text;
  v_acting boolean;
  v_id uuid;
  v_count bigint;
  v_object uuid;
  v_type text;
  v_size bigint;
  v_width integer;
  v_height integer;
begin
  if p_path is null or app.cargo_listing_of(p_path) is distinct from p_listing then
    raise exception using errcode = '22023', message = 'invalid_photo_path';
  end if;
  if p_width is null or p_height is null or p_width not between 1 and 1600 or p_height not between 1 and 1600 then
    raise exception using errcode = '22023', message = 'invalid_photo_size';
  end if;
  v_caller := app.require_signed_in();
  select l.org_id, l.status into v_org, v_status from app.listings l where l.id = p_listing for update;
  if not found then
    perform app.refuse('listing_not_found');
  end if;
  -- One row whatever exists, read under the listing's lock: whether the caller acts for the
  -- listing's organisation, the photo already recorded at this path, the listing's photos (up to
  -- four: the limit) and the stored object (its columns null when there is none).
  select exists (select from app.acting_membership(v_org, v_caller, array['owner', 'dispatcher'])),
         (select p.id from public.lq_cargo_photos p where p.path = p_path),
         (select count(*) from (select from public.lq_cargo_photos p where p.listing_id = p_listing limit 4) recorded),
         o.id, o.mime_type, o.size, o.image_width, o.image_height
    into v_acting, v_id, v_count, v_object, v_type, v_size, v_width, v_height
    from (values (1)) as one (n)
    left join storage.objects o on o.bucket_id = 'lornav-cargo' and o.name = p_path;
  if not v_acting then
    raise exception using errcode = '42501', message = 'exchange_forbidden';
  end if;
  if v_id is not null then
    return v_id;
  end if;
  if v_status <> 'open' then
    perform app.refuse('listing_closed');
  end if;
  if v_object is null then
    perform app.refuse('photo_missing');
  end if;
  if v_type <> 'image/jpeg' or v_size > 260000
     or v_width is distinct from p_width or v_height is distinct from p_height then
    raise exception using errcode = '22023', message = 'invalid_photo';
  end if;
  if v_count >= 4 then
    perform app.refuse('photo_limit');
  end if;
  with added as (
    insert into public.lq_cargo_photos (listing_id, path, width, height)
    values (p_listing, p_path, p_width, p_height)
    returning id),
  raised as (
    update app.listings set version = version + 1 where id = p_listing)
  select id into v_id from added;
  return v_id;
end
$$;
grant execute on function public.lq_add_photo(uuid, text, integer, integer) to authenticated;
