-- File storage: buckets and the objects in them. The gateway keeps the bytes in its data folder;
-- a row here is the object, and row-level security on storage.objects decides who may upload
-- (insert), download (select) and remove (delete). Each area adds its bucket and policies.
create schema if not exists storage;
revoke all on schema storage from public;
grant usage on schema storage to anon, authenticated, service_role;
alter default privileges in schema storage revoke execute on functions from public;

create table storage.buckets (
  id text primary key check (id ~ '^lornav-[a-z0-9-]{1,56}$'),
  file_size_limit bigint not null default 10485760 check (file_size_limit between 1 and 52428800),
  allowed_mime_types text[],
  created_at timestamptz not null default now()
);
alter table storage.buckets enable row level security;
grant select on storage.buckets to anon, authenticated, service_role;
create policy buckets_visible on storage.buckets for select using (true);

create table storage.objects (
  id uuid primary key default gen_random_uuid(),
  bucket_id text not null references storage.buckets on delete cascade,
  name text not null check (char_length(name) between 1 and 1024),
  owner uuid default auth.uid(),
  mime_type text not null default 'application/octet-stream',
  size bigint not null check (size >= 0),
  created_at timestamptz not null default now(),
  -- An image's size as its header states it, recorded by the gateway for the buckets that keep
  -- pictures (the cargo photos); null for other objects.
  image_width integer check (image_width > 0),
  image_height integer check (image_height > 0),
  unique (bucket_id, name)
);
alter table storage.objects enable row level security;
grant select, insert, delete on storage.objects to authenticated, service_role;

-- The folders of an object name: 'a/b/c.jpg' -> {a,b}. For access rules on path segments.
create or replace function storage.foldername(p_name text) returns text[]
language sql immutable strict
set search_path = pg_catalog
as $$ select (string_to_array(p_name, '/'))[1:array_length(string_to_array(p_name, '/'), 1) - 1] $$;
grant execute on function storage.foldername(text) to anon, authenticated, service_role;
