-- Database roles of the gateway and of the function service.
--   lornavi_gateway    the gateway's login role; it switches to one of the three below for each
--                      request and calls the auth functions itself
--   lornavi_functions  the function service's login role: like the gateway's, it only switches to
--                      the request roles (anon, authenticated), so every access rule holds for
--                      what it does on a caller's behalf; its own sessions run the sender's and
--                      the sweeps' functions of schema app
--   anon               requests with the publishable key and no user
--   authenticated      requests with a signed-in user's access token
--   service_role       requests with the service key (bypasses row-level security)
do $$
begin
  if not exists (select 1 from pg_roles where rolname = 'anon') then
    create role anon nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'authenticated') then
    create role authenticated nologin noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'service_role') then
    create role service_role nologin noinherit bypassrls;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'lornavi_gateway') then
    create role lornavi_gateway login noinherit;
  end if;
  if not exists (select 1 from pg_roles where rolname = 'lornavi_functions') then
    create role lornavi_functions login noinherit;
  end if;
end
$$;

grant anon, authenticated, service_role to lornavi_gateway;
grant anon, authenticated to lornavi_functions;

create schema if not exists extensions;
revoke all on schema extensions from public;
create extension if not exists pgcrypto with schema extensions;

-- Nothing in public is usable unless granted explicitly.
revoke all on schema public from public;
grant usage on schema public to anon, authenticated, service_role;
alter default privileges in schema public revoke execute on functions from public;

-- Private helpers used by access rules and functions; never reachable over REST.
create schema if not exists app;
revoke all on schema app from public;
grant usage on schema app to anon, authenticated, service_role, lornavi_functions;
alter default privileges in schema app revoke execute on functions from public;

do $$ begin execute format('alter database %I set timezone to %L', current_database(), 'UTC'); end $$;
