-- Live preferences of a user: how often the published board refreshes and whether alerts
-- sound. Kept in a private table; read and written only through the two functions.
create table app.live_preferences (
  user_id uuid primary key references auth.users on delete cascade,
  refresh_seconds integer not null check (refresh_seconds in (15, 60, 300, 600, 900)),
  sound_enabled boolean not null,
  updated_at timestamptz not null default now()
);
alter table app.live_preferences enable row level security;

create or replace function public.lq_live_preferences() returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
declare
  p app.live_preferences;
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  select * into p from app.live_preferences where user_id = auth.uid();
  return json_build_object('refreshSeconds', coalesce(p.refresh_seconds, 60),
                           'soundEnabled', coalesce(p.sound_enabled, true));
end
$$;
grant execute on function public.lq_live_preferences() to authenticated, service_role;

create or replace function public.lq_live_preferences_save(p_refresh_seconds integer, p_sound_enabled boolean)
returns json
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  p app.live_preferences;
begin
  if auth.uid() is null then
    raise exception using errcode = '42501', message = 'not_signed_in';
  end if;
  if p_refresh_seconds is null or p_refresh_seconds not in (15, 60, 300, 600, 900) then
    raise exception using errcode = '22023', message = 'invalid_refresh_seconds';
  end if;
  if p_sound_enabled is null then
    raise exception using errcode = '22023', message = 'invalid_sound_enabled';
  end if;
  insert into app.live_preferences (user_id, refresh_seconds, sound_enabled)
  values (auth.uid(), p_refresh_seconds, p_sound_enabled)
  on conflict (user_id) do update
    set refresh_seconds = excluded.refresh_seconds, sound_enabled = excluded.sound_enabled, updated_at = now()
  returning * into p;
  return json_build_object('refreshSeconds', p.refresh_seconds, 'soundEnabled', p.sound_enabled);
end
$$;
grant execute on function public.lq_live_preferences_save(integer, boolean) to authenticated, service_role;
