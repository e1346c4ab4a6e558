-- Edge functions: `/functions/v1/<name>` runs the SQL function functions.<name with _ for -> with
-- the JSON body, as the caller. Each area adds its functions and grants them to the roles that
-- may call them. A refusal is raised as P0001 with the error code as its message.
create schema if not exists functions;
revoke all on schema functions from public;
grant usage on schema functions to anon, authenticated, service_role;
alter default privileges in schema functions revoke execute on functions from public;
