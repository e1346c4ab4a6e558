-- One check for "the caller acts for this organisation": signed in (else 42501 `not_signed_in`)
-- and an active member of the organisation in one of the given roles, any role for none (else
-- 42501 with the caller's own error word). The account area's app.require_role and the
-- exchange's app.require_acting each carried this check; they now keep only what is their own
-- (the service role's pass for reads; the exchange's roles and word) and ask this one.

create or replace function app.require_acting_member(p_org uuid, p_roles text[], p_message text)
returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  perform app.require_signed_in();
  if p_org is null or not app.is_member(p_org, p_roles) then
    raise exception using errcode = '42501', message = p_message;
  end if;
  return auth.uid();
end
$$;
revoke all on function app.require_acting_member(uuid, text[], text) from public;

-- An active member of the organisation in one of the roles. Reads also admit the service role
-- (operators; it bypasses every access rule anyway).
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

-- The caller acts for the organisation on the exchange: an active owner or dispatcher (else
-- 42501 `exchange_forbidden`).
create or replace function app.require_acting(p_org uuid) returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  return app.require_acting_member(p_org, array['owner', 'dispatcher'], 'exchange_forbidden');
end
$$;
revoke all on function app.require_acting(uuid) from public;
