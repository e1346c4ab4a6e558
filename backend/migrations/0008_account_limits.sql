-- Accounts: one normalisation of addresses for every lookup and for the gateway's counts, a
-- sign-up answer of one shape for new and taken addresses, and a size limit on user metadata
-- (it travels in every access token, and the desktop shell takes tokens of at most 8000 bytes).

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
-- an access token stays well below 8000 bytes.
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
