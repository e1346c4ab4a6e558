-- The AI assistant's and the load matcher's accounting: the request ledger, the credit
-- reservation on the organisation's wallet, refunds and the sweep of reservations whose
-- processing never ended, and which processor serves each operation.
--
-- The function service's lornav-assist and lornav-match call the steps below as the caller, each
-- step in a short transaction of its own: app.ai_begin (seat, ledger, rate, reservation), then,
-- outside any transaction, the processing, then app.ai_finish or app.ai_refund. The steps run only
-- in sessions of the function service's login, so that nobody else can mark a request done or
-- give credits back.

-- Which processor serves each operation, as the running function services announce it at their
-- start: `model` (the operator's model endpoint), `local` (the server's own parser, OCR and
-- matcher, no model) or `off`. The pages choose their consent and title texts by it.
create table app.ai_processing (
  singleton boolean primary key default true check (singleton),
  assist text not null default 'off' check (assist in ('model', 'local', 'off')),
  photo text not null default 'off' check (photo in ('model', 'local', 'off')),
  match text not null default 'off' check (match in ('model', 'local', 'off')),
  updated_at timestamptz not null default now()
);
alter table app.ai_processing enable row level security;
revoke all on app.ai_processing from public, anon, authenticated, service_role;
insert into app.ai_processing (singleton) values (true);

-- One row per request id of an organisation. A request id is the page's own, so it is bound to
-- the user who sent it, the operation and a hash of its input: any other use of the same id is
-- refused. `cost` is what was reserved; `charged` what stays spent (0 after a refund, or for a
-- ranking that found nothing eligible). `month` is the wallet month the reservation counted in.
create table app.ai_requests (
  org_id uuid not null references public.lq_organizations on delete cascade,
  request_id uuid not null,
  user_id uuid not null references auth.users on delete cascade,
  operation text not null check (operation in ('extract_text', 'extract_photo', 'rank_loads')),
  input_hash text not null check (input_hash ~ '^[0-9a-f]{64}$'),
  processor text not null check (processor in ('model', 'local')),
  status text not null default 'reserved' check (status in ('reserved', 'done', 'refunded')),
  cost integer not null check (cost > 0),
  charged integer not null check (charged >= 0 and charged <= cost),
  month date not null,
  result jsonb,
  error text check (error ~ '^[a-z_]{1,64}$'),
  created_at timestamptz not null default now(),
  settled_at timestamptz,
  primary key (org_id, request_id),
  check ((status = 'done') = (result is not null))
);
-- The rate limit counts a member's recent requests; the sweep walks the open reservations.
create index ai_requests_member_recent on app.ai_requests (org_id, user_id, created_at);
create index ai_requests_reserved on app.ai_requests (created_at) where status = 'reserved';
alter table app.ai_requests enable row level security;
revoke all on app.ai_requests from public, anon, authenticated, service_role;

-- The steps below run only for the function service's login, whatever role it switched to.
create or replace function app.require_ai_service() returns void
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if session_user <> 'lornavi_functions' then
    raise exception using errcode = '42501', message = 'ai_not_enabled';
  end if;
end
$$;
revoke all on function app.require_ai_service() from public;

-- What each operation costs, in credits.
create or replace function app.ai_cost(p_operation text) returns integer
language sql immutable
set search_path = pg_catalog
as $$
  select case p_operation when 'extract_text' then 1 when 'extract_photo' then 3
                          when 'rank_loads' then 1 end
$$;
revoke all on function app.ai_cost(text) from public;

-- At most this many requests per member and organisation in one minute.
create or replace function app.ai_rate_per_minute() returns integer
language sql immutable
set search_path = pg_catalog
as $$ select 20 $$;
revoke all on function app.ai_rate_per_minute() from public;

-- The first step, as the caller: whether the caller may use the operation for the organisation
-- (an active member with an enabled seat; ranking also needs an acting role, owner or
-- dispatcher), else `ai_not_enabled`. Answers nothing; the caller's own input checks follow.
create or replace function app.ai_access(p_org uuid, p_operation text) returns void
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := auth.uid();
begin
  perform app.require_ai_service();
  if v_caller is null or p_org is null or app.ai_cost(p_operation) is null or not exists (
       select from public.lq_members m
         join public.lq_ai_seats s on s.org_id = m.org_id and s.user_id = m.user_id
        where m.org_id = p_org and m.user_id = v_caller and m.active and s.enabled
          and (p_operation <> 'rank_loads' or m.role in ('owner', 'dispatcher'))) then
    perform app.refuse('ai_not_enabled');
  end if;
