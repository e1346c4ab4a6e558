-- Accounts, sessions and sign-in flows. The gateway's auth endpoints call the functions of
-- this schema as lornavi_gateway; request roles (anon, authenticated) may only use auth.uid(),
-- auth.jwt() and auth.role(). Every lookup by address and the gateway's counts go through one
-- normalisation of addresses (auth.account_key); a sign-up answers in one shape for new and taken
-- addresses; user metadata has a size limit (it travels in every access token).
create schema if not exists auth;
revoke all on schema auth from public;
grant usage on schema auth to anon, authenticated, service_role, lornavi_gateway;
alter default privileges in schema auth revoke execute on functions from public;

-- One text form for every instant the backend hands out: UTC, microseconds, fixed width, so
-- that byte order is time order.
create or replace function app.utc_text(t timestamptz) returns text
language sql immutable strict parallel safe
set search_path = pg_catalog
as $$ select to_char(t at time zone 'UTC', 'YYYY-MM-DD"T"HH24:MI:SS.US"Z"') $$;
grant execute on function app.utc_text(timestamptz) to anon, authenticated, service_role, lornavi_gateway;

-- The claims of the request's access token, set by the gateway for the transaction.
create or replace function auth.jwt() returns jsonb
language sql stable
set search_path = pg_catalog
as $$ select coalesce(nullif(current_setting('request.jwt.claims', true), ''), '{}')::jsonb $$;

create or replace function auth.uid() returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
declare
  sub text := auth.jwt() ->> 'sub';
begin
  if sub is null or sub !~ '^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$' then
    return null;
  end if;
  return sub::uuid;
end
$$;

create or replace function auth.role() returns text
language sql stable
set search_path = pg_catalog
as $$ select auth.jwt() ->> 'role' $$;

grant execute on function auth.jwt(), auth.uid(), auth.role()
  to anon, authenticated, service_role, lornavi_gateway;

create table auth.users (
  id uuid primary key default gen_random_uuid(),
  email text not null,
  encrypted_password text,
  email_confirmed_at timestamptz,
  raw_user_meta_data jsonb not null default '{}',
  raw_app_meta_data jsonb not null default '{"provider": "email", "providers": ["email"]}',
  last_sign_in_at timestamptz,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  constraint users_email_form check (email = lower(email) and length(email) between 3 and 320)
);
create unique index users_email on auth.users (email);

create table auth.identities (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  provider text not null,
  provider_id text not null,
  identity_data jsonb not null default '{}',
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  last_sign_in_at timestamptz,
  unique (provider, provider_id)
);
create index identities_user on auth.identities (user_id);

create table auth.sessions (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  method text not null,
  created_at timestamptz not null default now(),
  revoked_at timestamptz
);
create index sessions_user on auth.sessions (user_id);

-- Refresh tokens are stored as SHA-256 hashes only. Each use rotates the token: the used one
-- is revoked and a child is issued. A revoked token presented again within the reuse interval
-- gets another child (two tabs or the desktop shell and a page refreshing at once); later, it
-- is taken as a stolen token and the whole session is revoked.
create table auth.refresh_tokens (
  token_hash text primary key,
  session_id uuid not null references auth.sessions on delete cascade,
  parent_hash text,
  created_at timestamptz not null default now(),
  revoked_at timestamptz
);
create index refresh_tokens_session on auth.refresh_tokens (session_id);

-- PKCE flows: sign-up confirmation, recovery and the identity-provider sign-in. The code handed
-- to the redirect address is stored as a hash and exchanged once, within five minutes.
create table auth.flow_states (
  id uuid primary key default gen_random_uuid(),
  user_id uuid references auth.users on delete cascade,
  code_challenge text not null check (code_challenge ~ '^[A-Za-z0-9._~-]{43,128}$'),
  code_challenge_method text not null check (code_challenge_method in ('s256', 'plain')),
  provider text not null,
  method text not null,
  redirect_to text,
  auth_code_hash text unique,
  code_issued_at timestamptz,
  created_at timestamptz not null default now(),
  used_at timestamptz
);

