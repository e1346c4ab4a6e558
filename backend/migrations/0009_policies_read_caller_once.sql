-- Access rules read the caller once per statement. A bare `auth.uid()` in a policy is evaluated
-- again for every row the statement looks at (it parses the token's claims each time); written
-- as `(select auth.uid())` it becomes an init plan that runs once and whose value every row is
-- compared with. The rules keep their meaning; only the form changes. New policies use the
-- same form (tests/backend/policies.test.mjs refuses a bare call).

drop policy lq_members_read_own on public.lq_members;
create policy lq_members_read_own on public.lq_members
  for select to authenticated using (user_id = (select auth.uid()));

drop policy lq_notifications_read_own on public.lq_notifications;
create policy lq_notifications_read_own on public.lq_notifications
  for select to authenticated using (user_id = (select auth.uid()));

drop policy lq_activity_alerts_read_own on public.lq_activity_alerts;
create policy lq_activity_alerts_read_own on public.lq_activity_alerts
  for select to authenticated using (user_id = (select auth.uid()));
