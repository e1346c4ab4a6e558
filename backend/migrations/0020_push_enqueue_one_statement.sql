-- An alert's push messages are queued and announced by one statement.
--
-- The queue trigger read the push settings, checked the membership, inserted the messages and
-- then joined what it inserted with the subscriptions again for their key revisions, each a
-- statement of its own, all within the insert of the alert (and so before its commit and every
-- delivery of it). Now one statement reads the subscriptions once: each message takes its id
-- from the queue's own sequence as it is selected, so that the same rows are inserted and named
-- in the NOTIFY. What is queued and announced is unchanged: one message per subscription of the
-- alert's user while push is configured and the user is an active member of the alert's
-- organisation, leased to the leader of the moment, and the NOTIFY
-- {"leader": epoch or null, "messages": [[message id, subscription id, key revision, body,
-- silent], ...]} (a plain wake when that would not fit).

create or replace function app.push_enqueue() returns trigger
language plpgsql security definer
set search_path = pg_catalog
as $$
declare
  v_sent text;
begin
  with config as (
    select c.leader_epoch
      from app.push_config c
     where c.public_key <> ''
       and exists (select 1 from public.lq_members m
                    where m.org_id = new.org_id and m.user_id = new.user_id and m.active)
  ), messages as (
    -- Selected once (a statement's WITH query is), so the ids inserted are the ids announced.
    select nextval('app.push_queue_id_seq'::regclass) as id, s.id as subscription_id,
           s.key_revision,
           case s.language when 'sr' then t.sr when 'de' then t.de else t.en end as body,
           not coalesce(lp.sound_enabled, true) as silent,
           c.leader_epoch
      from config c
      join app.push_subscriptions s on s.user_id = new.user_id
      join app.push_texts t on t.kind = new.kind
      left join app.live_preferences lp on lp.user_id = s.user_id
  ), queued as (
    insert into app.push_queue (id, subscription_id, body, silent, leased_to, leased_until)
    overriding system value
    select m.id, m.subscription_id, m.body, m.silent, m.leader_epoch,
           case when m.leader_epoch is not null then now() + interval '10 seconds' end
      from messages m
  ), notice as (
    select json_build_object('leader', min(m.leader_epoch),
                             'messages', json_agg(json_build_array(m.id, m.subscription_id,
                                                                   m.key_revision, m.body, m.silent)
                                                  order by m.id))::text as payload
      from messages m
    having count(*) > 0
  )
  -- NOTIFY takes at most 8000 bytes; five devices' messages stay far below, but a plain wake is
  -- always right.
  select pg_notify('lornavi_push', case when octet_length(n.payload) < 7900 then n.payload else '' end)::text
    into v_sent
    from notice n;
  return null;
end
$$;
revoke all on function app.push_enqueue() from public;
