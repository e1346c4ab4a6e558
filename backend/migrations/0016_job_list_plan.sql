-- lq_job_list's page query is planned afresh on every call while its plans stay custom (its
-- arguments fold into four index ranges merged), and that planning costs more than running it:
-- about 0.6 ms a call against 0.17 ms with one generic plan per connection. The generic plan is
-- the same shape (each range of lq_jobs_provider or lq_jobs_customer in start_at, id order, cut
-- at the page's end; the customer side and a driver's filter decided by their parameters at run
-- time), so the function keeps it.
alter function public.lq_job_list(uuid, integer, boolean, text) set plan_cache_mode = force_generic_plan;
