-- The caller's identity and memberships at the cost of a lookup, not of a function call each.
--
-- Every function that acts for an organisation asks "who calls" several times (signed in? a
-- member? then the id again) and each ask went through a function carrying its own
-- `search_path`, which PostgreSQL can neither inline nor call without saving and restoring that
-- setting, and which parsed the token's claims again. The SQL helpers that query tables
-- (memberships, the reviewer right, whether a listing is visible) were planned anew in every
-- transaction: PostgreSQL keeps no plan of a SQL function between transactions, so each request
-- paid a parse and plan per helper.
--
-- Now:
-- * auth.jwt(), auth.uid() and auth.role() are single expressions over `request.jwt.claims`
--   (still set by the gateway, or the function service, per request transaction) with every
--   name schema-qualified, so that the planner inlines them into the statement that calls them:
--   no call, no setting swapped; the claims text is parsed where it is read. Their meaning is
--   unchanged (no claims: an empty object; a `sub` that is not a UUID: no user).
-- * The helpers that query tables are PL/pgSQL, whose plans a connection keeps across
--   transactions; their queries and owners are unchanged.
-- * The "acting member" checks read the caller once into a variable.
-- Access rules keep calling them as before; none of them changes what it admits.

-- The claims as sent; every name is schema-qualified because an inlined body is read with the
-- calling statement's search path.
create or replace function auth.jwt() returns jsonb
language sql stable parallel safe
as $$
  select coalesce((case when pg_catalog.current_setting('request.jwt.claims', true) operator(pg_catalog.<>) ''
                then pg_catalog.current_setting('request.jwt.claims', true)::pg_catalog.jsonb end), '{}'::pg_catalog.jsonb)
$$;

-- The `sub` claim when it is a UUID: the pattern's match, else null (a malformed claim means "no
-- user", never an error); the claims are parsed once.
create or replace function auth.uid() returns uuid
language sql stable parallel safe
as $$
  select pg_catalog.substring(
           (case when pg_catalog.current_setting('request.jwt.claims', true) operator(pg_catalog.<>) ''
            then pg_catalog.current_setting('request.jwt.claims', true)::pg_catalog.jsonb end) operator(pg_catalog.->>) 'sub',
           '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$')::pg_catalog.uuid
$$;

create or replace function auth.role() returns text
language sql stable parallel safe
as $$
  select (case when pg_catalog.current_setting('request.jwt.claims', true) operator(pg_catalog.<>) ''
          then pg_catalog.current_setting('request.jwt.claims', true)::pg_catalog.jsonb end) operator(pg_catalog.->>) 'role'
$$;

-- Memberships: same query and owner (it reads lq_members past their rules), kept planned.
create or replace function app.is_member(p_org uuid, p_roles text[] default null) returns boolean
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  return exists (
    select 1 from public.lq_members m
     where m.org_id = p_org and m.user_id = auth.uid() and m.active
       and (p_roles is null or m.role = any (p_roles)));
end
$$;

create or replace function app.caller_member_orgs() returns setof uuid
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  return query select m.org_id from public.lq_members m where m.user_id = auth.uid() and m.active;
end
$$;

create or replace function app.caller_is_reviewer() returns boolean
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  return exists (select 1 from app.reviewers r where r.user_id = auth.uid());
end
$$;

create or replace function app.require_signed_in() returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
declare
  v_user uuid := auth.uid();
begin
  if v_user is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  return v_user;
end
$$;

create or replace function app.require_acting_member(p_org uuid, p_roles text[], p_message text)
returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
declare
  v_user uuid := auth.uid();
begin
  if v_user is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  if p_org is null or not app.is_member(p_org, p_roles) then
    raise exception using errcode = '42501', message = p_message;
  end if;
  return v_user;
end
$$;

-- The exchange's photo rules, asked for every photo row and object read or stored.
create or replace function app.listing_visible(p_listing uuid) returns boolean
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  return exists (select 1 from app.listings l where l.id = p_listing);
end
$$;

create or replace function app.cargo_upload_allowed(p_name text) returns boolean
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  return exists (select 1 from app.listings l
                  where l.id = app.cargo_listing_of(p_name) and l.status = 'open'
                    and app.is_member(l.org_id, array['owner', 'dispatcher']));
end
$$;

-- A pure expression of its argument, inlined where it is called.
create or replace function app.cargo_listing_of(p_name text) returns uuid
language sql immutable parallel safe
as $$
  select case when p_name operator(pg_catalog.~) '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.jpg$'
              then pg_catalog.split_part(p_name, '/', 1)::pg_catalog.uuid end
$$;