end
$$;
revoke all on function app.ai_access(uuid, text) from public;
grant execute on function app.ai_access(uuid, text) to authenticated;

-- The wallet brought to the current UTC month (spent starts again at 0), locked for the rest of
-- the caller's transaction.
create or replace function app.ai_wallet_now(p_org uuid) returns public.lq_ai_wallets
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  w public.lq_ai_wallets;
  v_month date := date_trunc('month', now() at time zone 'UTC')::date;
begin
  insert into public.lq_ai_wallets (org_id) values (p_org) on conflict (org_id) do nothing;
  select * into strict w from public.lq_ai_wallets where org_id = p_org for update;
  if w.month <> v_month then
    update public.lq_ai_wallets set spent = 0, month = v_month, updated_at = now()
     where org_id = p_org returning * into w;
  end if;
  return w;
end
$$;
revoke all on function app.ai_wallet_now(uuid) from public;

-- The second step, as the caller, after app.ai_access and the input checks in the same
-- transaction. The organisation's wallet row is locked first, so that requests of one
-- organisation take turns here (a repeat waits for its first attempt's reservation). Then:
--   a known request id: another user, operation or input → `request_conflict`; `done` → the stored
--   result {"replay": result}, nothing charged; `refunded` → `ai_refunded`; `reserved` →
--   `ai_pending` (its outcome is not known yet);
--   more than the member's rate → `ai_rate_limit`;
--   no processor (`off`) → `ai_unconfigured`, nothing charged or recorded;
--   the cost reserved: balance ≥ cost and spent + cost ≤ the monthly limit, else
--   `ai_budget_exhausted`; the request recorded as `reserved` → {"reserved": cost}.
create or replace function app.ai_begin(p_org uuid, p_request uuid, p_operation text,
                                        p_hash text, p_processor text) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid := auth.uid();
  v_cost integer := app.ai_cost(p_operation);
  w public.lq_ai_wallets;
  known app.ai_requests;
begin
  perform app.ai_access(p_org, p_operation);
  if p_request is null or p_hash is null or p_hash !~ '^[0-9a-f]{64}$' then
    perform app.refuse('invalid_input');
  end if;
  w := app.ai_wallet_now(p_org);
  select * into known from app.ai_requests where org_id = p_org and request_id = p_request;
  if found then
    if known.user_id <> v_caller or known.operation <> p_operation
       or known.input_hash <> p_hash then
      perform app.refuse('request_conflict');
    end if;
    case known.status
      when 'done' then return jsonb_build_object('replay', known.result);
      when 'refunded' then perform app.refuse('ai_refunded');
      else perform app.refuse('ai_pending');
    end case;
  end if;
  if (select count(*) from app.ai_requests r
       where r.org_id = p_org and r.user_id = v_caller
         and r.created_at > now() - interval '1 minute') >= app.ai_rate_per_minute() then
    perform app.refuse('ai_rate_limit');
  end if;
  if p_processor is distinct from 'model' and p_processor is distinct from 'local' then
    perform app.refuse('ai_unconfigured');
  end if;
  if w.balance < v_cost or w.spent + v_cost > w.monthly_limit then
    perform app.refuse('ai_budget_exhausted');
  end if;
  update public.lq_ai_wallets
     set balance = balance - v_cost, spent = spent + v_cost, updated_at = now()
   where org_id = p_org;
  insert into app.ai_requests (org_id, request_id, user_id, operation, input_hash, processor,
                               cost, charged, month)
  values (p_org, p_request, v_caller, p_operation, p_hash, p_processor, v_cost, v_cost, w.month);
  return jsonb_build_object('reserved', v_cost);
end
$$;
revoke all on function app.ai_begin(uuid, uuid, text, text, text) from public;
grant execute on function app.ai_begin(uuid, uuid, text, text, text) to authenticated;

-- Gives a reservation back to the wallet: the balance always, the month's spending only while the
-- wallet is still in the month the reservation counted in. Runs inside the caller's transaction.
create or replace function app.ai_release(r app.ai_requests) returns void
language plpgsql volatile
set search_path = pg_catalog
as $$
begin
  perform app.ai_wallet_now(r.org_id);
  update public.lq_ai_wallets
     set balance = balance + r.charged,
         spent = case when month = r.month then greatest(spent - r.charged, 0) else spent end,
         updated_at = now()
   where org_id = r.org_id;
end
$$;
revoke all on function app.ai_release(app.ai_requests) from public;

-- The reserved request of the caller, locked; anything else is `ai_pending` (a sweep or another
-- attempt settled it meanwhile) and changes nothing.
create or replace function app.ai_reserved(p_org uuid, p_request uuid) returns app.ai_requests
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  r app.ai_requests;
begin
  perform app.ai_wallet_now(p_org);
  select * into r from app.ai_requests
   where org_id = p_org and request_id = p_request and user_id = auth.uid() for update;
  if not found or r.status <> 'reserved' then
    perform app.refuse(coalesce(case r.status when 'refunded' then 'ai_refunded' end,
                                'ai_pending'));
  end if;
  return r;
end
$$;
revoke all on function app.ai_reserved(uuid, uuid) from public;

-- The last step of a processed request, as the caller: the result stored and the request `done`.
-- `p_charge` false (a ranking with nothing eligible) gives the reservation back. Answers the
-- result. A request the sweep refunded meanwhile stays refunded (`ai_refunded`).
create or replace function app.ai_finish(p_org uuid, p_request uuid, p_result jsonb,
                                         p_charge boolean) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  r app.ai_requests;
begin
  perform app.require_ai_service();
  if jsonb_typeof(p_result) is distinct from 'object' then
    perform app.refuse('invalid_input');
  end if;
  r := app.ai_reserved(p_org, p_request);
  if not p_charge then
    perform app.ai_release(r);
  end if;
  update app.ai_requests
     set status = 'done', result = p_result, settled_at = now(),
         charged = case when p_charge then cost else 0 end
   where org_id = p_org and request_id = p_request;
  return p_result;
end
$$;
revoke all on function app.ai_finish(uuid, uuid, jsonb, boolean) from public;
grant execute on function app.ai_finish(uuid, uuid, jsonb, boolean) to authenticated;

-- A request whose processing failed, as the caller: the credits go back and the request is
-- `refunded` with the reason; its repeats answer `ai_refunded`.
create or replace function app.ai_refund(p_org uuid, p_request uuid, p_error text) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  r app.ai_requests;
begin
  perform app.require_ai_service();
  r := app.ai_reserved(p_org, p_request);
  perform app.ai_release(r);
  update app.ai_requests
     set status = 'refunded', charged = 0, settled_at = now(),
         error = case when p_error ~ '^[a-z_]{1,64}$' then p_error else 'processing_failed' end
   where org_id = p_org and request_id = p_request;
end
$$;
revoke all on function app.ai_refund(uuid, uuid, text) from public;
grant execute on function app.ai_refund(uuid, uuid, text) to authenticated;

-- The sweep, as the function service's own login: reservations older than `p_after` whose
-- processing never ended (the service was killed, the machine stopped) are refunded as
-- `abandoned`. Processing is bounded well below that age, so a live request is never swept.
-- Answers how many were refunded. Two services sweeping at once skip each other's rows.
create or replace function app.ai_sweep(p_after interval) returns integer
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  r app.ai_requests;
  n integer := 0;
begin
  perform app.require_ai_service();
  if p_after < interval '20 seconds' then
    raise exception using errcode = '22023', message = 'invalid_input';
  end if;
  for r in select * from app.ai_requests
            where status = 'reserved' and created_at < now() - p_after
            order by created_at limit 1000 for update skip locked loop
    perform app.ai_release(r);
    update app.ai_requests
       set status = 'refunded', charged = 0, settled_at = now(), error = 'abandoned'
     where org_id = r.org_id and request_id = r.request_id;
    n := n + 1;
  end loop;
  return n;
end
$$;
revoke all on function app.ai_sweep(interval) from public;
grant execute on function app.ai_sweep(interval) to lornavi_functions;

-- A starting function service announces its processors.
create or replace function app.ai_set_processing(p_assist text, p_photo text, p_match text)
returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_ai_service();
  update app.ai_processing
     set assist = p_assist, photo = p_photo, match = p_match, updated_at = now();
end
$$;
revoke all on function app.ai_set_processing(text, text, text) from public;
grant execute on function app.ai_set_processing(text, text, text) to lornavi_functions;

-- {assist, photo, match}: each `model`, `local` or `off`, for every signed-in user.
create or replace function public.lq_ai_processing() returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_signed_in();
  return (select json_build_object('assist', p.assist, 'photo', p.photo, 'match', p.match)
            from app.ai_processing p);
end
$$;
revoke all on function public.lq_ai_processing() from public;
grant execute on function public.lq_ai_processing() to authenticated, service_role;