-- Links sent by e-mail (confirmation, recovery), stored as hashes, used once.
create table auth.one_time_tokens (
  token_hash text primary key,
  user_id uuid not null references auth.users on delete cascade,
  kind text not null check (kind in ('signup', 'recovery')),
  flow_state_id uuid references auth.flow_states on delete cascade,
  redirect_to text,
  created_at timestamptz not null default now(),
  used_at timestamptz
);
create index one_time_tokens_user on auth.one_time_tokens (user_id);

alter table auth.users enable row level security;
alter table auth.identities enable row level security;
alter table auth.sessions enable row level security;
alter table auth.refresh_tokens enable row level security;
alter table auth.flow_states enable row level security;
alter table auth.one_time_tokens enable row level security;
-- No policies: only the security-definer functions below (owned by the migration role) touch
-- these tables.

create or replace function auth._hash(t text) returns text
language sql immutable strict
set search_path = pg_catalog
as $$ select encode(extensions.digest(convert_to(t, 'UTF8'), 'sha256'), 'hex') $$;

-- Random URL-safe text of 43 characters (256 bits).
create or replace function auth._token() returns text
language sql volatile
set search_path = pg_catalog
as $$ select translate(encode(extensions.gen_random_bytes(32), 'base64'), '+/=', '-_') $$;

-- bcrypt reads at most 72 bytes; the password is pre-hashed so that every character counts.
create or replace function auth._password_hash(p text) returns text
language sql volatile strict
set search_path = pg_catalog
as $$ select extensions.crypt(encode(extensions.digest(convert_to(p, 'UTF8'), 'sha256'), 'base64'),
                              extensions.gen_salt('bf', 10)) $$;

create or replace function auth._password_matches(p text, stored text) returns boolean
language sql volatile
set search_path = pg_catalog
as $$
  select case
    when stored is null then
      -- Same work as a real check, so that unknown accounts cannot be told apart by timing.
      extensions.crypt('x', extensions.gen_salt('bf', 10)) is null
    else extensions.crypt(encode(extensions.digest(convert_to(p, 'UTF8'), 'sha256'), 'base64'), stored) = stored
  end
$$;

create or replace function auth._check_password(p text) returns void
language plpgsql immutable
set search_path = pg_catalog
as $$
begin
  if p is null or char_length(p) < 8 or char_length(p) > 128 then
    raise exception using errcode = 'LA001', message = 'weak_password';
  end if;
end
$$;

-- The account an address names. Every lookup by address goes through it, and the gateway keys
-- its sign-in throttle and mail limit with it, so that " X@y" and "x@y  " count as x@y.
create or replace function auth.account_key(p_email text) returns text
language sql immutable
set search_path = pg_catalog
as $$ select lower(btrim(coalesce(p_email, ''))) $$;
grant execute on function auth.account_key(text) to lornavi_gateway;

create or replace function auth._normalise_email(e text) returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v text := auth.account_key(e);
begin
  if v !~ '^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$' or length(v) > 320 then
    raise exception using errcode = 'LA001', message = 'email_address_invalid';
  end if;
  return v;
end
$$;

-- User metadata: at most 4096 bytes in its stored text form, so that with the longest address
-- an access token stays well below 8000 bytes (the desktop shell takes tokens of at most 8000
-- bytes).
create or replace function auth._check_metadata(p_data jsonb) returns void
language plpgsql immutable
set search_path = pg_catalog
as $$
begin
  if p_data is not null and octet_length(p_data::text) > 4096 then
    raise exception using errcode = 'LA001', message = 'user_metadata_too_large';
  end if;
end
$$;

create or replace function auth.user_json(u auth.users) returns jsonb
language sql stable
set search_path = pg_catalog
as $$
  select jsonb_build_object(
    'id', u.id,
    'aud', 'authenticated',
    'role', 'authenticated',
    'email', u.email,
    'email_confirmed_at', app.utc_text(u.email_confirmed_at),
    'confirmed_at', app.utc_text(u.email_confirmed_at),
    'phone', '',
    'last_sign_in_at', app.utc_text(u.last_sign_in_at),
    'app_metadata', u.raw_app_meta_data,
    'user_metadata', u.raw_user_meta_data,
    'identities', coalesce((
      select jsonb_agg(jsonb_build_object(
               'identity_id', i.id, 'id', i.provider_id, 'user_id', i.user_id,
               'identity_data', i.identity_data, 'provider', i.provider,
               'created_at', app.utc_text(i.created_at), 'updated_at', app.utc_text(i.updated_at),
               'last_sign_in_at', app.utc_text(i.last_sign_in_at)) order by i.created_at)
      from auth.identities i where i.user_id = u.id), '[]'::jsonb),
    'created_at', app.utc_text(u.created_at),
    'updated_at', app.utc_text(u.updated_at),
    'is_anonymous', false)
