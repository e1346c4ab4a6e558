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
  for select to authenticated using (user_id = auth.uid());
