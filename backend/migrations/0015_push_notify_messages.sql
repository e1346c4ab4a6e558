-- The push queue's wake-up names what it queued.
--
-- The NOTIFY on `lornavi_push` that an alert insert sends now carries the messages it queued, as
-- a JSON array of [message id, subscription id, body, silent]: a sender that already knows the
-- subscription's keys (from an earlier message) encrypts while its claim travels to the
-- database, and sends once the claim has locked the messages. The payload holds no endpoint and
-- no key (any session of the database may LISTEN), only the kind's generic text. An empty payload
-- (or one a sender cannot read) still means "look at the queue".

create or replace function app.push_enqueue() returns trigger
language plpgsql security definer
set search_path = pg_catalog
as $$
declare
  v_messages text;
begin
  if not exists (select 1 from app.push_config where public_key <> '') then
    return null;
  end if;
  if not exists (select 1 from public.lq_members m
                  where m.org_id = new.org_id and m.user_id = new.user_id and m.active) then
    return null;
  end if;
  with queued as (
    insert into app.push_queue (subscription_id, body, silent)
    select s.id,
           case s.language when 'sr' then t.sr when 'de' then t.de else t.en end,
           not coalesce(lp.sound_enabled, true)
      from app.push_subscriptions s
      join app.push_texts t on t.kind = new.kind
      left join app.live_preferences lp on lp.user_id = s.user_id
     where s.user_id = new.user_id
    returning id, subscription_id, body, silent
  )
  select json_agg(json_build_array(id, subscription_id, body, silent) order by id)::text
    into v_messages
    from queued;
  if v_messages is not null then
    -- NOTIFY takes at most 8000 bytes; five devices' messages stay far below, but a plain wake
    -- is always right.
    perform pg_notify('lornavi_push', case when octet_length(v_messages) < 7900 then v_messages else '' end);
  end if;
  return null;
end
$$;
revoke all on function app.push_enqueue() from public;