$$;

-- The user of a sign-up answer with its one e-mail identity, built from the row alone, so that
-- a new account and a look-alike for a taken address have the same keys and types.
create or replace function auth._signup_user_json(u auth.users, p_identity uuid) returns jsonb
language sql stable
set search_path = pg_catalog
as $$
  select (auth.user_json(u) - 'identities') || jsonb_build_object('identities', jsonb_build_array(
    jsonb_build_object(
      'identity_id', p_identity, 'id', u.id::text, 'user_id', u.id,
      'identity_data', jsonb_build_object('sub', u.id, 'email', u.email, 'email_verified', false),
      'provider', 'email', 'created_at', app.utc_text(u.created_at),
      'updated_at', app.utc_text(u.updated_at), 'last_sign_in_at', null)))
$$;

-- A new session with its first refresh token. The gateway signs the access token from the
-- returned user and session id.
create or replace function auth._new_session(p_user uuid, p_method text) returns jsonb
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  sid uuid := gen_random_uuid();
  tok text := auth._token();
  u auth.users;
begin
  insert into auth.sessions (id, user_id, method) values (sid, p_user, p_method);
  insert into auth.refresh_tokens (token_hash, session_id) values (auth._hash(tok), sid);
  update auth.users set last_sign_in_at = now() where id = p_user returning * into u;
  return jsonb_build_object('session_id', sid, 'refresh_token', tok, 'method', p_method,
                            'user', auth.user_json(u));
end
$$;

