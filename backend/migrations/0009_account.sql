-- The account area: invitations, AI wallets and seats, verification requests with their
-- documents, member profiles and company areas, and the functions the account pages call.
--
-- Refusals the pages recognise travel as P0001 with the exact word as message
-- (member_has_active_jobs, owner_cannot_be_removed, invalid_invitation, already_member); missing
-- rights as 42501; bad values as 22023. No message here contains a word that the account pages
-- read as a sign-in or AI-credit failure (e-mail, password, login, auth, credential, ai_, credit,
-- budget), so every other refusal shows the general text.

-- ---------------------------------------------------------------------------------------------
-- Helpers

-- The organisations where the caller is an active member, for access rules that compare a list's
-- rows with them as `org_id in (select app.caller_member_orgs())`: read once per statement.
create or replace function app.caller_member_orgs() returns setof uuid
language sql stable
set search_path = pg_catalog
as $$ select m.org_id from public.lq_members m where m.user_id = auth.uid() and m.active $$;
grant execute on function app.caller_member_orgs() to authenticated, service_role;

-- Whether the caller holds the global reviewer right. Access rules call it as
-- `(select app.caller_is_reviewer())`, an init plan evaluated once per statement, so that a
-- reviewer's rows pass without a membership lookup per row.
create or replace function app.caller_is_reviewer() returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$ select exists (select 1 from app.reviewers r where r.user_id = auth.uid()) $$;
grant execute on function app.caller_is_reviewer() to authenticated, service_role;

-- The caller's address when it is confirmed, else null.
create or replace function app.caller_confirmed_address() returns text
language sql stable security definer
set search_path = pg_catalog
as $$
  select u.email from auth.users u where u.id = auth.uid() and u.email_confirmed_at is not null
$$;
revoke all on function app.caller_confirmed_address() from public;

-- An active member of the organisation in one of the roles (app.require_acting_member). Reads
-- also admit the service role (operators; it bypasses every access rule anyway).
create or replace function app.require_role(p_org uuid, p_roles text[], p_message text,
                                            p_service boolean default false) returns void
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if p_service and auth.role() = 'service_role' then
    return;
  end if;
  perform app.require_acting_member(p_org, p_roles, p_message);
end
$$;
revoke all on function app.require_role(uuid, text[], text, boolean) from public;

create or replace function app.bad_value(p_message text) returns void
language plpgsql volatile
set search_path = pg_catalog
as $$ begin raise exception using errcode = '22023', message = p_message; end $$;
revoke all on function app.bad_value(text) from public;

create or replace function app.refuse(p_message text) returns void
language plpgsql volatile
set search_path = pg_catalog
as $$ begin raise exception using errcode = 'P0001', message = p_message; end $$;
revoke all on function app.refuse(text) from public;

-- Whether the member still drives an unfinished (assigned or started) job of the organisation.
-- The jobs come later (0014_jobs.sql): a plpgsql body resolves them when it runs.
create or replace function app.member_has_active_jobs(p_org uuid, p_user uuid) returns boolean
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  return exists (select 1 from public.lq_jobs j
                  where j.driver_id = p_user and j.provider_org = p_org and j.status in ('assigned', 'in_progress'));
end
$$;
revoke all on function app.member_has_active_jobs(uuid, uuid) from public;

-- ---------------------------------------------------------------------------------------------
-- Invitations. The token is handed to the owner once; only its SHA-256 is kept, in a table that
-- nobody reads over REST.

create table public.lq_invites (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.lq_organizations on delete cascade,
  email text not null check (char_length(email) between 3 and 254 and email = lower(email)),
  role text not null check (role in ('dispatcher', 'driver', 'viewer', 'billing')),
  expires_at timestamptz not null,
  revoked boolean not null default false,
  accepted_by uuid references auth.users on delete set null,
  accepted_at timestamptz,
  created_by uuid references auth.users on delete set null,
  created_at timestamptz not null default now()
);
create index lq_invites_org on public.lq_invites (org_id, created_at);
alter table public.lq_invites enable row level security;
grant select on public.lq_invites to authenticated, service_role;
create policy lq_invites_read_owners on public.lq_invites
  for select to authenticated using (app.is_member(org_id, array['owner']));

create table app.invite_secrets (
  invite_id uuid primary key references public.lq_invites on delete cascade,
  token_hash text not null unique
);
alter table app.invite_secrets enable row level security;
revoke all on app.invite_secrets from public, anon, authenticated, service_role;

