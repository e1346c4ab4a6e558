-- Organisations and memberships. Every access rule of the backend starts here: a user acts for
-- an organisation only through an active membership, and the membership's role decides what
-- the user may do there.
create table public.lq_organizations (
  id uuid primary key default gen_random_uuid(),
  name text not null check (char_length(btrim(name)) between 1 and 200),
  country text not null check (country ~ '^[A-Z]{2}$'),
  kind text not null check (kind in ('customer', 'carrier', 'agent')),
  account_type text not null default 'business' check (account_type in ('business', 'individual')),
  created_at timestamptz not null default now(),
  -- The business registration number of a company profile (empty for individuals).
  registration text not null default '' check (char_length(registration) <= 100),
  constraint individuals_are_not_agents check (not (account_type = 'individual' and kind = 'agent'))
);

create table public.lq_members (
  org_id uuid not null references public.lq_organizations on delete cascade,
  user_id uuid not null references auth.users on delete cascade,
  role text not null check (role in ('owner', 'dispatcher', 'driver', 'viewer', 'billing')),
  can_accept boolean not null default false,
  active boolean not null default true,
  created_at timestamptz not null default now(),
  primary key (org_id, user_id)
);
create index lq_members_user on public.lq_members (user_id, created_at);

-- Whether the calling user is an active member of the organisation, optionally in one of the
-- given roles. Runs as its owner so that access rules can use it without recursing into the
-- rules of lq_members.
create or replace function app.is_member(p_org uuid, p_roles text[] default null) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select exists (
    select 1 from public.lq_members m
     where m.org_id = p_org and m.user_id = auth.uid() and m.active
       and (p_roles is null or m.role = any (p_roles)))
$$;
grant execute on function app.is_member(uuid, text[]) to authenticated, service_role;

-- Reviewers of the verification queue: a global right given by the operator.
create table app.reviewers (
  user_id uuid primary key references auth.users on delete cascade,
  created_at timestamptz not null default now()
);
alter table app.reviewers enable row level security;

alter table public.lq_organizations enable row level security;
grant select on public.lq_organizations to authenticated, service_role;
create policy lq_organizations_read_own on public.lq_organizations
  for select to authenticated using (app.is_member(id));

alter table public.lq_members enable row level security;
grant select on public.lq_members to authenticated, service_role;
create policy lq_members_read_own on public.lq_members
  for select to authenticated using (user_id = (select auth.uid()));

-- ---------------------------------------------------------------------------------------------
-- Rights checks of the functions: "the caller acts for this organisation" is signed in (else
-- 42501 `not_signed_in`) and an active member of the organisation in one of the given roles, any
-- role for none (else 42501 with the caller's own error word). The account area's
-- app.require_role and the exchange's app.require_acting keep only what is their own (the service
-- role's pass for reads; the exchange's roles and word) and ask app.require_acting_member.
--
-- A SQL function that cannot be inlined (one with a search_path of its own, or a security
-- definer) has its body parsed and planned again in every transaction that calls it, whereas the
-- statements of a PL/pgSQL function keep their plans for the whole session: the checks read the
-- caller once and ask the membership in a statement of their own.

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

-- Runs as the definer, like app.is_member, and answers the caller it read. app.is_member stays
-- for the access rules, which call it row by row.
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