create or replace function auth.password_grant(p_email text, p_password text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  u auth.users;
begin
  select * into u from auth.users where email = auth.account_key(p_email);
  if not auth._password_matches(coalesce(p_password, ''), u.encrypted_password) or u.id is null then
    raise exception using errcode = 'LA001', message = 'invalid_credentials';
  end if;
  if u.email_confirmed_at is null then
    raise exception using errcode = 'LA001', message = 'email_not_confirmed';
  end if;
  return auth._new_session(u.id, 'password');
end
$$;

-- Errors that must keep what the function wrote are returned as {"error": code}.
create or replace function auth.refresh_grant(p_token text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  r auth.refresh_tokens;
  s auth.sessions;
  tok text := auth._token();
  u auth.users;
begin
  select * into r from auth.refresh_tokens where token_hash = auth._hash(coalesce(p_token, '')) for update;
  if not found then
    raise exception using errcode = 'LA001', message = 'refresh_token_not_found';
  end if;
  select * into s from auth.sessions where id = r.session_id for update;
  if s.revoked_at is not null then
    raise exception using errcode = 'LA001', message = 'session_expired';
  end if;
  if r.revoked_at is not null and r.revoked_at < now() - interval '10 seconds' then
    update auth.sessions set revoked_at = now() where id = s.id;
    update auth.refresh_tokens set revoked_at = now() where session_id = s.id and revoked_at is null;
    return jsonb_build_object('error', 'refresh_token_already_used');
  end if;
  update auth.refresh_tokens set revoked_at = now() where token_hash = r.token_hash and revoked_at is null;
  insert into auth.refresh_tokens (token_hash, session_id, parent_hash) values (auth._hash(tok), s.id, r.token_hash);
  select * into u from auth.users where id = s.user_id;
  return jsonb_build_object('session_id', s.id, 'refresh_token', tok, 'method', s.method,
                            'user', auth.user_json(u));
end
$$;

create or replace function auth._verifier_matches(p_verifier text, f auth.flow_states) returns boolean
language sql immutable
set search_path = pg_catalog
as $$
  select p_verifier ~ '^[A-Za-z0-9._~-]{43,128}$' and case f.code_challenge_method
    when 's256' then translate(encode(extensions.digest(convert_to(p_verifier, 'UTF8'), 'sha256'), 'base64'), '+/=', '-_')
                     = f.code_challenge
    else p_verifier = f.code_challenge
  end
$$;

create or replace function auth.pkce_grant(p_code text, p_verifier text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  f auth.flow_states;
begin
  select * into f from auth.flow_states where auth_code_hash = auth._hash(coalesce(p_code, '')) for update;
  if not found or f.used_at is not null or f.code_issued_at < now() - interval '5 minutes' or f.user_id is null then
    raise exception using errcode = 'LA001', message = 'flow_state_not_found';
  end if;
  if not auth._verifier_matches(coalesce(p_verifier, ''), f) then
    raise exception using errcode = 'LA001', message = 'bad_code_verifier';
  end if;
  update auth.flow_states set used_at = now() where id = f.id;
  return auth._new_session(f.user_id, f.method);
end
$$;

create or replace function auth._new_flow(p_user uuid, p_challenge text, p_method text, p_provider text,
                                          p_kind text, p_redirect text) returns uuid
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  fid uuid;
  m text := lower(coalesce(p_method, 's256'));
begin
  if p_challenge is null or p_challenge = '' then
    return null;
  end if;
  if m not in ('s256', 'plain') or p_challenge !~ '^[A-Za-z0-9._~-]{43,128}$' then
    raise exception using errcode = 'LA001', message = 'invalid_code_challenge';
  end if;
  insert into auth.flow_states (user_id, code_challenge, code_challenge_method, provider, method, redirect_to)
  values (p_user, p_challenge, m, p_provider, p_kind, p_redirect) returning id into fid;
  return fid;
end
$$;

-- Sign-up. The answer never tells whether the address already had an account: a taken address
-- gets a look-alike user (new ids, the given metadata, unconfirmed) and the password is hashed
-- either way, so that the answer takes as long. A confirmed account gets no e-mail; an
-- unconfirmed one gets a fresh link. `email` is where the link goes (with `token`).
create or replace function auth.signup(p_email text, p_password text, p_data jsonb, p_challenge text,
                                       p_method text, p_redirect text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_email text := auth._normalise_email(p_email);
  v_data jsonb := coalesce(p_data, '{}'::jsonb);
  v_hash text;
  v_identity uuid := gen_random_uuid();
  u auth.users;
  look auth.users;
  tok text := auth._token();
  fid uuid;
begin
  perform auth._check_password(p_password);
  if jsonb_typeof(v_data) <> 'object' then
    raise exception using errcode = 'LA001', message = 'validation_failed';
  end if;
  perform auth._check_metadata(v_data);
  v_hash := auth._password_hash(p_password);
  select * into u from auth.users where email = v_email for update;
  if found then
    look.id := gen_random_uuid();
    look.email := v_email;
    look.raw_user_meta_data := v_data;
    look.raw_app_meta_data := '{"provider": "email", "providers": ["email"]}';
    look.created_at := now();
    look.updated_at := now();
    if u.email_confirmed_at is not null then
      return jsonb_build_object('token', null, 'email', v_email,
                                'user', auth._signup_user_json(look, v_identity));
    end if;
    fid := auth._new_flow(u.id, p_challenge, p_method, 'email', 'email/signup', p_redirect);
    insert into auth.one_time_tokens (token_hash, user_id, kind, flow_state_id, redirect_to)
    values (auth._hash(tok), u.id, 'signup', fid, p_redirect);
    return jsonb_build_object('token', tok, 'email', u.email,
                              'user', auth._signup_user_json(look, v_identity));
  end if;
  insert into auth.users (email, encrypted_password, raw_user_meta_data)
  values (v_email, v_hash, v_data) returning * into u;
  insert into auth.identities (id, user_id, provider, provider_id, identity_data)
  values (v_identity, u.id, 'email', u.id::text,
          jsonb_build_object('sub', u.id, 'email', v_email, 'email_verified', false));
  fid := auth._new_flow(u.id, p_challenge, p_method, 'email', 'email/signup', p_redirect);
  insert into auth.one_time_tokens (token_hash, user_id, kind, flow_state_id, redirect_to)
  values (auth._hash(tok), u.id, 'signup', fid, p_redirect);
  return jsonb_build_object('token', tok, 'email', v_email,
                            'user', auth._signup_user_json(u, v_identity));
end
$$;

-- A link from an e-mail. With a PKCE flow the answer holds a code for the redirect address,
-- otherwise a new session.
create or replace function auth.verify(p_token text, p_type text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  t auth.one_time_tokens;
  v_kind text := case when p_type in ('signup', 'email') then 'signup' when p_type = 'recovery' then 'recovery' end;
  code text := auth._token();
begin
  select * into t from auth.one_time_tokens
   where token_hash = auth._hash(coalesce(p_token, '')) and one_time_tokens.kind = v_kind
   for update;
  if not found or t.used_at is not null
     or t.created_at < now() - (case t.kind when 'signup' then interval '24 hours' else interval '1 hour' end) then
    raise exception using errcode = 'LA001', message = 'otp_expired';
  end if;
  update auth.one_time_tokens set used_at = now() where token_hash = t.token_hash;
  if t.kind = 'signup' then
    update auth.users set email_confirmed_at = coalesce(email_confirmed_at, now()), updated_at = now()
     where id = t.user_id;
    update auth.identities set identity_data = identity_data || '{"email_verified": true}'
     where user_id = t.user_id and provider = 'email';
  end if;
  if t.flow_state_id is not null then
    update auth.flow_states set auth_code_hash = auth._hash(code), code_issued_at = now()
     where id = t.flow_state_id;
    return jsonb_build_object('redirect_to', t.redirect_to, 'code', code, 'type', t.kind);
  end if;
  return jsonb_build_object('redirect_to', t.redirect_to, 'type', t.kind,
                            'session', auth._new_session(t.user_id, 'otp'));
end
$$;

-- Recovery and resend answer the same whether or not the account exists; the token (for the
-- e-mail) is null when nothing is to be sent.
create or replace function auth.recover(p_email text, p_challenge text, p_method text, p_redirect text)
returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  u auth.users;
  tok text := auth._token();
  fid uuid;
begin
  select * into u from auth.users where email = auth._normalise_email(p_email);
  if not found then
    return jsonb_build_object('token', null);
  end if;
  fid := auth._new_flow(u.id, p_challenge, p_method, 'email', 'recovery', p_redirect);
  insert into auth.one_time_tokens (token_hash, user_id, kind, flow_state_id, redirect_to)
  values (auth._hash(tok), u.id, 'recovery', fid, p_redirect);
  return jsonb_build_object('token', tok, 'email', u.email);
end
$$;

create or replace function auth.resend(p_email text, p_type text, p_challenge text, p_method text,
                                       p_redirect text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  u auth.users;
  tok text := auth._token();
  fid uuid;
begin
  if p_type is distinct from 'signup' then
    raise exception using errcode = 'LA001', message = 'validation_failed';
  end if;
  select * into u from auth.users where email = auth._normalise_email(p_email);
  if not found or u.email_confirmed_at is not null then
    return jsonb_build_object('token', null);
  end if;
  fid := auth._new_flow(u.id, p_challenge, p_method, 'email', 'email/signup', p_redirect);
  insert into auth.one_time_tokens (token_hash, user_id, kind, flow_state_id, redirect_to)
  values (auth._hash(tok), u.id, 'signup', fid, p_redirect);
  return jsonb_build_object('token', tok, 'email', u.email);
end
$$;

-- The identity-provider sign-in: the gateway opens a flow, shows its sign-in page and, once the
-- account is confirmed there, hands a code to the redirect address.
create or replace function auth.authorize_start(p_provider text, p_challenge text, p_method text,
                                                p_redirect text) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  fid uuid;
begin
  fid := auth._new_flow(null, p_challenge, p_method, p_provider, 'oauth', p_redirect);
  if fid is null then
    raise exception using errcode = 'LA001', message = 'invalid_code_challenge';
  end if;
  return fid;
end
$$;

create or replace function auth.authorize_finish(p_flow uuid, p_email text, p_password text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  f auth.flow_states;
  u auth.users;
  code text := auth._token();
begin
  select * into f from auth.flow_states where id = p_flow and method = 'oauth' for update;
  if not found or f.code_issued_at is not null or f.created_at < now() - interval '10 minutes' then
    raise exception using errcode = 'LA001', message = 'flow_state_not_found';
  end if;
  select * into u from auth.users where email = auth.account_key(p_email);
  if not auth._password_matches(coalesce(p_password, ''), u.encrypted_password) or u.id is null then
    raise exception using errcode = 'LA001', message = 'invalid_credentials';
  end if;
  if u.email_confirmed_at is null then
    raise exception using errcode = 'LA001', message = 'email_not_confirmed';
  end if;
  insert into auth.identities (user_id, provider, provider_id, identity_data, last_sign_in_at)
  values (u.id, f.provider, u.id::text,
          jsonb_build_object('sub', u.id, 'email', u.email, 'email_verified', true), now())
  on conflict (provider, provider_id) do update set last_sign_in_at = now(), updated_at = now();
  update auth.users
     set raw_app_meta_data = jsonb_set(raw_app_meta_data, '{providers}',
           (select coalesce(jsonb_agg(distinct p), '[]'::jsonb)
              from (select jsonb_array_elements_text(coalesce(raw_app_meta_data -> 'providers', '[]')) as p
                    union select f.provider) ps))
   where id = u.id;
  update auth.flow_states set user_id = u.id, auth_code_hash = auth._hash(code), code_issued_at = now()
   where id = f.id;
  return jsonb_build_object('redirect_to', f.redirect_to, 'code', code);
end
$$;

-- The signed-in user, while the token's session is still alive.
create or replace function auth.session_user_json(p_user uuid, p_session uuid) returns jsonb
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  u auth.users;
begin
  if not exists (select 1 from auth.sessions where id = p_session and user_id = p_user and revoked_at is null) then
    raise exception using errcode = 'LA001', message = 'session_not_found';
  end if;
  select * into u from auth.users where id = p_user;
  return auth.user_json(u);
end
$$;

create or replace function auth.update_user(p_user uuid, p_session uuid, p_password text, p_data jsonb)
returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  u auth.users;
begin
  perform auth.session_user_json(p_user, p_session);
  if p_data is not null and jsonb_typeof(p_data) <> 'object' then
    raise exception using errcode = 'LA001', message = 'validation_failed';
  end if;
  if p_password is not null then
    perform auth._check_password(p_password);
  end if;
  select * into u from auth.users where id = p_user for update;
  if p_data is not null then
    perform auth._check_metadata(u.raw_user_meta_data || p_data);
    update auth.users set raw_user_meta_data = raw_user_meta_data || p_data, updated_at = now()
     where id = p_user;
  end if;
  if p_password is not null then
    update auth.users set encrypted_password = auth._password_hash(p_password), updated_at = now()
     where id = p_user;
  end if;
  select * into u from auth.users where id = p_user;
  return auth.user_json(u);
end
$$;

create or replace function auth.logout(p_user uuid, p_session uuid, p_scope text) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  if p_scope = 'global' then
    update auth.sessions set revoked_at = now() where user_id = p_user and revoked_at is null;
  elsif p_scope = 'others' then
    update auth.sessions set revoked_at = now() where user_id = p_user and id <> p_session and revoked_at is null;
  else
    update auth.sessions set revoked_at = now() where id = p_session and user_id = p_user and revoked_at is null;
  end if;
  update auth.refresh_tokens r set revoked_at = now()
    from auth.sessions s
   where r.session_id = s.id and s.user_id = p_user and s.revoked_at is not null and r.revoked_at is null;
end
$$;

grant execute on function
  auth.password_grant(text, text), auth.refresh_grant(text), auth.pkce_grant(text, text),
  auth.signup(text, text, jsonb, text, text, text), auth.verify(text, text),
  auth.recover(text, text, text, text), auth.resend(text, text, text, text, text),
  auth.authorize_start(text, text, text, text), auth.authorize_finish(uuid, text, text),
  auth.session_user_json(uuid, uuid), auth.update_user(uuid, uuid, text, jsonb),
  auth.logout(uuid, uuid, text)
  to lornavi_gateway;