create or replace function app.token_hash(p_token text) returns text
language sql immutable
set search_path = pg_catalog
as $$ select encode(extensions.digest(lower(p_token), 'sha256'), 'hex') $$;
revoke all on function app.token_hash(text) from public;

-- ---------------------------------------------------------------------------------------------
-- AI wallets (one per organisation) and seats (one per member).

create table public.lq_ai_wallets (
  org_id uuid primary key references public.lq_organizations on delete cascade,
  balance integer not null default 0 check (balance >= 0),
  monthly_limit integer not null default 0 check (monthly_limit between 0 and 100000),
  spent integer not null default 0 check (spent >= 0),
  month date not null default date_trunc('month', now() at time zone 'UTC')::date
    check (extract(day from month) = 1),
  updated_at timestamptz not null default now()
);
alter table public.lq_ai_wallets enable row level security;
grant select on public.lq_ai_wallets to authenticated, service_role;
create policy lq_ai_wallets_read_owners_billing on public.lq_ai_wallets
  for select to authenticated
  using (app.is_member(org_id, array['owner', 'billing']));

-- Every organisation has exactly one wallet (the owners' and billing members' account view reads
-- it as one row): made with the organisation.
create or replace function app.create_wallet() returns trigger
language plpgsql
set search_path = pg_catalog
as $$
begin
  insert into public.lq_ai_wallets (org_id) values (new.id) on conflict do nothing;
  return null;
end
$$;
revoke all on function app.create_wallet() from public;
create trigger lq_organizations_wallet after insert on public.lq_organizations
  for each row execute function app.create_wallet();

create table public.lq_ai_seats (
  org_id uuid not null references public.lq_organizations on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  enabled boolean not null default false,
  updated_at timestamptz not null default now(),
  primary key (org_id, user_id)
);
alter table public.lq_ai_seats enable row level security;
grant select on public.lq_ai_seats to authenticated, service_role;
create policy lq_ai_seats_read_own on public.lq_ai_seats
  for select to authenticated
  using (user_id = (select auth.uid()) and app.is_member(org_id));

-- ---------------------------------------------------------------------------------------------
-- Verification requests: the latest state of each in lq_verification_requests, every step in
-- app.verification_history.

create table public.lq_verification_requests (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.lq_organizations on delete cascade,
  applicant uuid not null references auth.users on delete cascade,
  kind text not null check (kind in ('identity', 'company', 'vehicle_registration', 'vehicle_photo')),
  subject text not null check (char_length(subject) between 1 and 100),
  path text not null unique,
  status text not null default 'pending' check (status in ('pending', 'approved', 'rejected', 'revoked')),
  reason text not null default '' check (char_length(reason) <= 2000),
  valid_until timestamptz,
  reviewed_by uuid references auth.users on delete set null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now()
);
create index lq_verification_requests_org on public.lq_verification_requests (org_id, created_at desc);
create index lq_verification_requests_queue on public.lq_verification_requests (status, created_at);
alter table public.lq_verification_requests enable row level security;
-- Members read their organisations' rows: the caller's memberships are read once per statement
-- (a hashed sub-select), not asked again for every row of a list.
grant select on public.lq_verification_requests to authenticated, service_role;
create policy lq_verification_requests_read on public.lq_verification_requests
  for select to authenticated
  using ((select app.caller_is_reviewer()) or org_id in (select app.caller_member_orgs()));

create table app.verification_history (
  id bigint generated always as identity primary key,
  request_id uuid not null references public.lq_verification_requests on delete cascade,
  status text not null,
  reason text not null,
  valid_until timestamptz,
  actor uuid references auth.users on delete set null,
  created_at timestamptz not null default now()
);
create index verification_history_request on app.verification_history (request_id, id);
alter table app.verification_history enable row level security;
revoke all on app.verification_history from public, anon, authenticated, service_role;

create or replace function app.record_verification_step(r public.lq_verification_requests) returns void
language sql volatile
set search_path = pg_catalog
as $$
  insert into app.verification_history (request_id, status, reason, valid_until, actor)
  values (r.id, r.status, r.reason, r.valid_until, auth.uid())
$$;
revoke all on function app.record_verification_step(public.lq_verification_requests) from public;

