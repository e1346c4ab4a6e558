-- Recording a cargo photo with fewer nested calls.
--
-- lq_add_photo locked its listing through app.listing_for_change, which asked
-- app.require_signed_in and then app.require_acting, which asked app.require_acting_member, which
-- asked app.require_signed_in again: four nested PL/pgSQL calls, each switching the search path
-- for its own body, and the caller's token read and parsed twice, before the one statement that
-- reads what the recording checks. Now lq_add_photo reads the caller once, locks the listing
-- itself and asks the membership in the statement that reads the rest, which is taken after the
-- lock as before (so the count of four is still taken under it).
--
-- The checks, their order, their errors and what is written are those of before: path, size,
-- signed in (42501 `not_signed_in`), the listing (`listing_not_found`), an active owner or
-- dispatcher of its organisation (42501 `exchange_forbidden`), a photo already recorded at the
-- path (answered again), an open listing, the stored object, its type, size and stated
-- dimensions, at most four photos. app.listing_for_change stays as it is for the other changes.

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
  -- One row whatever exists: whether the caller acts for the listing's organisation, the photo
  -- already recorded at this path, the listing's photos and the stored object (its columns null
  -- when there is none).
  select exists (select 1 from public.lq_members m
                  where m.org_id = v_org and m.user_id = v_caller and m.active
                    and m.role = any (array['owner', 'dispatcher'])),
         (select p.id from public.lq_cargo_photos p where p.path = p_path),
         (select count(*) from public.lq_cargo_photos p where p.listing_id = p_listing),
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
