-- Recording a cargo photo, and the acting-member check every exchange and account function asks,
-- in fewer steps per call.
--
-- Each function call is a transaction of its own. A SQL function that cannot be inlined (one with
-- a search_path of its own, or a security definer) has its body parsed and planned again in every
-- transaction that calls it, whereas the statements of a PL/pgSQL function keep their plans for
-- the whole session. The acting-member check asked app.is_member, such a function, and read the
-- caller's id four times (each a parse of the token's claims); lq_add_photo then looked the path,
-- the stored object and the listing's photo count up in three statements and wrote the photo and
-- the listing's version in two more. Now:
--   * app.require_signed_in reads the caller once;
--   * app.require_acting_member runs the membership test of app.is_member as a statement of its
--     own (the same rule: an active member in one of the roles, any role for none), as the
--     definer like app.is_member, and answers the caller it read; app.is_member itself stays as
--     it is for the access rules, which call it row by row;
--   * lq_add_photo reads what it checks in one statement taken after the listing's row lock (so
--     the count of four is still taken under it) and writes the photo and the version in one.
-- The checks, their order, their errors and what is written are those of before.

create or replace function app.require_signed_in() returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
declare
  v_caller uuid := auth.uid();
begin
  if v_caller is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  return v_caller;
end
$$;
revoke all on function app.require_signed_in() from public;

create or replace function app.require_acting_member(p_org uuid, p_roles text[], p_message text)
returns uuid
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := app.require_signed_in();
begin
  if p_org is null or not exists (
       select 1 from public.lq_members m
        where m.org_id = p_org and m.user_id = v_caller and m.active
          and (p_roles is null or m.role = any (p_roles))) then
    raise exception using errcode = '42501', message = p_message;
  end if;
  return v_caller;
end
$$;
revoke all on function app.require_acting_member(uuid, text[], text) from public;

-- Records an uploaded photo: the path is `<listing>/<uuid>.jpg`, the object exists in the bucket
-- as a JPEG within its limits and the given size is the one its header states. At most 4 per
-- listing, counted under the listing's row lock. Recording a path again answers the same photo.
create or replace function public.lq_add_photo(p_listing uuid, p_path text, p_width integer, p_height integer)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  l app.listings;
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
  l := app.listing_for_change(p_listing);
  -- One row whatever exists: the photo already recorded at this path, the listing's photos and
  -- the stored object (its columns null when there is none).
  select (select p.id from public.lq_cargo_photos p where p.path = p_path),
         (select count(*) from public.lq_cargo_photos p where p.listing_id = p_listing),
         o.id, o.mime_type, o.size, o.image_width, o.image_height
    into v_id, v_count, v_object, v_type, v_size, v_width, v_height
    from (values (1)) as one (n)
    left join storage.objects o on o.bucket_id = 'lornav-cargo' and o.name = p_path;
  if v_id is not null then
    return v_id;
  end if;
  if l.status <> 'open' then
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
