-- Demo data of the account area: a reviewer (no organisation of their own), a pending
-- verification request of Alfa's owner with its document, AI wallets with a few credits and an
-- open invitation of Alfa for invited@alpha.test (its code is the token below). The document's
-- bytes are backend/seed/storage/<object id>, copied into the data folder by local-backend.
insert into auth.users (id, email, encrypted_password, email_confirmed_at, raw_user_meta_data)
select u.id::uuid, u.email, auth._password_hash(:'demo_password'), now(), jsonb_build_object('full_name', u.name)
  from (values
    ('c0000000-0000-4000-8000-000000000001', 'reviewer@lornavi.test', 'Rada Reviewer'),
    ('a0000000-0000-4000-8000-000000000006', 'invited@alpha.test', 'Ivan Invited')) as u(id, email, name)
on conflict do nothing;

insert into auth.identities (user_id, provider, provider_id, identity_data)
select u.id, 'email', u.id::text, jsonb_build_object('sub', u.id, 'email', u.email, 'email_verified', true)
  from auth.users u where u.email in ('reviewer@lornavi.test', 'invited@alpha.test')
on conflict do nothing;

insert into app.reviewers (user_id) values ('c0000000-0000-4000-8000-000000000001') on conflict do nothing;

update public.lq_ai_wallets set balance = 250, monthly_limit = 100
 where org_id in ('0a000000-0000-4000-8000-00000000000a', '0b000000-0000-4000-8000-00000000000b')
   and balance = 0;

insert into storage.objects (id, bucket_id, name, owner, mime_type, size, created_at) values
  ('d0c00000-0000-4000-8000-000000000001', 'lornav-verification',
   'a0000000-0000-4000-8000-000000000001/0a000000-0000-4000-8000-00000000000a/d0c00000-0000-4000-8000-0000000000a1.pdf',
   'a0000000-0000-4000-8000-000000000001', 'application/pdf', 210, now() - interval '1 day')
on conflict do nothing;

insert into public.lq_verification_requests (id, org_id, applicant, kind, subject, path, created_at) values
  ('d0000000-0000-4000-8000-0000000000e1', '0a000000-0000-4000-8000-00000000000a',
   'a0000000-0000-4000-8000-000000000001', 'identity', 'Ana Owner',
   'a0000000-0000-4000-8000-000000000001/0a000000-0000-4000-8000-00000000000a/d0c00000-0000-4000-8000-0000000000a1.pdf',
   now() - interval '1 day')
on conflict do nothing;
insert into app.verification_history (request_id, status, reason, actor, created_at)
select r.id, r.status, r.reason, r.applicant, r.created_at
  from public.lq_verification_requests r
 where r.id = 'd0000000-0000-4000-8000-0000000000e1'
   and not exists (select 1 from app.verification_history h where h.request_id = r.id);

insert into public.lq_invites (id, org_id, email, role, expires_at, created_by) values
  ('e1000000-0000-4000-8000-000000000001', '0a000000-0000-4000-8000-00000000000a', 'invited@alpha.test',
   'driver', now() + interval '7 days', 'a0000000-0000-4000-8000-000000000001')
on conflict do nothing;
insert into app.invite_secrets (invite_id, token_hash) values
  ('e1000000-0000-4000-8000-000000000001',
   app.token_hash('e1000000-0000-4000-8000-00000000000de1000000-0000-4000-8000-00000000000e'))
on conflict do nothing;