-- The documents: pdf, png or jpeg up to 8 MiB, uploaded by an owner under
-- `<own id>/<organisation>/<uuid>.<pdf|png|jpg>`, never overwritten (one row per name), read by
-- the applicant who uploaded it and by reviewers. Nobody removes them over HTTP; objects that no
-- request records are removed after a day by the function service (app.verification_sweep).
insert into storage.buckets (id, file_size_limit, allowed_mime_types)
values ('lornav-verification', 8388608, array['application/pdf', 'image/png', 'image/jpeg'])
on conflict (id) do update
  set file_size_limit = excluded.file_size_limit, allowed_mime_types = excluded.allowed_mime_types;

create or replace function app.verification_upload_allowed(p_name text) returns boolean
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  parts text[] := string_to_array(p_name, '/');
begin
  if p_name !~ '^[0-9a-f-]{36}/[0-9a-f-]{36}/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(pdf|png|jpg)$'
     or parts[1] <> auth.uid()::text
     or parts[2] !~ '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$' then
    return false;
  end if;
  return app.is_member(parts[2]::uuid, array['owner']);
end
$$;
grant execute on function app.verification_upload_allowed(text) to authenticated, service_role;

create policy verification_upload on storage.objects
  for insert to authenticated
  with check (bucket_id = 'lornav-verification' and owner = (select auth.uid())
              and app.verification_upload_allowed(name));
create policy verification_download on storage.objects
  for select to authenticated
  using (bucket_id = 'lornav-verification'
         and (owner = (select auth.uid()) or (select app.caller_is_reviewer())));

-- Removes the documents that no request records and that are older than a day; answers their
-- object ids so that the caller removes the bytes. Only the function service's login runs it.
create or replace function app.verification_sweep() returns setof uuid
language sql volatile security definer
set search_path = pg_catalog
as $$
  delete from storage.objects o
   where o.bucket_id = 'lornav-verification'
     and o.created_at < now() - interval '24 hours'
     and not exists (select 1 from public.lq_verification_requests r where r.path = o.name)
  returning o.id
$$;
revoke all on function app.verification_sweep() from public;
grant execute on function app.verification_sweep() to lornavi_functions;

-- ---------------------------------------------------------------------------------------------
-- Member profiles and company areas (private tables; read and written through functions).

create table app.member_profiles (
  org_id uuid primary key references public.lq_organizations on delete cascade,
  avatar text not null default '' check (char_length(avatar) <= 65559),
  bio text not null default '' check (char_length(bio) <= 400),
  version integer not null default 0 check (version >= 0),
  updated_at timestamptz not null default now()
);
alter table app.member_profiles enable row level security;
revoke all on app.member_profiles from public, anon, authenticated, service_role;

create table app.company_areas (
  org_id uuid primary key references public.lq_organizations on delete cascade,
  modes text[] not null default '{}'
    check (modes <@ array['road', 'sea', 'air', 'rail', 'multimodal']),
  scopes text[] not null default '{}'
    check (scopes <@ array['door_door', 'door_terminal', 'terminal_door', 'terminal_terminal']),
  updated_at timestamptz not null default now()
);
alter table app.company_areas enable row level security;
revoke all on app.company_areas from public, anon, authenticated, service_role;

-- Repeats of a profile registration: an identical one by the same caller within ten minutes
-- answers the organisation the first one made (a retry after a lost answer).
create table app.profile_registrations (
  caller uuid not null references auth.users on delete cascade,
  request_hash text not null,
  org_id uuid not null references public.lq_organizations on delete cascade,
  created_at timestamptz not null default now(),
  primary key (caller, request_hash, created_at)
);
alter table app.profile_registrations enable row level security;
revoke all on app.profile_registrations from public, anon, authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Reviewer flag and team

create or replace function public.lq_is_reviewer() returns boolean
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_signed_in();
  return app.caller_is_reviewer();
end
$$;
grant execute on function public.lq_is_reviewer() to authenticated, service_role;

