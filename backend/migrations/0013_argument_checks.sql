-- Argument checks: database functions whose arguments the pages' own domain rules (web/domain)
-- must judge before they run. The rules live in TypeScript, so they are not retyped in SQL: each
-- such function is listed here with the name of its check, a module of the function service.
-- Before the gateway runs a listed function through /rest/v1/rpc, it sends the caller's
-- arguments (and the caller's token) to the function service's check and runs the function only
-- on an acceptance, in a transaction whose setting `lornavi.argument_check` holds the verdict:
--   {"function": <name>, "check": <check name>, "judged": {...what the check judged against}}
-- A refusal answers 22023 with the check's word; a check that cannot answer is a transient 503,
-- and the function is not run.
--
-- A later area adds a check with one line below (a function that does not exist yet may be
-- listed) and one module in backend/functions/src/checks. Its function reads what was judged with
-- app.checked_arguments(<its name>) and holds it to what it finds under its own locks.

create table app.argument_checks (
  function_name text primary key check (function_name ~ '^lq_[a-z0-9_]{1,60}$'),
  check_name text not null check (check_name ~ '^[a-z][a-z0-9_]{0,62}$')
);
-- The gateway's login reads the registry together with a function's signature (outside any
-- request's role); nobody else reads or writes it.
alter table app.argument_checks enable row level security;
revoke all on app.argument_checks from public, anon, authenticated, service_role;
grant usage on schema app to lornavi_gateway;
grant select on app.argument_checks to lornavi_gateway;
create policy argument_checks_gateway on app.argument_checks
  for select to lornavi_gateway using (true);

insert into app.argument_checks (function_name, check_name) values
  -- A bid's amount, currency, terms and forwarding quote, as an offer on the thread's listing.
  ('lq_submit_bid', 'bid_terms');

-- What the argument check judged for `p_function`, the listed function running in this
-- transaction: the verdict's `judged` object. A listed function that runs without its verdict
-- (not through the gateway's check, or listed after the gateway last read the registry) is
-- refused here with 55000 `argument_check_missing`, which the gateway answers as a transient
-- failure and reads the registry again.
create or replace function app.checked_arguments(p_function text) returns jsonb
language plpgsql stable
set search_path = pg_catalog
as $$
declare
  v_text text := coalesce(current_setting('lornavi.argument_check', true), '');
  v_verdict jsonb;
begin
  if v_text <> '' then
    v_verdict := v_text::jsonb;
    if v_verdict ->> 'function' = p_function and jsonb_typeof(v_verdict -> 'judged') = 'object' then
      return v_verdict -> 'judged';
    end if;
  end if;
  raise exception using errcode = '55000', message = 'argument_check_missing',
    detail = p_function || ' runs only after its argument check';
end
$$;
grant execute on function app.checked_arguments(text) to authenticated, service_role;

-- What the bid check (`bid_terms`) judges an offer on a negotiation thread against: the thread's
-- listing with its current version, transport mode and forwarding request. Null unless the caller
-- is an active member of either side of the thread; the bid function refuses everyone else with
-- its own words, so the check judges only the offer's fields for them.
create or replace function app.bid_terms_context(p_thread uuid) returns jsonb
language sql stable security definer
set search_path = pg_catalog
as $$
  select jsonb_build_object('listingId', l.id, 'listingVersion', l.version,
                            'mode', coalesce(l.public_details ->> 'mode', ''),
                            'forwarding', l.public_details -> 'forwarding')
    from app.threads t
    join app.listings l on l.id = t.listing_id
   where t.id = p_thread
     and exists (select 1 from public.lq_members m
                  where m.user_id = (select auth.uid()) and m.active
                    and m.org_id in (t.owner_org, t.bidder_org))
$$;
grant execute on function app.bid_terms_context(uuid) to authenticated;
