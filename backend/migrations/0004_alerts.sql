-- Alerts for one user: job notifications (the inbox) and activity alerts (offers, messages,
-- watched routes, expiring standing offers). Both reach the pages and the desktop shell through
-- lq_alert_feed; inserts are announced on the realtime channel of the row's user.

-- Realtime: every insert of a published table is sent on one notification channel; the gateway
-- delivers it to the sockets whose user owns the row (`user_id`) and whose join asked for it.
create or replace function app.realtime_announce() returns trigger
language plpgsql
set search_path = pg_catalog
as $$
declare
  rec jsonb := to_jsonb(new);
  msg text;
begin
  msg := jsonb_build_object('schema', tg_table_schema, 'table', tg_table_name, 'type', tg_op,
                            'commit_timestamp', app.utc_text(now()), 'record', rec)::text;
  if octet_length(msg) > 7900 then
    -- NOTIFY carries at most 8000 bytes: keep the keys that route the message.
    msg := jsonb_build_object('schema', tg_table_schema, 'table', tg_table_name, 'type', tg_op,
                              'commit_timestamp', app.utc_text(now()),
                              'record', jsonb_build_object('id', rec -> 'id', 'user_id', rec -> 'user_id'))::text;
  end if;
  perform pg_notify('lornavi_realtime', msg);
  return null;
end
$$;

create table public.lq_notifications (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  org_id uuid not null references public.lq_organizations on delete cascade,
  kind text not null check (kind in ('created', 'complete', 'reassign', 'cancel', 'resume', 'issue')),
  title text not null default '' check (char_length(title) <= 500),
  resource_id text not null default '' check (resource_id ~ '^[A-Za-z0-9_-]{0,64}$'),
  created_at timestamptz not null default clock_timestamp(),
  read_at timestamptz
);
create index lq_notifications_user on public.lq_notifications (user_id, org_id, created_at desc);
create index lq_notifications_unread on public.lq_notifications (user_id, created_at desc) where read_at is null;

alter table public.lq_notifications enable row level security;
grant select on public.lq_notifications to authenticated, service_role;
create policy lq_notifications_read_own on public.lq_notifications
  for select to authenticated using (user_id = (select auth.uid()));
create trigger lq_notifications_realtime after insert on public.lq_notifications
  for each row execute function app.realtime_announce();

create table public.lq_activity_alerts (
  id uuid primary key default gen_random_uuid(),
  user_id uuid not null references auth.users on delete cascade,
  org_id uuid not null references public.lq_organizations on delete cascade,
  kind text not null check (kind in ('bid', 'message', 'job_message', 'listing', 'service')),
  resource_id text not null default '' check (resource_id ~ '^[A-Za-z0-9_-]{0,64}$'),
  created_at timestamptz not null default clock_timestamp(),
  read_at timestamptz
);
create index lq_activity_alerts_unread on public.lq_activity_alerts (user_id, created_at desc) where read_at is null;

alter table public.lq_activity_alerts enable row level security;
grant select on public.lq_activity_alerts to authenticated, service_role;
create policy lq_activity_alerts_read_own on public.lq_activity_alerts
  for select to authenticated using (user_id = (select auth.uid()));
create trigger lq_activity_alerts_realtime after insert on public.lq_activity_alerts
  for each row execute function app.realtime_announce();

-- The caller's unread alerts of both kinds, newest first, for organisations the caller is
-- still an active member of. Every field is text; `created_at` is fixed-width UTC.
create or replace function public.lq_alert_feed() returns json
language sql stable
set search_path = pg_catalog
as $$
  select coalesce(json_agg(json_build_object(
           'id', a.id::text, 'created_at', app.utc_text(a.created_at), 'kind', a.kind,
           'org_id', a.org_id::text, 'resource_id', a.resource_id)
         order by a.created_at desc, a.id desc), '[]'::json)
    from (select u.id, u.created_at, u.kind, u.org_id, u.resource_id
            from (select n.id, n.created_at, n.kind, n.org_id, n.resource_id
                    from public.lq_notifications n
                   where n.user_id = auth.uid() and n.read_at is null
                  union all
                  select x.id, x.created_at, x.kind, x.org_id, x.resource_id
                    from public.lq_activity_alerts x
                   where x.user_id = auth.uid() and x.read_at is null) u
           where app.is_member(u.org_id)
           order by u.created_at desc, u.id desc
           limit 100) a
$$;
grant execute on function public.lq_alert_feed() to authenticated, service_role;

-- Marks one of the caller's alerts read; marking it again, or an id that is not the caller's,
-- changes nothing.
create or replace function public.lq_alert_read(p_id uuid) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  update public.lq_notifications set read_at = now()
   where id = p_id and user_id = auth.uid() and read_at is null;
  update public.lq_activity_alerts set read_at = now()
   where id = p_id and user_id = auth.uid() and read_at is null;
end
$$;
grant execute on function public.lq_alert_read(uuid) to authenticated, service_role;

-- The inbox: the caller's job notifications for one organisation, 25 per page, newest first.
create or replace function public.lq_notifications(p_org uuid, p_page integer, p_unread boolean)
returns json
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  if p_page is null or p_page < 0 or p_page > 100000 then
    raise exception using errcode = '22023', message = 'invalid_page';
  end if;
  if not app.is_member(p_org) then
    raise exception using errcode = '42501', message = 'not_member';
  end if;
  return (
    select coalesce(json_agg(json_build_object(
             'id', n.id::text, 'kind', n.kind, 'title', n.title,
             'created_at', app.utc_text(n.created_at), 'read_at', app.utc_text(n.read_at))
           order by n.created_at desc, n.id desc), '[]'::json)
      from (select * from public.lq_notifications m
             where m.user_id = auth.uid() and m.org_id = p_org
               and (not coalesce(p_unread, false) or m.read_at is null)
             order by m.created_at desc, m.id desc
             offset p_page * 25 limit 25) n);
end
$$;
grant execute on function public.lq_notifications(uuid, integer, boolean) to authenticated, service_role;

create or replace function public.lq_notification_read(p_id uuid) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  update public.lq_notifications set read_at = now()
   where id = p_id and user_id = auth.uid() and read_at is null;
end
$$;
grant execute on function public.lq_notification_read(uuid) to authenticated, service_role;