create or replace function public.lq_team(p_org uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_role(p_org, array['owner'], 'owner_required', true);
  return (
    select coalesce(json_agg(json_build_object(
             'user_id', m.user_id, 'email', u.email, 'role', m.role, 'active', m.active,
             'can_accept', m.can_accept, 'ai_enabled', coalesce(s.enabled, false))
           order by m.created_at, u.email), '[]'::json)
      from public.lq_members m
      join auth.users u on u.id = m.user_id
      left join public.lq_ai_seats s on s.org_id = m.org_id and s.user_id = m.user_id
     where m.org_id = p_org);
end
$$;
grant execute on function public.lq_team(uuid) to authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Registration of a company or personal profile

create or replace function public.lq_register_profile(p_account_type text, p_registration text,
                                                      p_name text, p_country text, p_kind text)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  me uuid := app.require_signed_in();
  v_name text := btrim(coalesce(p_name, ''));
  v_country text := upper(btrim(coalesce(p_country, '')));
  v_registration text := btrim(coalesce(p_registration, ''));
  v_hash text;
  v_org uuid;
begin
  if app.caller_confirmed_address() is null then
    raise exception using errcode = '42501', message = 'confirmation_required';
  end if;
  if p_account_type is null or p_account_type not in ('business', 'individual') then
    perform app.bad_value('invalid_account_type');
  end if;
  if char_length(v_name) not between 2 and 160 then
    perform app.bad_value('invalid_name');
  end if;
  if v_country !~ '^[A-Z]{2}$' then
    perform app.bad_value('invalid_country');
  end if;
  if p_kind is null or p_kind not in ('customer', 'carrier', 'agent')
     or (p_account_type = 'individual' and p_kind = 'agent') then
    perform app.bad_value('invalid_kind');
  end if;
  if char_length(v_registration) > 100
     or (p_account_type = 'business' and v_registration = '')
     or (p_account_type = 'individual' and v_registration <> '') then
    perform app.bad_value('invalid_registration');
  end if;

  -- One registration of a caller at a time, so that a repeat waits for the first and finds it.
  perform pg_advisory_xact_lock(hashtextextended('lq_register_profile:' || me::text, 0));
  v_hash := md5(json_build_array(p_account_type, v_registration, v_name, v_country, p_kind)::text);
  select r.org_id into v_org
    from app.profile_registrations r
   where r.caller = me and r.request_hash = v_hash and r.created_at > now() - interval '10 minutes'
   order by r.created_at desc
   limit 1;
  if v_org is not null then
    return v_org;
  end if;

  insert into public.lq_organizations (name, country, kind, account_type, registration)
  values (v_name, v_country, p_kind, p_account_type, v_registration)
  returning id into v_org;
  -- The organisation's wallet comes with it (lq_organizations_wallet).
  insert into public.lq_members (org_id, user_id, role, can_accept, active)
  values (v_org, me, 'owner', true, true);
  insert into app.profile_registrations (caller, request_hash, org_id) values (me, v_hash, v_org);
  return v_org;
end
$$;
grant execute on function public.lq_register_profile(text, text, text, text, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Invitations

create or replace function public.lq_invite(p_org uuid, p_email text, p_role text) returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  me uuid := app.require_signed_in();
  v_address text := lower(btrim(coalesce(p_email, '')));
  v_token text;
  v_invite uuid;
begin
  perform app.require_role(p_org, array['owner'], 'owner_required');
  if char_length(v_address) > 254 or v_address !~ '^[^@[:space:]]+@[^@[:space:]]+\.[^@[:space:]]+$' then
    perform app.bad_value('invalid_invitee');
  end if;
  -- Ownership is never handed out by invitation.
  if p_role is null or p_role not in ('dispatcher', 'driver', 'viewer', 'billing') then
    perform app.bad_value('invalid_role');
  end if;
  if exists (select 1 from public.lq_members m join auth.users u on u.id = m.user_id
              where m.org_id = p_org and m.active and u.email = v_address) then
    perform app.refuse('already_member');
  end if;
  -- Two random UUIDs: 72 characters of hexadecimal digits and hyphens, 244 random bits.
  v_token := gen_random_uuid()::text || gen_random_uuid()::text;
  insert into public.lq_invites (org_id, email, role, expires_at, created_by)
  values (p_org, v_address, p_role, now() + interval '7 days', me)
  returning id into v_invite;
  insert into app.invite_secrets (invite_id, token_hash) values (v_invite, app.token_hash(v_token));
  return json_build_object('token', v_token);
end
$$;
grant execute on function public.lq_invite(uuid, text, text) to authenticated;

-- The open invitation of a token for the calling user, locked when asked. Everything that does
-- not belong to the caller's confirmed address looks like an invitation that does not exist;
-- an active member of the organisation gets already_member.
create or replace function app.invitation_for_caller(p_token text, p_lock boolean)
returns public.lq_invites
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  v_token text := btrim(coalesce(p_token, ''));
  v_address text := app.caller_confirmed_address();
  i public.lq_invites;
begin
  perform app.require_signed_in();
  if v_token !~* '^[a-f0-9-]{72}$' or v_address is null then
    perform app.refuse('invalid_invitation');
  end if;
  if p_lock then
    select v.* into i from public.lq_invites v join app.invite_secrets s on s.invite_id = v.id
     where s.token_hash = app.token_hash(v_token) for update of v;
  else
    select v.* into i from public.lq_invites v join app.invite_secrets s on s.invite_id = v.id
     where s.token_hash = app.token_hash(v_token);
  end if;
  if i.id is null or i.email <> v_address then
    perform app.refuse('invalid_invitation');
  end if;
  if exists (select 1 from public.lq_members m
              where m.org_id = i.org_id and m.user_id = auth.uid() and m.active) then
    perform app.refuse('already_member');
  end if;
  if i.revoked or i.accepted_by is not null or i.expires_at <= now() then
    perform app.refuse('invalid_invitation');
  end if;
  return i;
end
$$;
revoke all on function app.invitation_for_caller(text, boolean) from public;

create or replace function public.lq_invite_preview(p_token text) returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  i public.lq_invites := app.invitation_for_caller(p_token, false);
begin
  return json_build_object('organization', (select o.name from public.lq_organizations o where o.id = i.org_id),
                           'role', i.role);
end
$$;
grant execute on function public.lq_invite_preview(text) to authenticated;

create or replace function public.lq_accept_invite(p_token text) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  i public.lq_invites := app.invitation_for_caller(p_token, true);
begin
  -- A former member comes back in the invited role, with no acceptance right or AI seat.
  insert into public.lq_members (org_id, user_id, role, can_accept, active)
  values (i.org_id, auth.uid(), i.role, false, true)
  on conflict (org_id, user_id) do update set role = excluded.role, can_accept = false, active = true;
  update public.lq_ai_seats set enabled = false, updated_at = now()
   where org_id = i.org_id and user_id = auth.uid();
  update public.lq_invites set accepted_by = auth.uid(), accepted_at = now() where id = i.id;
  return i.org_id;
end
$$;
grant execute on function public.lq_accept_invite(text) to authenticated;

create or replace function public.lq_revoke_invite(p_id uuid) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  i public.lq_invites;
begin
  perform app.require_signed_in();
  select * into i from public.lq_invites where id = p_id for update;
  if i.id is null or not app.is_member(i.org_id, array['owner']) then
    raise exception using errcode = '42501', message = 'owner_required';
  end if;
  if i.accepted_by is not null then
    perform app.refuse('invitation_already_used');
  end if;
  update public.lq_invites set revoked = true where id = p_id;
end
$$;
grant execute on function public.lq_revoke_invite(uuid) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Member changes. Owners change other members' role, access, acceptance right and AI seat; an
-- owner row (the caller's own included) is never changed here and nobody becomes owner here.

create or replace function public.lq_update_member(p_org uuid, p_user uuid, p_role text,
                                                   p_active boolean, p_accept boolean, p_ai boolean)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  m public.lq_members;
begin
  perform app.require_role(p_org, array['owner'], 'owner_required');
  if p_role = 'owner' then
    perform app.refuse('owner_cannot_be_removed');
  end if;
  if p_role is null or p_role not in ('dispatcher', 'driver', 'viewer', 'billing') then
    perform app.bad_value('invalid_role');
  end if;
  if p_user is null or p_active is null or p_accept is null or p_ai is null then
    perform app.bad_value('invalid_member_change');
  end if;
  select * into m from public.lq_members where org_id = p_org and user_id = p_user for update;
  if m.user_id is null then
    perform app.refuse('member_not_found');
  end if;
  if m.role = 'owner' or m.user_id = auth.uid() then
    perform app.refuse('owner_cannot_be_removed');
  end if;
  if ((m.active and not p_active) or m.role <> p_role)
     and app.member_has_active_jobs(p_org, p_user) then
    perform app.refuse('member_has_active_jobs');
  end if;
  update public.lq_members
     set role = p_role, active = p_active, can_accept = p_accept and p_role = 'dispatcher'
   where org_id = p_org and user_id = p_user;
  insert into public.lq_ai_seats (org_id, user_id, enabled) values (p_org, p_user, p_ai and p_active)
  on conflict (org_id, user_id) do update set enabled = excluded.enabled, updated_at = now();
end
$$;
grant execute on function public.lq_update_member(uuid, uuid, text, boolean, boolean, boolean) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- AI monthly limit

create or replace function public.lq_ai_limit(p_org uuid, p_limit numeric) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_role(p_org, array['owner'], 'owner_required');
  if p_limit is null or p_limit <> trunc(p_limit) or p_limit not between 0 and 100000 then
    perform app.bad_value('invalid_limit');
  end if;
  insert into public.lq_ai_wallets (org_id, monthly_limit) values (p_org, p_limit::integer)
  on conflict (org_id) do update set monthly_limit = excluded.monthly_limit, updated_at = now();
end
$$;
grant execute on function public.lq_ai_limit(uuid, numeric) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Verification

-- What the approved, unexpired requests of an organisation prove: {identity, company, vehicle}
-- (vehicle: an approved registration and photo under the same subject).
create or replace function app.verification_proofs(p_org uuid) returns jsonb
language sql stable
set search_path = pg_catalog
as $$
  with valid as (
    select r.kind, lower(btrim(r.subject)) as subject
      from public.lq_verification_requests r
     where r.org_id = p_org and r.status = 'approved' and (r.valid_until is null or r.valid_until > now()))
  select jsonb_build_object(
    'identity', exists (select 1 from valid where kind = 'identity'),
    'company', exists (select 1 from valid where kind = 'company'),
    'vehicle', exists (select 1 from valid a join valid b on a.subject = b.subject
                        where a.kind = 'vehicle_registration' and b.kind = 'vehicle_photo'))
$$;
revoke all on function app.verification_proofs(uuid) from public;

-- The score as the verification page explains it: e-mail 10 %; individuals: identity 90 % as a
-- customer, identity 45 % and matching vehicle documents 45 % as a carrier; businesses: carriers
-- identity, registration and matching vehicle documents 30 % each, customers and agents identity
-- and registration 45 % each.
create or replace function app.verification_score(o public.lq_organizations, p jsonb) returns integer
language sql immutable
set search_path = pg_catalog
as $$
  select 10 + case
    when o.account_type = 'individual' and o.kind = 'carrier' then
      45 * (p->>'identity')::boolean::int + 45 * (p->>'vehicle')::boolean::int
    when o.account_type = 'individual' then 90 * (p->>'identity')::boolean::int
    when o.kind = 'carrier' then
      30 * (p->>'identity')::boolean::int + 30 * (p->>'company')::boolean::int
        + 30 * (p->>'vehicle')::boolean::int
    else 45 * (p->>'identity')::boolean::int + 45 * (p->>'company')::boolean::int
  end
$$;
revoke all on function app.verification_score(public.lq_organizations, jsonb) from public;

create or replace function public.lq_verification_summary(p_org uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  o public.lq_organizations;
  v_score integer;
begin
  if auth.role() is distinct from 'service_role' then
    perform app.require_signed_in();
  end if;
  select * into o from public.lq_organizations where id = p_org;
  if o.id is null then
    perform app.refuse('organisation_not_found');
  end if;
  v_score := app.verification_score(o, app.verification_proofs(p_org));
  return json_build_object('verified', v_score >= 100, 'score', v_score);
end
$$;
grant execute on function public.lq_verification_summary(uuid) to authenticated, service_role;

create or replace function public.lq_verification_submit(p_org uuid, p_kind text, p_subject text, p_path text)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  me uuid := app.require_signed_in();
  v_subject text := btrim(coalesce(p_subject, ''));
  v_type text;
  v_expected text;
  r public.lq_verification_requests;
begin
  perform app.require_role(p_org, array['owner'], 'owner_required');
  if p_kind is null or p_kind not in ('identity', 'company', 'vehicle_registration', 'vehicle_photo')
     or (p_kind = 'company'
         and (select o.account_type from public.lq_organizations o where o.id = p_org) = 'individual') then
    perform app.bad_value('invalid_kind');
  end if;
  if char_length(v_subject) not between 1 and 100 then
    perform app.bad_value('invalid_subject');
  end if;
  if p_path is null or p_path !~ ('^' || me::text || '/' || p_org::text
                                  || '/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.(pdf|png|jpg)$') then
    perform app.bad_value('invalid_path');
  end if;
  select o.mime_type into v_type from storage.objects o
   where o.bucket_id = 'lornav-verification' and o.name = p_path and o.owner = me;
  if v_type is null then
    perform app.refuse('document_missing');
  end if;
  v_expected := case substring(p_path from '\.([a-z]+)$')
                  when 'pdf' then 'application/pdf' when 'png' then 'image/png' else 'image/jpeg' end;
  if v_type <> v_expected then
    perform app.bad_value('invalid_path');
  end if;
  -- The document's row is locked so that two recordings of one document take turns.
  perform 1 from storage.objects o where o.bucket_id = 'lornav-verification' and o.name = p_path for update;
  if exists (select 1 from public.lq_verification_requests x where x.path = p_path) then
    perform app.refuse('document_already_recorded');
  end if;
  insert into public.lq_verification_requests (org_id, applicant, kind, subject, path)
  values (p_org, me, p_kind, v_subject, p_path)
  returning * into r;
  perform app.record_verification_step(r);
  return r.id;
end
$$;
grant execute on function public.lq_verification_submit(uuid, text, text, text) to authenticated;

-- The request a reviewer acts on, locked. Reviewers never act on an organisation they belong to
-- (in any role, active or not) nor on their own documents.
create or replace function app.request_for_review(p_id uuid, p_reason text)
returns public.lq_verification_requests
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  r public.lq_verification_requests;
begin
  perform app.require_signed_in();
  if not app.caller_is_reviewer() then
    raise exception using errcode = '42501', message = 'reviewer_required';
  end if;
  if char_length(btrim(coalesce(p_reason, ''))) not between 3 and 2000 then
    perform app.bad_value('invalid_reason');
  end if;
  select * into r from public.lq_verification_requests where id = p_id for update;
  if r.id is null then
    perform app.refuse('request_not_found');
  end if;
  if r.applicant = auth.uid()
     or exists (select 1 from public.lq_members m where m.org_id = r.org_id and m.user_id = auth.uid()) then
    raise exception using errcode = '42501', message = 'own_organisation_review';
  end if;
  return r;
end
$$;
revoke all on function app.request_for_review(uuid, text) from public;

create or replace function public.lq_verification_review(p_id uuid, p_approve boolean, p_reason text,
                                                         p_valid_until timestamptz)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  r public.lq_verification_requests := app.request_for_review(p_id, p_reason);
begin
  if p_approve is null then
    perform app.bad_value('invalid_decision');
  end if;
  if p_approve and p_valid_until is not null and p_valid_until <= now() then
    perform app.bad_value('invalid_valid_until');
  end if;
  if r.status <> 'pending' then
    perform app.refuse('request_not_pending');
  end if;
  update public.lq_verification_requests
     set status = case when p_approve then 'approved' else 'rejected' end,
         reason = btrim(p_reason),
         valid_until = case when p_approve then p_valid_until end,
         reviewed_by = auth.uid(), updated_at = now()
   where id = p_id
  returning * into r;
  perform app.record_verification_step(r);
end
$$;
grant execute on function public.lq_verification_review(uuid, boolean, text, timestamptz) to authenticated;

create or replace function public.lq_verification_revoke(p_id uuid, p_reason text) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  r public.lq_verification_requests := app.request_for_review(p_id, p_reason);
begin
  if r.status <> 'approved' then
    perform app.refuse('request_not_approved');
  end if;
  update public.lq_verification_requests
     set status = 'revoked', reason = btrim(p_reason), reviewed_by = auth.uid(), updated_at = now()
   where id = p_id
  returning * into r;
  perform app.record_verification_step(r);
end
$$;
grant execute on function public.lq_verification_revoke(uuid, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Member profile

-- The organisation's public member card (MemberProfileData): every signed-in user reads any
-- organisation's, as the other side of a conversation and the viewers of its listings see it.
-- Only the card's fields, nothing private (no registration number, no members); without a
-- session 42501 `not_signed_in`; an unknown organisation `organisation_not_found`.
create or replace function public.lq_member_profile(p_org uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  o public.lq_organizations;
  p app.member_profiles;
  a app.company_areas;
  proofs jsonb;
begin
  if auth.role() is distinct from 'service_role' then
    perform app.require_signed_in();
  end if;
  select * into o from public.lq_organizations where id = p_org;
  if o.id is null then
    perform app.refuse('organisation_not_found');
  end if;
  select * into p from app.member_profiles where org_id = p_org;
  select * into a from app.company_areas where org_id = p_org;
  proofs := app.verification_proofs(p_org);
  return json_build_object(
    'name', o.name,
    'avatar', coalesce(p.avatar, ''),
    'bio', coalesce(p.bio, ''),
    'accountType', o.account_type,
    'country', o.country,
    'kind', o.kind,
    'completion', 60 + case when coalesce(p.avatar, '') <> '' then 20 else 0 end
                     + case when btrim(coalesce(p.bio, '')) <> '' then 20 else 0 end,
    'services', to_json(coalesce(a.modes, '{}') || coalesce(a.scopes, '{}')),
    'verification', jsonb_build_object('verified', app.verification_score(o, proofs) >= 100) || proofs,
    -- From the revealed reviews of its deals (app.org_reputation, made with the reviews).
    'reputation', app.org_reputation(p_org),
    'version', coalesce(p.version, 0));
end
$$;
grant execute on function public.lq_member_profile(uuid) to authenticated, service_role;

-- An avatar other organisations will see: empty, or a JPEG data URL of at most 65,559 characters
-- whose base64 decodes to bytes that start like a JPEG.
create or replace function app.valid_avatar(p_avatar text) returns boolean
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  payload text;
  bytes bytea;
begin
  if p_avatar = '' then
    return true;
  end if;
  if char_length(p_avatar) > 65559 or left(p_avatar, 23) <> 'data:image/jpeg;base64,' then
    return false;
  end if;
  payload := substr(p_avatar, 24);
  if payload !~ '^[A-Za-z0-9+/]*={0,2}$' or char_length(payload) % 4 <> 0 then
    return false;
  end if;
  bytes := decode(payload, 'base64');
  return length(bytes) >= 3 and get_byte(bytes, 0) = 255 and get_byte(bytes, 1) = 216
         and get_byte(bytes, 2) = 255;
end
$$;
revoke all on function app.valid_avatar(text) from public;

create or replace function public.lq_save_member_profile(p_org uuid, p_avatar text, p_bio text, p_version integer)
returns integer
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  p app.member_profiles;
begin
  perform app.require_role(p_org, array['owner'], 'owner_required');
  if p_avatar is null or not app.valid_avatar(p_avatar) then
    perform app.bad_value('invalid_avatar');
  end if;
  if p_bio is null or char_length(p_bio) > 400 then
    perform app.bad_value('invalid_bio');
  end if;
  if p_version is null then
    perform app.bad_value('invalid_version');
  end if;
  insert into app.member_profiles (org_id) values (p_org) on conflict (org_id) do nothing;
  select * into p from app.member_profiles where org_id = p_org for update;
  if p.version <> p_version then
    perform app.refuse('profile_changed');
  end if;
  update app.member_profiles
     set avatar = p_avatar, bio = p_bio, version = version + 1, updated_at = now()
   where org_id = p_org
  returning * into p;
  return p.version;
end
$$;
grant execute on function public.lq_save_member_profile(uuid, text, text, integer) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Company areas: read by owners and dispatchers ({modes, scopes}; empty lists mean all), saved
-- by owners with both lists (known values; individuals work by road only).

create or replace function public.lq_forwarder_settings(p_org uuid, p_modes text[] default null,
                                                        p_scopes text[] default null)
returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  a app.company_areas;
  v_modes text[];
  v_scopes text[];
begin
  if p_modes is null and p_scopes is null then
    perform app.require_role(p_org, array['owner', 'dispatcher'], 'member_required', true);
    select * into a from app.company_areas where org_id = p_org;
    return json_build_object('modes', to_json(coalesce(a.modes, '{}')),
                             'scopes', to_json(coalesce(a.scopes, '{}')));
  end if;
  perform app.require_role(p_org, array['owner'], 'owner_required');
  if p_modes is null or array_position(p_modes, null) is not null
     or not p_modes <@ array['road', 'sea', 'air', 'rail', 'multimodal']
     or ((select o.account_type from public.lq_organizations o where o.id = p_org) = 'individual'
         and not p_modes <@ array['road']) then
    perform app.bad_value('invalid_modes');
  end if;
  if p_scopes is null or array_position(p_scopes, null) is not null
     or not p_scopes <@ array['door_door', 'door_terminal', 'terminal_door', 'terminal_terminal'] then
    perform app.bad_value('invalid_scopes');
  end if;
  -- Kept in the product's own order, each once.
  v_modes := array(select m from unnest(array['road', 'sea', 'air', 'rail', 'multimodal']) m
                    where m = any (p_modes));
  v_scopes := array(select s from unnest(array['door_door', 'door_terminal', 'terminal_door',
                                                'terminal_terminal']) s
                     where s = any (p_scopes));
  insert into app.company_areas (org_id, modes, scopes) values (p_org, v_modes, v_scopes)
  on conflict (org_id) do update set modes = excluded.modes, scopes = excluded.scopes, updated_at = now();
  return json_build_object('modes', to_json(v_modes), 'scopes', to_json(v_scopes));
end
$$;
grant execute on function public.lq_forwarder_settings(uuid, text[], text[]) to authenticated, service_role;
