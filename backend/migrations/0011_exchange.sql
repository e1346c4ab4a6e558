-- The freight exchange: published listings with their search columns, private details, cargo
-- photos and their bucket, negotiation threads, the standing-service commands and enquiries, the
-- per-user column layout and saved searches, and the alerts of kinds `listing` and `service`.
--
-- Who sees what:
--   app.listings               every published listing; read only through the three views below.
--                              Its rule: open listings for every signed-in user, and every listing
--                              of the caller's own organisations and of listings the caller's
--                              organisations hold a thread on, whatever its status.
--   lq_listings                the full public row by id (never the private details), under the
--                              rule of app.listings (security_invoker).
--   lq_exchange_listings       the shared board: open listings plus the caller's organisations'
--                              listings of any status (the board itself asks for status open).
--   lq_exchange_rows           the caller's organisations' listings, any status ("only my listings").
--   lq_listing_private         the private details (addresses, contacts, the local draft's id):
--                              owners and dispatchers of the listing's organisation only.
--   lq_cargo_photos            the photo rows of every listing the caller can see.
--
-- Refusals: P0001 with a word (`individual_service_restricted`, `verification_required`,
-- `listing_changed`, `request_conflict`, `listing_closed`, ...); missing rights 42501; bad values
-- 22023 (`invalid_…`). A request id (`p_id`, `p_request`) is looked up before anything else, so
-- that a repeat after a lost answer gets the first answer whatever changed since.

-- ---------------------------------------------------------------------------------------------
-- Folding of search texts: the same steps as the board's in-page search. Lower case by the
-- Unicode rules (ICU root, not the C collation, which only knows ASCII), canonical decomposition,
-- combining marks U+0300 to U+036F dropped, then đ → dj and ß → ss.

create or replace function app.fold_search_text(p_text text) returns text
language sql immutable strict parallel safe
set search_path = pg_catalog
as $$
  select replace(replace(
           regexp_replace(normalize(lower(p_text collate "und-x-icu"), nfd), '[\u0300-\u036f]+', '', 'g'),
           'đ', 'dj'), 'ß', 'ss')
$$;
grant execute on function app.fold_search_text(text) to authenticated, service_role;

-- A postal code as the search compares it: folded, without spaces and hyphens.
create or replace function app.fold_postal_code(p_text text) returns text
language sql immutable strict parallel safe
set search_path = pg_catalog
as $$ select regexp_replace(app.fold_search_text(p_text), '[[:space:]-]+', '', 'g') $$;
grant execute on function app.fold_postal_code(text) to authenticated, service_role;

-- The words in three languages that the word search also finds for a mode, service, vehicle
-- type or cargo category: the board's LISTING_SEARCH_SYNONYMS (web/exchange/board/synonyms.ts),
-- word for word; change both together (the backend tests compare them).
create table app.search_synonyms (
  key text primary key,
  words text not null
);
alter table app.search_synonyms enable row level security;
revoke all on app.search_synonyms from public, anon, authenticated, service_role;
insert into app.search_synonyms (key, words) values
  ('road', 'drumski drum put road strasse lkw'),
  ('air', 'avio vazdusni avion air plane luftfracht flugzeug'),
  ('sea', 'pomorski more brod sea ship ocean seefracht schiff'),
  ('rail', 'zeleznicki zeleznica voz rail train bahn zug schiene'),
  ('multimodal', 'multimodalni intermodalni multimodal intermodal kombinierter'),
  ('groupage', 'zbirni zbirno groupage consolidated ltl sammelgut stuckgut'),
  ('full_load', 'solo ceo kamion sleper full load ftl komplettladung'),
  ('parcel', 'paket paketi posiljka parcel package courier kurir paketdienst'),
  ('moving', 'selidba preseljenje moving removal umzug'),
  ('vehicle', 'vozilo vozila automobil auto vehicle car fahrzeug pkw'),
  ('container', 'kontejner container'),
  ('special', 'specijalni vanredni vangabaritni special oversize heavy sondertransport schwertransport'),
  ('van', 'kombi dostavno van sprinter transporter'),
  ('rigid', 'kamion solo rigid truck lkw'),
  ('tractor', 'tegljac sleper sattelzug tractor trailer semi auflieger'),
  ('refrigerated', 'frigo hladnjaca refrigerated reefer kuhlfahrzeug kuhlung'),
  ('car_transporter', 'autotransporter prevoz automobila car transporter autotransport'),
  ('parcels', 'paketi paket parcels packages pakete'),
  ('pallets', 'palete paleta pallets pallet paletten palette'),
  ('furniture', 'namestaj furniture mobel'),
  ('appliances', 'bela tehnika uredjaji appliances haushaltsgerate gerate'),
  ('machines', 'masine masina machines machinery maschinen');

-- ---------------------------------------------------------------------------------------------
-- Checks of the public details, by the rules of the listing, load space, road requirements,
-- price and forwarding terms the pages validate with (web/domain). Each check answers the
-- normal form or raises 22023 `invalid_public_details`.

create or replace function app.bad_details() returns void
language plpgsql volatile
set search_path = pg_catalog
as $$ begin raise exception using errcode = '22023', message = 'invalid_public_details'; end $$;
revoke all on function app.bad_details() from public;

-- A JSON number within [min, max], whole when asked (a safe integer); null when absent or null
-- and `p_optional`.
create or replace function app.details_number(p_value jsonb, p_min numeric, p_max numeric,
                                              p_whole boolean, p_optional boolean,
                                              p_open_min boolean default false) returns numeric
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v numeric;
begin
  if p_value is null or jsonb_typeof(p_value) = 'null' then
    if p_optional then return null; end if;
    perform app.bad_details();
  end if;
  if jsonb_typeof(p_value) <> 'number' then
    perform app.bad_details();
  end if;
  v := p_value::text::numeric;
  if v < p_min or v > p_max or (p_open_min and v = p_min)
     or (p_whole and (v <> trunc(v) or abs(v) > 9007199254740991)) then
    perform app.bad_details();
  end if;
  return v;
end
$$;
revoke all on function app.details_number(jsonb, numeric, numeric, boolean, boolean, boolean) from public;

-- A text of at most p_limit characters, trimmed; '' when absent or null and `p_optional`.
create or replace function app.details_text(p_value jsonb, p_limit integer, p_optional boolean default true)
returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  t text;
begin
  if p_value is null or jsonb_typeof(p_value) = 'null' then
    if p_optional then return ''; end if;
    perform app.bad_details();
  end if;
  if jsonb_typeof(p_value) <> 'string' then
    perform app.bad_details();
  end if;
  t := p_value #>> '{}';
  if char_length(t) > p_limit or t ~ '[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]' then
    perform app.bad_details();
  end if;
  return regexp_replace(t, '^[[:space:]]+|[[:space:]]+$', '', 'g');
end
$$;
revoke all on function app.details_text(jsonb, integer, boolean) from public;

create or replace function app.details_choice(p_value jsonb, p_choices text[]) returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
begin
  if p_value is null or jsonb_typeof(p_value) <> 'string' or not (p_value #>> '{}') = any (p_choices) then
    perform app.bad_details();
  end if;
  return p_value #>> '{}';
end
$$;
revoke all on function app.details_choice(jsonb, text[]) from public;

-- A day `YYYY-MM-DD` that exists.
create or replace function app.is_day(p_text text) returns boolean
language plpgsql immutable
set search_path = pg_catalog
as $$
begin
  if p_text is null or p_text !~ '^[0-9]{4}-[0-9]{2}-[0-9]{2}$' then
    return false;
  end if;
  return to_char(to_date(p_text, 'YYYY-MM-DD'), 'YYYY-MM-DD') = p_text;
exception when others then
  return false;
end
$$;
grant execute on function app.is_day(text) to authenticated, service_role;

-- A postal code: trimmed, upper case, at most 20 of letters, digits, spaces and hyphens
-- starting with a letter or digit; '' when there is none.
create or replace function app.details_postal_code(p_value jsonb) returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  t text;
begin
  if p_value is null or jsonb_typeof(p_value) = 'null' then
    return '';
  end if;
  if jsonb_typeof(p_value) <> 'string' then
    perform app.bad_details();
  end if;
  t := upper(regexp_replace(p_value #>> '{}', '^[[:space:]]+|[[:space:]]+$', '', 'g'));
  if t <> '' and (char_length(t) > 20 or t !~ '^[A-Z0-9][A-Z0-9 -]*$') then
    perform app.bad_details();
  end if;
  return t;
end
$$;
revoke all on function app.details_postal_code(jsonb) from public;

-- Unique choices of a list of at most p_max entries.
create or replace function app.details_choice_list(p_value jsonb, p_choices text[], p_max integer)
returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  items text[];
begin
  if p_value is null or jsonb_typeof(p_value) <> 'array' or jsonb_array_length(p_value) > p_max then
    perform app.bad_details();
  end if;
  items := array(select app.details_choice(e, p_choices) from jsonb_array_elements(p_value) e);
  if (select count(distinct x) from unnest(items) x) <> cardinality(items) then
    perform app.bad_details();
  end if;
  return to_jsonb(items);
end
$$;
revoke all on function app.details_choice_list(jsonb, text[], integer) from public;

-- A price: {amountMinor 1 … 10^12 whole, currency, paymentDays 0 … 365?, paymentTrigger?,
-- paymentMethod?}; payment terms given as null are left out.
create or replace function app.details_price(p_value jsonb) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  out jsonb;
begin
  if jsonb_typeof(p_value) <> 'object' then
    perform app.bad_details();
  end if;
  if exists (select 1 from jsonb_object_keys(p_value) k
              where k not in ('amountMinor', 'currency', 'paymentDays', 'paymentTrigger', 'paymentMethod')) then
    perform app.bad_details();
  end if;
  if jsonb_typeof(p_value -> 'currency') is distinct from 'string'
     or (p_value ->> 'currency') !~ '^[A-Z]{3}$' then
    perform app.bad_details();
  end if;
  out := jsonb_build_object(
    'amountMinor', app.details_number(p_value -> 'amountMinor', 1, 1000000000000, true, false),
    'currency', p_value -> 'currency');
  if coalesce(jsonb_typeof(p_value -> 'paymentDays'), 'null') <> 'null' then
    out := out || jsonb_build_object('paymentDays', app.details_number(p_value -> 'paymentDays', 0, 365, true, false));
  end if;
  if coalesce(jsonb_typeof(p_value -> 'paymentTrigger'), 'null') <> 'null' then
    out := out || jsonb_build_object('paymentTrigger', app.details_choice(p_value -> 'paymentTrigger',
                                       array['pickup', 'delivery', 'invoice', 'invoice_and_pod']));
  end if;
  if coalesce(jsonb_typeof(p_value -> 'paymentMethod'), 'null') <> 'null' then
    out := out || jsonb_build_object('paymentMethod', app.details_choice(p_value -> 'paymentMethod', array['bank', 'cash']));
  end if;
  return out;
end
$$;
grant execute on function app.details_price(jsonb) to authenticated, service_role;

-- A load space: positive measures (pieces whole), deck width (0, 10], stackable choice.
create or replace function app.details_space(p_value jsonb) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  out jsonb := '{}';
  k text;
begin
  if jsonb_typeof(p_value) <> 'object' then
    perform app.bad_details();
  end if;
  foreach k in array array['floorM2', 'loadingMetres', 'pieces', 'lengthCm', 'widthCm', 'heightCm'] loop
    out := out || jsonb_build_object(k, app.details_number(p_value -> k, 0, 1000000, k = 'pieces', true, true));
  end loop;
  if coalesce(jsonb_typeof(p_value -> 'deckWidthM'), 'null') <> 'null' then
    out := out || jsonb_build_object('deckWidthM', app.details_number(p_value -> 'deckWidthM', 0, 10, false, false, true));
  end if;
  return out || jsonb_build_object('stackable',
    case when coalesce(jsonb_typeof(p_value -> 'stackable'), 'null') = 'null' then 'unknown'
         else app.details_choice(p_value -> 'stackable', array['unknown', 'yes', 'no']) end);
end
$$;
grant execute on function app.details_space(jsonb) to authenticated, service_role;

-- Road requirements: distinct equipment, and both temperatures or none within -100 … 100.
create or replace function app.details_road(p_value jsonb) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v_min numeric;
  v_max numeric;
begin
  if jsonb_typeof(p_value) <> 'object' then
    perform app.bad_details();
  end if;
  v_min := app.details_number(p_value -> 'minC', -100, 100, false, true);
  v_max := app.details_number(p_value -> 'maxC', -100, 100, false, true);
  if (v_min is null) <> (v_max is null) or v_min > v_max then
    perform app.bad_details();
  end if;
  return jsonb_build_object(
    'equipment', app.details_choice_list(coalesce(p_value -> 'equipment', '[]'),
                   array['tail_lift', 'pallet_jack', 'crane', 'side_loading', 'top_loading', 'ramps'], 6),
    'minC', coalesce(to_jsonb(v_min), 'null'), 'maxC', coalesce(to_jsonb(v_max), 'null'));
end
$$;
grant execute on function app.details_road(jsonb) to authenticated, service_role;

-- The fields of a forwarding request: [key, kind, choices or limit or min/max/whole].
create table app.forwarding_request_fields (
  position integer primary key,
  key text not null unique,
  kind text not null check (kind in ('choice', 'text', 'number')),
  choices text[],
  text_limit integer,
  min_value numeric,
  max_value numeric,
  whole boolean not null default false
);
alter table app.forwarding_request_fields enable row level security;
revoke all on app.forwarding_request_fields from public, anon, authenticated, service_role;
insert into app.forwarding_request_fields (position, key, kind, choices, text_limit, min_value, max_value, whole) values
  (1, 'incoterm', 'choice', array['', 'EXW', 'FCA', 'CPT', 'CIP', 'DAP', 'DPU', 'DDP', 'FAS', 'FOB', 'CFR', 'CIF'], null, null, null, false),
  (2, 'namedPlace', 'text', null, 300, null, null, false),
  (3, 'scope', 'choice', array['door_door', 'door_terminal', 'terminal_door', 'terminal_terminal'], null, null, null, false),
  (4, 'modeChoice', 'choice', array['fixed_mode', 'agent_proposal'], null, null, null, false),
  (5, 'priority', 'choice', array['agreement', 'lowest_total', 'fastest', 'balanced'], null, null, null, false),
  (6, 'railService', 'choice', array['agreement', 'wagon', 'block_train', 'intermodal'], null, null, null, false),
  (7, 'wagonType', 'choice', array['agreement', 'covered', 'open_wagon', 'flat_wagon', 'tank_wagon', 'hopper', 'other'], null, null, null, false),
  (8, 'wagonCount', 'number', null, null, 1, 1000, true),
  (9, 'loadingUnit', 'choice', array['agreement', 'container_unit', 'swap_body', 'semitrailer', 'bulk_unit', 'pallet_unit'], null, null, null, false),
  (10, 'railAccess', 'choice', array['agreement', 'siding', 'freight_terminal', 'both'], null, null, null, false),
  (11, 'routeNotes', 'text', null, 1500, null, null, false),
  (12, 'shipment', 'choice', array['general', 'fcl', 'lcl', 'express', 'consolidated', 'charter', 'breakbulk'], null, null, null, false),
  (13, 'originCode', 'text', null, 12, null, null, false),
  (14, 'destinationCode', 'text', null, 12, null, null, false),
  (15, 'containerType', 'choice', array['', '20GP', '40GP', '40HC', '45HC', '20RF', '40RF', '20OT', '40OT', '20FR', '40FR', 'tank', 'other'], null, null, null, false),
  (16, 'containerCount', 'number', null, null, 1, 1000, true),
  (17, 'containerOwner', 'choice', array['agreement', 'carrier', 'shipper'], null, null, null, false),
  (18, 'pieces', 'number', null, null, 1, 1000000, true),
  (19, 'packaging', 'choice', array['carton', 'pallet', 'crate', 'drum', 'loose', 'other'], null, null, null, false),
  (20, 'stackable', 'choice', array['unknown', 'yes', 'no'], null, null, null, false),
  (21, 'dg', 'choice', array['unknown', 'no', 'yes'], null, null, null, false),
  (22, 'unNumber', 'text', null, 6, null, null, false),
  (23, 'lithium', 'choice', array['unknown', 'no', 'yes'], null, null, null, false),
  (24, 'tempMin', 'number', null, null, -273, 300, false),
  (25, 'tempMax', 'number', null, null, -273, 300, false),
  (26, 'insurance', 'choice', array['agreement', 'yes', 'no'], null, null, null, false),
  (27, 'declaredValueMinor', 'number', null, null, 0, 1000000000000, true),
  (28, 'valueCurrency', 'text', null, 3, null, null, false),
  (29, 'routing', 'choice', array['allowed', 'direct'], null, null, null, false),
  (30, 'maxTransitDays', 'number', null, null, 1, 365, true),
  (31, 'volumeDivisor', 'number', null, null, 1, 100000, true),
  (32, 'notes', 'text', null, 1500, null, null, false);

-- Whether a location code has the form the transport mode uses.
create or replace function app.location_code_valid(p_mode text, p_code text) returns boolean
language sql immutable
set search_path = pg_catalog
as $$
  select case p_mode
           when 'air' then p_code ~ '^[A-Z]{3}$'
           when 'rail' then p_code ~ '^([A-Z]{2}[A-Z0-9]{3}|[0-9]{5,7})$'
           when 'multimodal' then p_code ~ '^([A-Z]{3}|[A-Z]{2}[A-Z0-9]{3}|[0-9]{5,7})$'
           else p_code ~ '^[A-Z]{2}[A-Z0-9]{3}$' end
$$;
revoke all on function app.location_code_valid(text, text) from public;

-- A forwarding request for a listing of the mode, kind, weight and volume: the schema fields in
-- order (missing choices take their first value, missing texts '', missing numbers null), the
-- packages and documents, and the rules between the fields.
create or replace function app.details_forwarding(p_value jsonb, p_mode text, p_kind text,
                                                  p_kg numeric, p_volume numeric) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  f app.forwarding_request_fields;
  out jsonb := '{}';
  raw jsonb;
  packages jsonb := '[]';
  documents jsonb;
  e jsonb;
  counted numeric := 0;
begin
  if jsonb_typeof(p_value) <> 'object' then
    perform app.bad_details();
  end if;
  if exists (select 1 from jsonb_object_keys(p_value) k
              where k not in (select x.key from app.forwarding_request_fields x)
                and k not in ('packages', 'documents')) then
    perform app.bad_details();
  end if;
  for f in select * from app.forwarding_request_fields order by position loop
    raw := p_value -> f.key;
    if f.kind = 'number' then
      out := out || jsonb_build_object(f.key, coalesce(to_jsonb(
               app.details_number(raw, f.min_value, f.max_value, f.whole, true)), 'null'));
    elsif raw is null or jsonb_typeof(raw) = 'null' then
      out := out || jsonb_build_object(f.key, case when f.kind = 'choice' then f.choices[1] else '' end);
    elsif f.kind = 'choice' then
      out := out || jsonb_build_object(f.key, app.details_choice(raw, f.choices));
    else
      out := out || jsonb_build_object(f.key, app.details_text(raw, f.text_limit));
    end if;
  end loop;
  if out ->> 'incoterm' <> '' and out ->> 'namedPlace' = '' then
    perform app.bad_details();
  end if;
  if p_mode not in ('sea', 'multimodal') and out ->> 'incoterm' in ('FAS', 'FOB', 'CFR', 'CIF') then
    perform app.bad_details();
  end if;
  if out ->> 'modeChoice' = 'agent_proposal' and p_mode <> 'multimodal' then
    perform app.bad_details();
  end if;

  if coalesce(jsonb_typeof(p_value -> 'packages'), 'null') <> 'null' then
    if jsonb_typeof(p_value -> 'packages') <> 'array' or jsonb_array_length(p_value -> 'packages') > 20 then
      perform app.bad_details();
    end if;
    for e in select x from jsonb_array_elements(p_value -> 'packages') x loop
      if jsonb_typeof(e) <> 'object' then
        perform app.bad_details();
      end if;
      packages := packages || jsonb_build_array(jsonb_build_object(
        'count', app.details_number(e -> 'count', 1, 1000000, true, false),
        'lengthCm', app.details_number(e -> 'lengthCm', 0.01, 100000, false, false),
        'widthCm', app.details_number(e -> 'widthCm', 0.01, 100000, false, false),
        'heightCm', app.details_number(e -> 'heightCm', 0.01, 100000, false, false)));
      counted := counted + (e ->> 'count')::numeric;
    end loop;
  end if;
  if out ->> 'pieces' is not null and jsonb_array_length(packages) > 0 and counted <> (out ->> 'pieces')::numeric then
    perform app.bad_details();
  end if;
  documents := case when coalesce(jsonb_typeof(p_value -> 'documents'), 'null') = 'null' then '[]'::jsonb
                    else app.details_choice_list(p_value -> 'documents',
                           array['invoice', 'packing_list', 'origin_certificate', 'export_documents', 'awb', 'bl',
                                 'insurance', 'dg_declaration', 'vgm', 'cim', 'smgs', 'cim_smgs'], 12) end;

  if (out ->> 'tempMin')::numeric > (out ->> 'tempMax')::numeric then
    perform app.bad_details();
  end if;
  if out ->> 'unNumber' <> '' and out ->> 'unNumber' !~ '^UN[0-9]{4}$' then
    perform app.bad_details();
  end if;
  if (out ->> 'originCode' <> '' and not app.location_code_valid(p_mode, out ->> 'originCode'))
     or (out ->> 'destinationCode' <> '' and not app.location_code_valid(p_mode, out ->> 'destinationCode')) then
    perform app.bad_details();
  end if;
  if out ->> 'shipment' = 'fcl' and (out ->> 'containerType' = '' or out ->> 'containerCount' is null) then
    perform app.bad_details();
  end if;
  if (p_mode = 'air' and out ->> 'shipment' in ('fcl', 'lcl', 'breakbulk'))
     or (p_mode = 'sea' and out ->> 'shipment' in ('express', 'consolidated', 'charter')) then
    perform app.bad_details();
  end if;
  if p_kind = 'cargo' and p_mode = 'air'
     and (coalesce(p_kg, 0) <= 0 or (out ->> 'pieces' is null and jsonb_array_length(packages) = 0)) then
    perform app.bad_details();
  end if;
  if p_kind = 'cargo' and out ->> 'shipment' = 'lcl'
     and (coalesce(p_kg, 0) <= 0 or (coalesce(p_volume, 0) <= 0 and jsonb_array_length(packages) = 0)) then
    perform app.bad_details();
  end if;
  if (out ->> 'scope' like 'terminal\_%' and out ->> 'originCode' = '')
     or (out ->> 'scope' like '%\_terminal' and out ->> 'destinationCode' = '') then
    perform app.bad_details();
  end if;
  if out ->> 'valueCurrency' <> '' and out ->> 'valueCurrency' !~ '^[A-Z]{3}$' then
    perform app.bad_details();
  end if;
  if out ->> 'declaredValueMinor' is not null and out ->> 'valueCurrency' = '' then
    perform app.bad_details();
  end if;
  return out || jsonb_build_object('packages', packages, 'documents', documents);
end
$$;
grant execute on function app.details_forwarding(jsonb, text, text, numeric, numeric) to authenticated, service_role;

-- The public details of a listing of the kind: an object of at most 32 KiB with the keys of
-- PublicListingDetails only, every value by its rule. Answers the normal form with every key.
create or replace function app.public_details(p_value jsonb, p_kind text) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  v_mode text;
  v_service text;
  v_categories jsonb;
  v_kg numeric;
  v_pallets numeric;
  v_volume numeric;
  v_from text;
  v_until text;
  v_container text;
  v_vehicle text;
begin
  if p_value is null or jsonb_typeof(p_value) <> 'object' or octet_length(p_value::text) > 32768 then
    perform app.bad_details();
  end if;
  if exists (select 1 from jsonb_object_keys(p_value) k
              where k not in ('forwarding', 'roadRequirements', 'askingPrice', 'mode', 'vehicleType', 'service',
                              'categories', 'customs', 'customsParty', 'fromDate', 'untilDate', 'space', 'kg',
                              'pallets', 'volumeM3', 'container', 'description', 'originCountry',
                              'originPostalCode', 'destinationPostalCode', 'destinationCountry')) then
    perform app.bad_details();
  end if;
  v_mode := app.details_choice(p_value -> 'mode', array['road', 'sea', 'air', 'rail', 'multimodal']);
  v_service := app.details_choice(p_value -> 'service',
                 array['groupage', 'full_load', 'parcel', 'moving', 'vehicle', 'container', 'special']);
  v_categories := app.details_choice_list(p_value -> 'categories',
                    array['parcels', 'pallets', 'vehicles', 'furniture', 'appliances', 'machines', 'other'], 7);
  if jsonb_array_length(v_categories) = 0 or (p_kind = 'cargo' and jsonb_array_length(v_categories) <> 1) then
    perform app.bad_details();
  end if;
  v_vehicle := case when coalesce(p_value -> 'vehicleType', 'null') in ('null', '""') then ''
                    else app.details_choice(p_value -> 'vehicleType',
                           array['van', 'rigid', 'tractor', 'car_transporter', 'refrigerated', 'other']) end;
  -- kg, pallets and volume must be given (null for none).
  if not (p_value ? 'kg' and p_value ? 'pallets' and p_value ? 'volumeM3') then
    perform app.bad_details();
  end if;
  v_kg := app.details_number(p_value -> 'kg', 0, 1000000, false, true, true);
  v_pallets := app.details_number(p_value -> 'pallets', 0, 1000000, true, true, true);
  v_volume := app.details_number(p_value -> 'volumeM3', 0, 1000000, false, true, true);
  v_from := app.details_text(p_value -> 'fromDate', 10, false);
  v_until := app.details_text(p_value -> 'untilDate', 10, false);
  if not app.is_day(v_from) or not app.is_day(v_until) or v_until < v_from then
    perform app.bad_details();
  end if;
  v_container := app.details_text(p_value -> 'container', 500);
  if v_service = 'container' and v_container = '' then
    perform app.bad_details();
  end if;
  if jsonb_typeof(p_value -> 'originCountry') is distinct from 'string' or p_value ->> 'originCountry' !~ '^[A-Z]{2}$'
     or jsonb_typeof(p_value -> 'destinationCountry') is distinct from 'string'
     or p_value ->> 'destinationCountry' !~ '^[A-Z]{2}$' then
    perform app.bad_details();
  end if;
  return jsonb_build_object(
    'forwarding', case when coalesce(jsonb_typeof(p_value -> 'forwarding'), 'null') = 'null' then 'null'::jsonb
                       else app.details_forwarding(p_value -> 'forwarding', v_mode, p_kind, v_kg, v_volume) end,
    'roadRequirements', case when coalesce(jsonb_typeof(p_value -> 'roadRequirements'), 'null') = 'null' then 'null'::jsonb
                             else app.details_road(p_value -> 'roadRequirements') end,
    'askingPrice', case when coalesce(jsonb_typeof(p_value -> 'askingPrice'), 'null') = 'null' then 'null'::jsonb
                        else app.details_price(p_value -> 'askingPrice') end,
    'mode', v_mode,
    'vehicleType', v_vehicle,
    'service', v_service,
    'categories', v_categories,
    'customs', app.details_choice(p_value -> 'customs', array['non_customs', 'customs', 'by_agreement']),
    'customsParty', app.details_choice(p_value -> 'customsParty', array['carrier', 'customer', 'agent', 'by_agreement']),
    'fromDate', v_from,
    'untilDate', v_until)
  || jsonb_build_object(
    'space', case when coalesce(jsonb_typeof(p_value -> 'space'), 'null') = 'null' then 'null'::jsonb
                  else app.details_space(p_value -> 'space') end,
    'kg', coalesce(to_jsonb(v_kg), 'null'),
    'pallets', coalesce(to_jsonb(v_pallets), 'null'),
    'volumeM3', coalesce(to_jsonb(v_volume), 'null'),
    'container', v_container,
    'description', app.details_text(p_value -> 'description', 3000),
    'originCountry', p_value -> 'originCountry',
    'originPostalCode', app.details_postal_code(p_value -> 'originPostalCode'),
    'destinationPostalCode', app.details_postal_code(p_value -> 'destinationPostalCode'),
    'destinationCountry', p_value -> 'destinationCountry');
end
$$;
grant execute on function app.public_details(jsonb, text) to authenticated, service_role;

-- What an individual (non-business) organisation may publish or ask for: a small road transport
-- of parcels or groupage in a van, at most 1500 kg, 6 pallets and 20 m³.
create or replace function app.fits_individual_limits(p_details jsonb) returns boolean
language sql immutable
set search_path = pg_catalog
as $$
  select p_details ->> 'mode' = 'road'
     and p_details ->> 'service' in ('parcel', 'groupage')
     and coalesce(p_details ->> 'vehicleType', '') in ('', 'van')
     and jsonb_array_length(p_details -> 'categories') > 0
     and not exists (select 1 from jsonb_array_elements_text(p_details -> 'categories') c
                      where c not in ('parcels', 'pallets', 'furniture', 'appliances', 'other'))
     and coalesce((p_details ->> 'kg')::numeric, 0) <= 1500
     and coalesce((p_details ->> 'pallets')::numeric, 0) <= 6
     and coalesce((p_details ->> 'volumeM3')::numeric, 0) <= 20
$$;
grant execute on function app.fits_individual_limits(jsonb) to authenticated, service_role;

-- The space classes of a listing (parcel, pallet, other) from its kind, service and categories.
create or replace function app.space_classes(p_kind text, p_service text, p_categories jsonb) returns text[]
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  parcel boolean := p_service = 'parcel'
                    or ((p_kind = 'capacity' or p_service = 'groupage') and p_categories ? 'parcels');
  pallet boolean := (p_service = 'groupage' and not parcel) or p_categories ? 'pallets';
  other boolean := (not parcel and not pallet)
                   or (p_kind = 'capacity' and exists (select 1 from jsonb_array_elements_text(p_categories) c
                                                        where c not in ('parcels', 'pallets')));
  out text[] := '{}';
begin
  if parcel then out := out || 'parcel'::text; end if;
  if pallet then out := out || 'pallet'::text; end if;
  if other then out := out || 'other'::text; end if;
  return out;
end
$$;
grant execute on function app.space_classes(text, text, jsonb) to authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Listings

create table app.listings (
  id uuid primary key default gen_random_uuid(),
  org_id uuid not null references public.lq_organizations on delete cascade,
  advertiser text not null,
  advertiser_country text not null,
  advertiser_account_type text not null check (advertiser_account_type in ('business', 'individual')),
  kind text not null check (kind in ('cargo', 'capacity')),
  title text not null check (char_length(title) between 1 and 160),
  origin_city text not null check (char_length(origin_city) between 1 and 200),
  destination_city text not null check (char_length(destination_city) between 1 and 200),
  status text not null default 'open' check (status in ('open', 'closed')),
  version integer not null default 1 check (version >= 1),
  public_details jsonb not null,
  standing boolean not null default false,
  service_expires_at timestamptz,
  service_confirmed_at timestamptz,
  service_paused boolean not null default false,
  service_basis text check (service_basis in ('total', 'kg', 'pallet', 'container', 'unit', 'wm')),
  service_pricing text check (service_pricing in ('fixed', 'from', 'on_request')),
  -- A listing derived from a standing one (never shown on the board); none are made yet.
  service_source_id uuid references app.listings on delete set null,
  -- The expiry a `service` reminder was raised for, so that each expiry is reminded once.
  service_reminded_for timestamptz,
  created_by uuid references auth.users on delete set null,
  created_at timestamptz not null default now(),
  closed_at timestamptz,
  -- Search columns, derived from the row by app.listing_search_columns (never written otherwise).
  -- The texts are folded already, so they compare byte by byte (collation C: case-insensitive
  -- matching has nothing left to do beyond ASCII, and does it fast).
  search_text text collate "C" not null default '',
  search_origin text collate "C" not null default '',
  search_destination text collate "C" not null default '',
  search_origin_postal text collate "C" not null default '',
  search_destination_postal text collate "C" not null default '',
  search_groups text[] not null default '{}',
  search_kg numeric,
  search_pallets numeric,
  search_m3 numeric,
  search_m2 numeric,
  search_ldm numeric,
  search_min_c numeric,
  search_max_c numeric,
  -- Standing listings are open-ended (−infinity … infinity): the in-page search ignores dates for
  -- them, and so does a date filter on these columns.
  search_from date,
  search_until date,
  check (standing = (service_basis is not null) and standing = (service_pricing is not null))
);
create index listings_board on app.listings (created_at desc, id) where status = 'open' and service_source_id is null;
create index listings_org on app.listings (org_id, created_at desc, id);
create index listings_service_due on app.listings (service_expires_at) where standing and status = 'open';

-- The search columns: the same texts, classes, measures and dates the in-page matching uses.
create or replace function app.listing_search_columns() returns trigger
language plpgsql
set search_path = pg_catalog
as $$
declare
  d jsonb := new.public_details;
  f jsonb := case when jsonb_typeof(d -> 'forwarding') = 'object' then d -> 'forwarding' else '{}' end;
  categories text[] := array(select jsonb_array_elements_text(coalesce(d -> 'categories', '[]')));
  synonyms text;
begin
  select string_agg(s.words, ' ' order by o.n) into synonyms
    from unnest(array[d ->> 'mode', d ->> 'service', d ->> 'vehicleType'] || categories) with ordinality o(key, n)
    join app.search_synonyms s on s.key = o.key;
  new.search_text := app.fold_search_text(concat_ws(' ',
    nullif(new.title, ''), nullif(new.advertiser, ''),
    nullif(new.origin_city, ''), nullif(d ->> 'originCountry', ''), nullif(d ->> 'originPostalCode', ''),
    nullif(new.destination_city, ''), nullif(d ->> 'destinationCountry', ''), nullif(d ->> 'destinationPostalCode', ''),
    nullif(d ->> 'description', ''), synonyms,
    nullif(d ->> 'mode', ''), nullif(d ->> 'service', ''), nullif(d ->> 'vehicleType', ''),
    nullif(array_to_string(categories, ' '), ''),
    nullif(f ->> 'originCode', ''), nullif(f ->> 'destinationCode', ''), nullif(f ->> 'incoterm', '')));
  new.search_origin := app.fold_search_text(concat_ws(' ', nullif(new.origin_city, ''),
    nullif(d ->> 'originCountry', ''), nullif(d ->> 'originPostalCode', '')));
  new.search_destination := app.fold_search_text(concat_ws(' ', nullif(new.destination_city, ''),
    nullif(d ->> 'destinationCountry', ''), nullif(d ->> 'destinationPostalCode', '')));
  new.search_origin_postal := app.fold_postal_code(coalesce(d ->> 'originPostalCode', ''));
  new.search_destination_postal := app.fold_postal_code(coalesce(d ->> 'destinationPostalCode', ''));
  new.search_groups := app.space_classes(new.kind, d ->> 'service', coalesce(d -> 'categories', '[]'));
  new.search_kg := (d ->> 'kg')::numeric;
  new.search_pallets := (d ->> 'pallets')::numeric;
  new.search_m3 := (d ->> 'volumeM3')::numeric;
  new.search_m2 := (d -> 'space' ->> 'floorM2')::numeric;
  new.search_ldm := (d -> 'space' ->> 'loadingMetres')::numeric;
  new.search_min_c := (d -> 'roadRequirements' ->> 'minC')::numeric;
  new.search_max_c := (d -> 'roadRequirements' ->> 'maxC')::numeric;
  if new.standing then
    new.search_from := '-infinity';
    new.search_until := 'infinity';
  else
    new.search_from := (d ->> 'fromDate')::date;
    new.search_until := (d ->> 'untilDate')::date;
  end if;
  return new;
end
$$;
revoke all on function app.listing_search_columns() from public;
-- Derived again only when what the columns derive from is written (title, advertiser, places,
-- kind, standing, public details), or a search column itself, so that those are never written
-- otherwise: photo changes, closing and pausing raise only the version and fold nothing again.
create trigger listings_search
  before insert or update of title, advertiser, origin_city, destination_city, kind, standing, public_details,
                             search_text, search_origin, search_destination, search_origin_postal,
                             search_destination_postal, search_groups, search_kg, search_pallets, search_m3,
                             search_m2, search_ldm, search_min_c, search_max_c, search_from, search_until
  on app.listings
  for each row execute function app.listing_search_columns();

-- An organisation's new name, country or account type reaches its listings.
create or replace function app.listings_follow_organisation() returns trigger
language plpgsql
set search_path = pg_catalog
as $$
begin
  if (new.name, new.country, new.account_type) is distinct from (old.name, old.country, old.account_type) then
    update app.listings
       set advertiser = new.name, advertiser_country = new.country, advertiser_account_type = new.account_type
     where org_id = new.id;
  end if;
  return null;
end
$$;
revoke all on function app.listings_follow_organisation() from public;
create trigger lq_organizations_listings after update on public.lq_organizations
  for each row execute function app.listings_follow_organisation();

-- Negotiation threads: one per listing and bidding organisation for offers, one per enquiry on a
-- standing service. The deals area adds messages, bids and agreements to them.
create table app.threads (
  id uuid primary key default gen_random_uuid(),
  listing_id uuid not null references app.listings on delete cascade,
  owner_org uuid not null references public.lq_organizations on delete cascade,
  bidder_org uuid not null references public.lq_organizations on delete cascade,
  kind text not null check (kind in ('offer', 'inquiry')),
  status text not null default 'open' check (status in ('open', 'closed')),
  -- The tariff advertised when an enquiry was sent: {pricing, price, basis}.
  service_reference jsonb,
  -- The enquiry itself: {description, from, until, kg, volume, space}.
  inquiry jsonb,
  created_by uuid references auth.users on delete set null,
  created_at timestamptz not null default now(),
  check (owner_org <> bidder_org)
);
create unique index threads_offer on app.threads (listing_id, bidder_org) where kind = 'offer';
create index threads_bidder on app.threads (bidder_org, listing_id);
create index threads_owner on app.threads (owner_org, created_at desc);
alter table app.threads enable row level security;
revoke all on app.threads from public, anon, authenticated, service_role;

-- The listings the caller's organisations hold a thread on (they keep reading them when closed).
create or replace function app.caller_thread_listings() returns setof uuid
language sql stable security definer
set search_path = pg_catalog
as $$
  select t.listing_id from app.threads t
   where t.bidder_org in (select m.org_id from public.lq_members m where m.user_id = auth.uid() and m.active)
$$;
grant execute on function app.caller_thread_listings() to authenticated, service_role;

alter table app.listings enable row level security;
grant select on app.listings to authenticated, service_role;
create policy listings_read on app.listings
  for select to authenticated
  using (status = 'open'
         or org_id in (select app.caller_member_orgs())
         or id in (select app.caller_thread_listings()));

-- The public row of a listing (the detail reads it by id with every column).
create view public.lq_listings with (security_invoker = true) as
  select l.id, l.created_at, l.org_id, l.advertiser, l.advertiser_country, l.advertiser_account_type,
         l.kind, l.title, l.origin_city, l.destination_city, l.status, l.version, l.public_details,
         l.standing, l.service_expires_at, l.service_confirmed_at, l.service_paused, l.service_basis,
         l.service_pricing, l.service_source_id
    from app.listings l;
grant select on public.lq_listings to authenticated, service_role;

-- The board relations: the row columns and every search column. Their condition is their access
-- rule: they read app.listings with their owner's rights, so that the planner may use the
-- statistics of the search columns for the board's word and limit filters (under row-level
-- security it may not, for operators such as ILIKE, and would sort every match of a word instead
-- of walking the board's index). They are plain views: the gateway offers only built-in operators
-- on them, which reveal nothing of rows the condition leaves out.
create view public.lq_exchange_listings as
  select l.id, l.created_at, l.org_id, l.advertiser, l.advertiser_country, l.advertiser_account_type,
         l.kind, l.title, l.origin_city, l.destination_city, l.status, l.version, l.public_details,
         l.standing, l.service_expires_at, l.service_confirmed_at, l.service_paused, l.service_basis,
         l.service_pricing, l.service_source_id,
         l.search_text, l.search_origin, l.search_destination, l.search_origin_postal,
         l.search_destination_postal, l.search_groups, l.search_kg, l.search_pallets, l.search_m3,
         l.search_m2, l.search_ldm, l.search_min_c, l.search_max_c, l.search_from, l.search_until
    from app.listings l
   where l.status = 'open' or l.org_id in (select app.caller_member_orgs());
grant select on public.lq_exchange_listings to authenticated, service_role;

create view public.lq_exchange_rows as
  select l.id, l.created_at, l.org_id, l.advertiser, l.advertiser_country, l.advertiser_account_type,
         l.kind, l.title, l.origin_city, l.destination_city, l.status, l.version, l.public_details,
         l.standing, l.service_expires_at, l.service_confirmed_at, l.service_paused, l.service_basis,
         l.service_pricing, l.service_source_id,
         l.search_text, l.search_origin, l.search_destination, l.search_origin_postal,
         l.search_destination_postal, l.search_groups, l.search_kg, l.search_pallets, l.search_m3,
         l.search_m2, l.search_ldm, l.search_min_c, l.search_max_c, l.search_from, l.search_until
    from app.listings l
   where l.org_id in (select app.caller_member_orgs());
grant select on public.lq_exchange_rows to authenticated, service_role;

-- The private details: owners and dispatchers of the listing's organisation read them (the
-- agreement's snapshot carries them to the booking's participants later).
create table public.lq_listing_private (
  listing_id uuid primary key references app.listings on delete cascade,
  org_id uuid not null references public.lq_organizations on delete cascade,
  details jsonb not null check (jsonb_typeof(details) = 'object' and octet_length(details::text) <= 32768)
);
alter table public.lq_listing_private enable row level security;
grant select on public.lq_listing_private to authenticated, service_role;
create policy lq_listing_private_read on public.lq_listing_private
  for select to authenticated
  using (app.is_member(org_id, array['owner', 'dispatcher']));

-- ---------------------------------------------------------------------------------------------
-- Cargo photos and their bucket: JPEG up to 260,000 bytes at `<listing>/<uuid>.jpg`, uploaded by
-- owners and dispatchers of the listing's organisation while the listing is open, read by whoever
-- sees the listing. The gateway refuses bytes that are not a JPEG with a readable size (415) and
-- records the size from the header in storage.objects.

insert into storage.buckets (id, file_size_limit, allowed_mime_types)
values ('lornav-cargo', 260000, array['image/jpeg'])
on conflict (id) do update
  set file_size_limit = excluded.file_size_limit, allowed_mime_types = excluded.allowed_mime_types;

-- Whether the caller sees the listing: runs as the caller, so the listings' own rule decides.
create or replace function app.listing_visible(p_listing uuid) returns boolean
language sql stable
set search_path = pg_catalog
as $$ select exists (select 1 from app.listings l where l.id = p_listing) $$;
grant execute on function app.listing_visible(uuid) to authenticated, service_role;

create table public.lq_cargo_photos (
  id uuid primary key default gen_random_uuid(),
  listing_id uuid not null references app.listings on delete cascade,
  path text not null unique,
  width integer not null check (width between 1 and 1600),
  height integer not null check (height between 1 and 1600),
  created_at timestamptz not null default clock_timestamp()
);
create index lq_cargo_photos_listing on public.lq_cargo_photos (listing_id, created_at);
alter table public.lq_cargo_photos enable row level security;
grant select on public.lq_cargo_photos to authenticated, service_role;
create policy lq_cargo_photos_read on public.lq_cargo_photos
  for select to authenticated
  using (app.listing_visible(listing_id));

-- Object ids whose bytes the function service removes from the gateway's data folder (the
-- database removes the rows; the bytes live beside the gateway).
create table app.storage_removals (
  object_id uuid primary key,
  created_at timestamptz not null default now()
);
alter table app.storage_removals enable row level security;
revoke all on app.storage_removals from public, anon, authenticated, service_role;

-- Whether an active job (assigned or started) on a booking of the listing still needs its
-- photos. The jobs come later (0014_jobs.sql): a plpgsql body resolves them when it runs.
create or replace function app.listing_photos_needed(p_listing uuid) returns boolean
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  return exists (select 1 from app.threads t
                   join public.lq_agreements a on a.thread_id = t.id
                   join public.lq_jobs j on j.agreement_id = a.id
                  where t.listing_id = p_listing and j.status in ('assigned', 'in_progress'));
end
$$;
revoke all on function app.listing_photos_needed(uuid) from public;

-- The listing id of a cargo object name `<listing>/<uuid>.jpg`, or null for any other name. It
-- names everything it uses by schema and has no search_path setting, so that the planner inlines
-- it where it is used (lq_add_photo and the cargo bucket's storage rules) instead of parsing and
-- planning its body again in every transaction.
create or replace function app.cargo_listing_of(p_name text) returns uuid
language sql immutable
as $$
  select case when p_name operator(pg_catalog.~) '^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}\.jpg$'
              then pg_catalog.split_part(p_name, '/', 1)::pg_catalog.uuid end
$$;
grant execute on function app.cargo_listing_of(text) to authenticated, service_role;

create or replace function app.cargo_upload_allowed(p_name text) returns boolean
language sql stable security definer
set search_path = pg_catalog
as $$
  select exists (select 1 from app.listings l
                  where l.id = app.cargo_listing_of(p_name) and l.status = 'open'
                    and app.is_member(l.org_id, array['owner', 'dispatcher']))
$$;
grant execute on function app.cargo_upload_allowed(text) to authenticated, service_role;

create policy cargo_upload on storage.objects
  for insert to authenticated
  with check (bucket_id = 'lornav-cargo' and owner = (select auth.uid()) and app.cargo_upload_allowed(name));
-- Read like the listing.
create policy cargo_download on storage.objects
  for select to authenticated
  using (bucket_id = 'lornav-cargo' and app.listing_visible(app.cargo_listing_of(name)));

-- Removes photo rows and their objects (in the function's transaction; the bytes follow through
-- app.storage_removals).
create or replace function app.remove_photo_objects(p_paths text[]) returns void
language sql volatile
set search_path = pg_catalog
as $$
  with gone as (
    delete from storage.objects o where o.bucket_id = 'lornav-cargo' and o.name = any (p_paths) returning o.id)
  insert into app.storage_removals (object_id) select id from gone on conflict do nothing
$$;
revoke all on function app.remove_photo_objects(text[]) from public;

-- Objects no photo row records, a day after their upload, and the objects removed since the last
-- run: their rows go, their ids are answered so that the caller removes the bytes. Only the
-- function service's login runs it.
create or replace function app.cargo_sweep() returns setof uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  return query
    with stale as (
      delete from storage.objects o
       where o.bucket_id = 'lornav-cargo'
         and o.created_at < now() - interval '24 hours'
         and not exists (select 1 from public.lq_cargo_photos p where p.path = o.name)
      returning o.id),
    queued as (
      delete from app.storage_removals r returning r.object_id)
    select id from stale union select object_id from queued;
end
$$;
revoke all on function app.cargo_sweep() from public;
grant execute on function app.cargo_sweep() to lornavi_functions;

-- ---------------------------------------------------------------------------------------------
-- Request ledger: the answer of each durable call by request id, with the caller and a hash of
-- the arguments. A repeat with the same arguments gets the first answer; another caller or other
-- arguments under the same id get `request_conflict`.

create table app.exchange_requests (
  call text not null,
  request_id uuid not null,
  caller uuid not null references auth.users on delete cascade,
  args_hash text not null,
  result text not null,
  created_at timestamptz not null default now(),
  primary key (call, request_id)
);
alter table app.exchange_requests enable row level security;
revoke all on app.exchange_requests from public, anon, authenticated, service_role;

-- The recorded answer of a request, or null when it is new. Takes a lock on the request id, so
-- that a repeat sent while the first is still running waits for it and then finds its answer.
create or replace function app.exchange_request_answer(p_call text, p_request uuid, p_hash text) returns text
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  r app.exchange_requests;
begin
  if p_request is null then
    raise exception using errcode = '22023', message = 'invalid_request_id';
  end if;
  perform pg_advisory_xact_lock(hashtextextended(p_call || ':' || p_request::text, 0));
  select * into r from app.exchange_requests where call = p_call and request_id = p_request;
  if r.call is null then
    return null;
  end if;
  if r.caller <> auth.uid() or r.args_hash <> p_hash then
    perform app.refuse('request_conflict');
  end if;
  return r.result;
end
$$;
revoke all on function app.exchange_request_answer(text, uuid, text) from public;

create or replace function app.exchange_request_record(p_call text, p_request uuid, p_hash text, p_result text)
returns void
language sql volatile
set search_path = pg_catalog
as $$
  insert into app.exchange_requests (call, request_id, caller, args_hash, result)
  values (p_call, p_request, auth.uid(), p_hash, p_result)
$$;
revoke all on function app.exchange_request_record(text, uuid, text, text) from public;

-- ---------------------------------------------------------------------------------------------
-- Checks shared by the functions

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

-- A listing locked for a change by an acting member of its organisation. A listing the caller
-- cannot see is `listing_not_found`; one of another organisation 42501.
create or replace function app.listing_for_change(p_listing uuid) returns app.listings
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  l app.listings;
begin
  perform app.require_signed_in();
  select * into l from app.listings where id = p_listing for update;
  if l.id is null then
    perform app.refuse('listing_not_found');
  end if;
  perform app.require_acting(l.org_id);
  return l;
end
$$;
revoke all on function app.listing_for_change(uuid) from public;

-- Whether an organisation may offer transport: one whose identity or company has been reviewed
-- and approved (and not expired). Unreviewed organisations get `verification_required` when they
-- offer transport on another organisation's cargo listing.
create or replace function app.may_offer_transport(p_org uuid) returns boolean
language sql stable
set search_path = pg_catalog
as $$
  select exists (select 1 from public.lq_verification_requests r
                  where r.org_id = p_org and r.status = 'approved' and r.kind in ('identity', 'company')
                    and (r.valid_until is null or r.valid_until > now()))
$$;
revoke all on function app.may_offer_transport(uuid) from public;

-- A text argument trimmed, of 1 … p_limit characters without control characters, else 22023.
create or replace function app.exchange_text(p_value text, p_limit integer, p_message text) returns text
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  t text := regexp_replace(coalesce(p_value, ''), '^[[:space:]]+|[[:space:]]+$', '', 'g');
begin
  if char_length(t) not between 1 and p_limit or t ~ '[\u0000-\u0008\u000b\u000c\u000e-\u001f\u007f]' then
    raise exception using errcode = '22023', message = p_message;
  end if;
  return t;
end
$$;
revoke all on function app.exchange_text(text, integer, text) from public;

-- ---------------------------------------------------------------------------------------------
-- Publishing

-- Alerts of kind `listing` for the enabled route watches of other organisations whose texts
-- match the new listing's route: every folded word of the watched origin occurs in the
-- listing's origin (place, country, postal code), and likewise for the destination.
create or replace function app.raise_route_alerts(l app.listings) returns void
language sql volatile
set search_path = pg_catalog
as $$
  insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
  select w.user_id, w.org_id, 'listing', l.id::text
    from public.lq_route_watch w
    join public.lq_members m on m.org_id = w.org_id and m.user_id = w.user_id and m.active
                            and m.role in ('owner', 'dispatcher')
   where w.enabled and w.org_id <> l.org_id
     and (w.origin <> '' or w.destination <> '')
     and not exists (select 1 from regexp_split_to_table(app.fold_search_text(w.origin), '\s+') word
                      where word <> '' and strpos(l.search_origin, word) = 0)
     and not exists (select 1 from regexp_split_to_table(app.fold_search_text(w.destination), '\s+') word
                      where word <> '' and strpos(l.search_destination, word) = 0)
$$;
revoke all on function app.raise_route_alerts(app.listings) from public;

-- The private details: an object of at most 32 KiB with the keys of PrivateListingDetails only
-- (sourceDraftId, origin, destination, contactName, contactPhone, contactEmail, notes), texts as
-- texts and the two places as objects of a place's keys.
create or replace function app.private_details_valid(p_value jsonb) returns boolean
language sql immutable
set search_path = pg_catalog
as $$
  select p_value is not null and jsonb_typeof(p_value) = 'object' and octet_length(p_value::text) <= 32768
     and not exists (select 1 from jsonb_each(p_value) e
                      where e.key not in ('sourceDraftId', 'origin', 'destination', 'contactName', 'contactPhone',
                                          'contactEmail', 'notes')
                         or (e.key in ('origin', 'destination')
                             and (jsonb_typeof(e.value) <> 'object'
                                  or exists (select 1 from jsonb_each(e.value) f
                                              where f.key not in ('place', 'country', 'postalCode', 'kind', 'contactName',
                                                                  'phone', 'reference', 'notes')
                                                 or jsonb_typeof(f.value) <> 'string')))
                         or (e.key not in ('origin', 'destination') and jsonb_typeof(e.value) <> 'string'))
$$;
revoke all on function app.private_details_valid(jsonb) from public;

create or replace function app.publish_listing(p_call text, p_id uuid, p_org uuid, p_kind text, p_title text,
                                               p_origin text, p_destination text, p_public jsonb,
                                               p_private jsonb, p_basis text, p_pricing text) returns uuid
language plpgsql volatile
set search_path = pg_catalog
as $$
declare
  v_hash text;
  v_known text;
  v_details jsonb;
  o public.lq_organizations;
  l app.listings;
begin
  perform app.require_signed_in();
  if p_id is null then
    raise exception using errcode = '22023', message = 'invalid_request_id';
  end if;
  v_hash := md5(jsonb_build_array(p_org, p_kind, p_title, p_origin, p_destination, p_public, p_private,
                                  p_basis, p_pricing)::text);
  v_known := app.exchange_request_answer('publish', p_id, v_hash);
  if v_known is not null then
    return v_known::uuid;
  end if;
  perform app.require_acting(p_org);
  if p_kind is null or p_kind not in ('cargo', 'capacity') then
    raise exception using errcode = '22023', message = 'invalid_kind';
  end if;
  if p_call = 'service' and p_kind <> 'capacity' then
    raise exception using errcode = '22023', message = 'invalid_kind';
  end if;
  if p_call = 'service' and (p_basis is null or p_basis not in ('total', 'kg', 'pallet', 'container', 'unit', 'wm')) then
    raise exception using errcode = '22023', message = 'invalid_basis';
  end if;
  if p_call = 'service' and (p_pricing is null or p_pricing not in ('fixed', 'from', 'on_request')) then
    raise exception using errcode = '22023', message = 'invalid_pricing';
  end if;
  v_details := app.public_details(p_public, p_kind);
  if not app.private_details_valid(p_private) then
    raise exception using errcode = '22023', message = 'invalid_private_details';
  end if;
  select * into o from public.lq_organizations where id = p_org;
  if o.account_type = 'individual' and not app.fits_individual_limits(v_details) then
    perform app.refuse('individual_service_restricted');
  end if;
  insert into app.listings (org_id, advertiser, advertiser_country, advertiser_account_type, kind, title,
                            origin_city, destination_city, public_details, standing, service_expires_at,
                            service_confirmed_at, service_basis, service_pricing, created_by)
  values (p_org, o.name, o.country, o.account_type, p_kind,
          app.exchange_text(p_title, 160, 'invalid_title'),
          app.exchange_text(p_origin, 200, 'invalid_origin'),
          app.exchange_text(p_destination, 200, 'invalid_destination'),
          v_details, p_call = 'service',
          case when p_call = 'service' then now() + interval '30 days' end,
          case when p_call = 'service' then now() end,
          case when p_call = 'service' then p_basis end,
          case when p_call = 'service' then p_pricing end,
          auth.uid())
  returning * into l;
  insert into public.lq_listing_private (listing_id, org_id, details) values (l.id, p_org, p_private);
  perform app.raise_route_alerts(l);
  perform app.exchange_request_record('publish', p_id, v_hash, l.id::text);
  return l.id;
end
$$;
revoke all on function app.publish_listing(text, uuid, uuid, text, text, text, text, jsonb, jsonb, text, text) from public;

create or replace function public.lq_publish_draft(p_id uuid, p_org uuid, p_kind text, p_title text, p_origin text,
                                                   p_destination text, p_public jsonb, p_private jsonb) returns uuid
language sql volatile security definer
set search_path = pg_catalog
as $$ select app.publish_listing('draft', p_id, p_org, p_kind, p_title, p_origin, p_destination, p_public, p_private, null, null) $$;
grant execute on function public.lq_publish_draft(uuid, uuid, text, text, text, text, jsonb, jsonb) to authenticated;

create or replace function public.lq_publish_service(p_id uuid, p_org uuid, p_kind text, p_title text, p_origin text,
                                                     p_destination text, p_public jsonb, p_private jsonb,
                                                     p_basis text, p_pricing text) returns uuid
language sql volatile security definer
set search_path = pg_catalog
as $$ select app.publish_listing('service', p_id, p_org, p_kind, p_title, p_origin, p_destination, p_public, p_private, p_basis, p_pricing) $$;
grant execute on function public.lq_publish_service(uuid, uuid, text, text, text, text, jsonb, jsonb, text, text) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Photos and closing

-- Records an uploaded photo: the path is `<listing>/<uuid>.jpg`, the object exists in the bucket
-- as a JPEG within its limits and the given size is the one its header states. At most 4 per
-- listing, counted under the listing's row lock. Recording a path again answers the same photo.
--
-- In the fewest steps: the caller read once, the listing locked here, and one statement after
-- the lock reads whether the caller acts for the listing's organisation (app.acting_membership,
-- inlined), the photo already at the path, the listing's photos (counted up to the fourth: only
-- the limit matters) and the stored object. The checks in order: path, size, signed in
-- (42501 `not_signed_in`), the listing (`listing_not_found`), an active owner or dispatcher of its
-- organisation (42501 `exchange_forbidden`), a photo already recorded at the path (answered
-- again), an open listing, the stored object, its type, size and stated dimensions, at most four
-- photos.
create or replace function public.lq_add_photo(p_listing uuid, p_path text, p_width integer, p_height integer)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_caller uuid;
  v_org uuid;
  v_status text;
  v_acting boolean;
  v_id uuid;
  v_count bigint;
  v_object uuid;
  v_type text;
  v_size bigint;
  v_width integer;
  v_height integer;
begin
  if p_path is null or app.cargo_listing_of(p_path) is distinct from p_listing then
    raise exception using errcode = '22023', message = 'invalid_photo_path';
  end if;
  if p_width is null or p_height is null or p_width not between 1 and 1600 or p_height not between 1 and 1600 then
    raise exception using errcode = '22023', message = 'invalid_photo_size';
  end if;
  v_caller := app.require_signed_in();
  select l.org_id, l.status into v_org, v_status from app.listings l where l.id = p_listing for update;
  if not found then
    perform app.refuse('listing_not_found');
  end if;
  -- One row whatever exists, read under the listing's lock: whether the caller acts for the
  -- listing's organisation, the photo already recorded at this path, the listing's photos (up to
  -- four: the limit) and the stored object (its columns null when there is none).
  select exists (select from app.acting_membership(v_org, v_caller, array['owner', 'dispatcher'])),
         (select p.id from public.lq_cargo_photos p where p.path = p_path),
         (select count(*) from (select from public.lq_cargo_photos p where p.listing_id = p_listing limit 4) recorded),
         o.id, o.mime_type, o.size, o.image_width, o.image_height
    into v_acting, v_id, v_count, v_object, v_type, v_size, v_width, v_height
    from (values (1)) as one (n)
    left join storage.objects o on o.bucket_id = 'lornav-cargo' and o.name = p_path;
  if not v_acting then
    raise exception using errcode = '42501', message = 'exchange_forbidden';
  end if;
  if v_id is not null then
    return v_id;
  end if;
  if v_status <> 'open' then
    perform app.refuse('listing_closed');
  end if;
  if v_object is null then
    perform app.refuse('photo_missing');
  end if;
  if v_type <> 'image/jpeg' or v_size > 260000
     or v_width is distinct from p_width or v_height is distinct from p_height then
    raise exception using errcode = '22023', message = 'invalid_photo';
  end if;
  if v_count >= 4 then
    perform app.refuse('photo_limit');
  end if;
  with added as (
    insert into public.lq_cargo_photos (listing_id, path, width, height)
    values (p_listing, p_path, p_width, p_height)
    returning id),
  raised as (
    update app.listings set version = version + 1 where id = p_listing)
  select id into v_id from added;
  return v_id;
end
$$;
grant execute on function public.lq_add_photo(uuid, text, integer, integer) to authenticated;

-- Removes a photo and its object; a photo that is already gone is fine.
create or replace function public.lq_remove_photo(p_listing uuid, p_photo uuid) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_path text;
begin
  perform app.listing_for_change(p_listing);
  delete from public.lq_cargo_photos where id = p_photo and listing_id = p_listing returning path into v_path;
  if v_path is null then
    return;
  end if;
  perform app.remove_photo_objects(array[v_path]);
  update app.listings set version = version + 1 where id = p_listing;
end
$$;
grant execute on function public.lq_remove_photo(uuid, uuid) to authenticated;

-- Closes an own listing shown at p_version: offers stop, threads become read-only, photos and
-- their objects go unless a booked job needs them. Closing a closed listing again is fine.
create or replace function public.lq_close_listing(p_listing uuid, p_version integer) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  l app.listings := app.listing_for_change(p_listing);
  v_paths text[];
begin
  if l.status = 'closed' then
    return;
  end if;
  if p_version is null or p_version <> l.version then
    perform app.refuse('listing_changed');
  end if;
  update app.listings set status = 'closed', closed_at = now(), version = version + 1 where id = p_listing;
  update app.threads set status = 'closed' where listing_id = p_listing;
  if not app.listing_photos_needed(p_listing) then
    with gone as (delete from public.lq_cargo_photos where listing_id = p_listing returning path)
    select array_agg(path) into v_paths from gone;
    perform app.remove_photo_objects(coalesce(v_paths, '{}'));
  end if;
end
$$;
grant execute on function public.lq_close_listing(uuid, integer) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Threads

-- This organisation's negotiation thread on another organisation's open listing (new or the
-- existing one). Standing offers take enquiries instead (lq_service_inquiry_space).
create or replace function public.lq_open_thread(p_listing uuid, p_org uuid) returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  l app.listings;
  v_id uuid;
begin
  perform app.require_acting(p_org);
  select * into l from app.listings where id = p_listing;
  if l.id is null or (l.status <> 'open' and not exists (select 1 from app.threads t
                                                           where t.listing_id = p_listing and t.bidder_org = p_org)) then
    perform app.refuse('listing_not_found');
  end if;
  if l.org_id = p_org then
    perform app.refuse('own_listing');
  end if;
  -- One thread per listing and organisation: a second opening, also two at once, finds it.
  perform pg_advisory_xact_lock(hashtextextended('thread:' || p_listing::text || ':' || p_org::text, 0));
  select t.id into v_id from app.threads t where t.listing_id = p_listing and t.bidder_org = p_org and t.kind = 'offer';
  if v_id is not null then
    return v_id;
  end if;
  if l.status <> 'open' then
    perform app.refuse('listing_closed');
  end if;
  if l.standing then
    perform app.refuse('standing_listing');
  end if;
  if (select o.account_type from public.lq_organizations o where o.id = p_org) = 'individual'
     and not app.fits_individual_limits(l.public_details) then
    perform app.refuse('individual_service_restricted');
  end if;
  if l.kind = 'cargo' and not app.may_offer_transport(p_org) then
    perform app.refuse('verification_required');
  end if;
  insert into app.threads (listing_id, owner_org, bidder_org, kind, created_by)
  values (p_listing, l.org_id, p_org, 'offer', auth.uid())
  returning id into v_id;
  return v_id;
end
$$;
grant execute on function public.lq_open_thread(uuid, uuid) to authenticated;

-- The organisation's conversations (ThreadLabel), newest first: the listing's title, mode,
-- current version, forwarding request and asking price, the other side's name and account type,
-- and for an enquiry the tariff advertised when it was sent ('' otherwise). Drivers are members
-- too but see no deals (they carry prices): none for them.
create or replace function public.lq_thread_labels(p_org uuid) returns json
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_role(p_org, null, 'member_required', true);
  return (
    select coalesce(json_agg(json_build_object(
             'id', t.id, 'title', l.title, 'status', t.status, 'owner_org', t.owner_org,
             'bidder_org', t.bidder_org, 'counterparty', o.name, 'counterparty_account_type', o.account_type,
             'listing_id', l.id, 'listing_mode', l.public_details ->> 'mode', 'version', l.version,
             'forwarding', l.public_details -> 'forwarding', 'asking_price', l.public_details -> 'askingPrice',
             'service_reference', coalesce(t.service_reference, '""'::jsonb))
           order by t.created_at desc, t.id), '[]'::json)
      from app.threads t
      join app.listings l on l.id = t.listing_id
      join public.lq_organizations o on o.id = case when t.owner_org = p_org then t.bidder_org else t.owner_org end
     where (t.owner_org = p_org or t.bidder_org = p_org)
       and (auth.role() = 'service_role' or app.is_member(p_org, array['owner', 'dispatcher', 'viewer', 'billing'])));
end
$$;
grant execute on function public.lq_thread_labels(uuid) to authenticated, service_role;

-- ---------------------------------------------------------------------------------------------
-- Standing services

-- The owner's commands on an own open standing offer shown at p_version: renew (30 days from
-- now, confirmed now; a pause stays), pause, resume (never once expired: an expired offer is
-- renewed), price (basis, pricing and the advertised price; none for `on_request`). Each applied
-- command raises the version; p_request is looked up first.
create or replace function public.lq_service_manage(p_listing uuid, p_version integer, p_action text, p_request uuid,
                                                    p_basis text default null, p_pricing text default null,
                                                    p_price jsonb default null) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_hash text := md5(jsonb_build_array(p_listing, p_version, p_action, p_basis, p_pricing, p_price)::text);
  l app.listings;
  v_price jsonb;
begin
  perform app.require_signed_in();
  if app.exchange_request_answer('service_manage', p_request, v_hash) is not null then
    return;
  end if;
  if p_action is null or p_action not in ('renew', 'pause', 'resume', 'price') then
    raise exception using errcode = '22023', message = 'invalid_action';
  end if;
  l := app.listing_for_change(p_listing);
  if not l.standing then
    perform app.refuse('not_standing');
  end if;
  if l.status <> 'open' then
    perform app.refuse('listing_closed');
  end if;
  if p_version is null or p_version <> l.version then
    perform app.refuse('listing_changed');
  end if;
  if p_action = 'renew' then
    update app.listings set service_expires_at = now() + interval '30 days', service_confirmed_at = now(),
                            version = version + 1
     where id = p_listing;
  elsif p_action = 'pause' then
    update app.listings set service_paused = true, version = version + 1 where id = p_listing;
  elsif p_action = 'resume' then
    if l.service_expires_at is not null and l.service_expires_at <= now() then
      perform app.refuse('service_expired');
    end if;
    update app.listings set service_paused = false, version = version + 1 where id = p_listing;
  else
    if p_basis is null or p_basis not in ('total', 'kg', 'pallet', 'container', 'unit', 'wm') then
      raise exception using errcode = '22023', message = 'invalid_basis';
    end if;
    if p_pricing is null or p_pricing not in ('fixed', 'from', 'on_request') then
      raise exception using errcode = '22023', message = 'invalid_pricing';
    end if;
    if p_pricing = 'on_request' and coalesce(jsonb_typeof(p_price), 'null') <> 'null' then
      raise exception using errcode = '22023', message = 'invalid_price';
    end if;
    v_price := case when coalesce(jsonb_typeof(p_price), 'null') = 'null' then 'null'::jsonb
                    else app.details_price(p_price) end;
    update app.listings
       set service_basis = p_basis, service_pricing = p_pricing,
           public_details = jsonb_set(public_details, '{askingPrice}', v_price), version = version + 1
     where id = p_listing;
  end if;
  perform app.exchange_request_record('service_manage', p_request, v_hash, '');
end
$$;
grant execute on function public.lq_service_manage(uuid, integer, text, uuid, text, text, jsonb) to authenticated;

-- An enquiry on another organisation's active standing offer: a thread of its own that keeps
-- the enquiry and the tariff advertised at that moment. Dates from today (UTC), the end not
-- before the start; weight and volume 0.001 … 1,000,000 or none; p_request is looked up first.
create or replace function public.lq_service_inquiry_space(p_listing uuid, p_org uuid, p_request uuid,
                                                           p_description text, p_from text, p_until text,
                                                           p_kg numeric, p_volume numeric, p_space jsonb)
returns uuid
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_hash text := md5(jsonb_build_array(p_listing, p_org, p_description, p_from, p_until, p_kg, p_volume, p_space)::text);
  v_known text;
  l app.listings;
  v_space jsonb;
  v_description text;
  v_id uuid;
  v_today text := to_char(now() at time zone 'UTC', 'YYYY-MM-DD');
begin
  perform app.require_signed_in();
  v_known := app.exchange_request_answer('service_inquiry', p_request, v_hash);
  if v_known is not null then
    return v_known::uuid;
  end if;
  perform app.require_acting(p_org);
  v_description := app.exchange_text(p_description, 3000, 'invalid_description');
  if not app.is_day(p_from) or not app.is_day(p_until) or p_from < v_today or p_until < p_from then
    raise exception using errcode = '22023', message = 'invalid_dates';
  end if;
  if (p_kg is not null and p_kg not between 0.001 and 1000000)
     or (p_volume is not null and p_volume not between 0.001 and 1000000) then
    raise exception using errcode = '22023', message = 'invalid_quantity';
  end if;
  begin
    v_space := case when coalesce(jsonb_typeof(p_space), 'null') = 'null' then null else app.details_space(p_space) end;
  exception when sqlstate '22023' then
    raise exception using errcode = '22023', message = 'invalid_space';
  end;
  select * into l from app.listings where id = p_listing for share;
  if l.id is null or l.status <> 'open' then
    perform app.refuse('listing_not_found');
  end if;
  if l.org_id = p_org then
    perform app.refuse('own_listing');
  end if;
  if not l.standing or l.service_paused or (l.service_expires_at is not null and l.service_expires_at <= now()) then
    perform app.refuse('service_inactive');
  end if;
  if (select o.account_type from public.lq_organizations o where o.id = p_org) = 'individual'
     and not app.fits_individual_limits(l.public_details) then
    perform app.refuse('individual_service_restricted');
  end if;
  insert into app.threads (listing_id, owner_org, bidder_org, kind, service_reference, inquiry, created_by)
  values (p_listing, l.org_id, p_org, 'inquiry',
          jsonb_build_object('pricing', l.service_pricing, 'price', l.public_details -> 'askingPrice',
                             'basis', l.service_basis),
          jsonb_build_object('description', v_description, 'from', p_from, 'until', p_until,
                             'kg', p_kg, 'volume', p_volume, 'space', v_space),
          auth.uid())
  returning id into v_id;
  perform app.exchange_request_record('service_inquiry', p_request, v_hash, v_id::text);
  return v_id;
end
$$;
grant execute on function public.lq_service_inquiry_space(uuid, uuid, uuid, text, text, text, numeric, numeric, jsonb) to authenticated;

-- Alerts of kind `service` for the owners and dispatchers of open, running standing offers that
-- expire within three days, once per expiry (a renewal brings a new one). Run periodically by
-- the function service; answers how many offers were reminded.
create or replace function app.service_reminders() returns integer
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_count integer;
begin
  with due as (
    update app.listings l set service_reminded_for = l.service_expires_at
     where l.standing and l.status = 'open' and not l.service_paused
       and l.service_expires_at > now() and l.service_expires_at <= now() + interval '3 days'
       and l.service_reminded_for is distinct from l.service_expires_at
    returning l.id, l.org_id),
  alerts as (
    insert into public.lq_activity_alerts (user_id, org_id, kind, resource_id)
    select m.user_id, d.org_id, 'service', d.id::text
      from due d join public.lq_members m on m.org_id = d.org_id and m.active and m.role in ('owner', 'dispatcher')
    returning 1)
  select count(*) into v_count from due;
  return v_count;
end
$$;
revoke all on function app.service_reminders() from public;
grant execute on function app.service_reminders() to lornavi_functions;

-- ---------------------------------------------------------------------------------------------
-- Column layout, per user

create table app.column_layouts (
  user_id uuid primary key references auth.users on delete cascade,
  layout jsonb not null,
  updated_at timestamptz not null default now()
);
alter table app.column_layouts enable row level security;
revoke all on app.column_layouts from public, anon, authenticated, service_role;

-- A layout as the board normalises it: only version 1, order (the 18 columns once each), hidden
-- (distinct hideable columns) and optional widths (column → whole 44 … 480); else 22023.
create or replace function app.column_layout(p_value jsonb) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  columns text[] := array['availability', 'origin', 'originPostal', 'destination', 'destinationPostal', 'cargo',
                          'mode', 'service', 'vehicle', 'kg', 'ldm', 'pallets', 'm2', 'm3', 'price', 'payment',
                          'member', 'action'];
  hideable text[] := array['origin', 'destination', 'mode', 'service', 'vehicle', 'ldm', 'pallets', 'm2', 'm3', 'payment'];
  w jsonb;
  bad boolean;
begin
  bad := p_value is null or jsonb_typeof(p_value) <> 'object'
         or exists (select 1 from jsonb_object_keys(p_value) k where k not in ('version', 'order', 'hidden', 'widths'))
         or p_value -> 'version' is distinct from '1'::jsonb
         or jsonb_typeof(p_value -> 'order') is distinct from 'array'
         or jsonb_typeof(p_value -> 'hidden') is distinct from 'array';
  if not bad then
    bad := jsonb_array_length(p_value -> 'order') <> 18
           or exists (select 1 from jsonb_array_elements(p_value -> 'order') e
                       where jsonb_typeof(e) <> 'string' or not (e #>> '{}') = any (columns))
           or (select count(distinct e) from jsonb_array_elements(p_value -> 'order') e) <> 18
           or exists (select 1 from jsonb_array_elements(p_value -> 'hidden') e
                       where jsonb_typeof(e) <> 'string' or not (e #>> '{}') = any (hideable))
           or (select count(distinct e) from jsonb_array_elements(p_value -> 'hidden') e)
              <> jsonb_array_length(p_value -> 'hidden');
  end if;
  if not bad and p_value ? 'widths' then
    w := p_value -> 'widths';
    bad := jsonb_typeof(w) <> 'object'
           or exists (select 1 from jsonb_each(w) e
                       where not e.key = any (columns) or jsonb_typeof(e.value) <> 'number'
                          or (e.value)::text::numeric <> trunc((e.value)::text::numeric)
                          or (e.value)::text::numeric not between 44 and 480);
  end if;
  if bad then
    raise exception using errcode = '22023', message = 'invalid_column_layout';
  end if;
  return jsonb_build_object('version', 1, 'order', p_value -> 'order', 'hidden', p_value -> 'hidden')
         || case when p_value ? 'widths' then jsonb_build_object('widths', p_value -> 'widths') else '{}' end;
end
$$;
grant execute on function app.column_layout(jsonb) to authenticated, service_role;

-- p_user must be the caller: nobody reads or writes another user's layout.
create or replace function app.require_self(p_user uuid) returns uuid
language plpgsql stable
set search_path = pg_catalog
as $$
begin
  perform app.require_signed_in();
  if p_user is distinct from auth.uid() then
    raise exception using errcode = '42501', message = 'other_user';
  end if;
  return p_user;
end
$$;
revoke all on function app.require_self(uuid) from public;

create or replace function public.lq_exchange_columns_for_user(p_user uuid) returns jsonb
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_self(p_user);
  return (select c.layout from app.column_layouts c where c.user_id = p_user);
end
$$;
grant execute on function public.lq_exchange_columns_for_user(uuid) to authenticated;

create or replace function public.lq_exchange_columns_save_for_user(p_layout jsonb, p_user uuid) returns jsonb
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  v_layout jsonb;
begin
  perform app.require_self(p_user);
  v_layout := app.column_layout(p_layout);
  insert into app.column_layouts (user_id, layout) values (p_user, v_layout)
  on conflict (user_id) do update set layout = excluded.layout, updated_at = now();
  return v_layout;
end
$$;
grant execute on function public.lq_exchange_columns_save_for_user(jsonb, uuid) to authenticated;

-- ---------------------------------------------------------------------------------------------
-- Saved searches: at most 20 per user, names unique per user.

create table app.saved_searches (
  id uuid primary key,
  user_id uuid not null references auth.users on delete cascade,
  name text not null check (char_length(name) between 1 and 60),
  state jsonb not null,
  created_at timestamptz not null default now(),
  updated_at timestamptz not null default now(),
  unique (user_id, name)
);
alter table app.saved_searches enable row level security;
revoke all on app.saved_searches from public, anon, authenticated, service_role;

-- A limit filter: digits with an optional decimal part, in (0, 1,000,000].
create or replace function app.search_limit_valid(p_text text) returns boolean
language sql immutable
set search_path = pg_catalog
as $$ select p_text ~ '^[0-9]+(\.[0-9]+)?$' and p_text::numeric > 0 and p_text::numeric <= 1000000 $$;
revoke all on function app.search_limit_valid(text) from public;

-- A saved-search state as the board normalises it: version 1, query ≤ 160, mine and myAreas
-- booleans, serviceFilter '' / standing / spot, no other keys, and filters of the 30 board keys
-- (texts ≤ 160; missing ones empty) whose sort, dates, limits, equipment and temperatures are
-- valid. Answers the complete state; else 22023.
create or replace function app.saved_search_state(p_value jsonb) returns jsonb
language plpgsql immutable
set search_path = pg_catalog
as $$
declare
  keys text[] := array['cargoGroup', 'limitKg', 'limitPallets', 'limitM3', 'limitM2', 'limitLdm', 'equipment',
                       'temperatureMinC', 'temperatureMaxC', 'from', 'to', 'originPostalCode', 'destinationPostalCode',
                       'originCountry', 'destinationCountry', 'kind', 'mode', 'service', 'category', 'customs',
                       'vehicleType', 'dateFrom', 'dateTo', 'freightShipment', 'freightScope', 'incoterm',
                       'terminalFrom', 'terminalTo', 'dangerousGoods', 'sort'];
  f jsonb;
  filters jsonb := '{}';
  k text;
  v text;
  t_min numeric;
  t_max numeric;
  bad boolean;
begin
  bad := p_value is null or jsonb_typeof(p_value) <> 'object'
         or exists (select 1 from jsonb_object_keys(p_value) x
                     where x not in ('version', 'filters', 'query', 'mine', 'myAreas', 'serviceFilter'))
         or p_value -> 'version' is distinct from '1'::jsonb
         or jsonb_typeof(p_value -> 'query') is distinct from 'string'
         or char_length(p_value ->> 'query') > 160
         or jsonb_typeof(p_value -> 'mine') is distinct from 'boolean'
         or jsonb_typeof(p_value -> 'myAreas') is distinct from 'boolean'
         or jsonb_typeof(p_value -> 'serviceFilter') is distinct from 'string'
         or p_value ->> 'serviceFilter' not in ('', 'standing', 'spot')
         or jsonb_typeof(p_value -> 'filters') is distinct from 'object';
  if not bad then
    f := p_value -> 'filters';
    bad := exists (select 1 from jsonb_each(f) e
                    where not e.key = any (keys) or jsonb_typeof(e.value) <> 'string'
                       or char_length(e.value #>> '{}') > 160);
  end if;
  if not bad then
    foreach k in array keys loop
      filters := filters || jsonb_build_object(k, coalesce(f ->> k, case when k = 'sort' then 'newest' else '' end));
    end loop;
    -- A missing sort is the default; a given one must be one of the four.
    bad := (f ? 'sort' and f ->> 'sort' not in ('newest', 'pickup', 'latest', 'service'));
    foreach k in array array['dateFrom', 'dateTo'] loop
      v := filters ->> k;
      bad := bad or (v <> '' and (not app.is_day(v) or v like '0000%'));
    end loop;
    bad := bad or (filters ->> 'dateFrom' <> '' and filters ->> 'dateTo' <> '' and filters ->> 'dateFrom' > filters ->> 'dateTo');
    foreach k in array array['limitKg', 'limitPallets', 'limitM3', 'limitM2', 'limitLdm'] loop
      v := filters ->> k;
      bad := bad or (v <> '' and not app.search_limit_valid(v));
    end loop;
    bad := bad or (filters ->> 'equipment' not in ('', 'tail_lift', 'pallet_jack', 'crane', 'side_loading',
                                                   'top_loading', 'ramps'));
    foreach k in array array['temperatureMinC', 'temperatureMaxC'] loop
      v := filters ->> k;
      bad := bad or (v <> '' and (v !~ '^-?[0-9]+(\.[0-9]+)?$' or v::numeric not between -100 and 100));
    end loop;
    if not bad and filters ->> 'temperatureMinC' <> '' and filters ->> 'temperatureMaxC' <> '' then
      t_min := (filters ->> 'temperatureMinC')::numeric;
      t_max := (filters ->> 'temperatureMaxC')::numeric;
      bad := t_min > t_max;
    end if;
  end if;
  if bad then
    raise exception using errcode = '22023', message = 'invalid_search';
  end if;
  return jsonb_build_object('version', 1, 'filters', filters, 'query', p_value -> 'query', 'mine', p_value -> 'mine',
                            'myAreas', p_value -> 'myAreas', 'serviceFilter', p_value -> 'serviceFilter');
end
$$;
grant execute on function app.saved_search_state(jsonb) to authenticated, service_role;

create or replace function public.lq_saved_searches() returns jsonb
language plpgsql stable security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_signed_in();
  return coalesce((select jsonb_agg(jsonb_build_object('id', s.id, 'name', s.name, 'state', s.state)
                                    order by s.created_at, s.id)
                     from app.saved_searches s where s.user_id = auth.uid()), '[]'::jsonb);
end
$$;
grant execute on function public.lq_saved_searches() to authenticated;

-- Saves a search under p_id (new or the caller's own): trimmed name of 1 … 60 characters,
-- unique for the caller (`saved_search_name_taken`), at most 20 (`saved_search_limit`).
create or replace function public.lq_saved_search_save(p_id uuid, p_name text, p_state jsonb) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
declare
  me uuid := app.require_signed_in();
  v_name text := app.exchange_text(p_name, 60, 'invalid_name');
  v_state jsonb := app.saved_search_state(p_state);
  v_owner uuid;
begin
  if p_id is null then
    raise exception using errcode = '22023', message = 'invalid_id';
  end if;
  -- One save of a user at a time, so that the count and the names are checked against each other.
  perform pg_advisory_xact_lock(hashtextextended('saved_search:' || me::text, 0));
  select s.user_id into v_owner from app.saved_searches s where s.id = p_id;
  if v_owner is not null and v_owner <> me then
    raise exception using errcode = '42501', message = 'other_user';
  end if;
  if exists (select 1 from app.saved_searches s where s.user_id = me and s.name = v_name and s.id <> p_id) then
    perform app.refuse('saved_search_name_taken');
  end if;
  if v_owner is null and (select count(*) from app.saved_searches s where s.user_id = me) >= 20 then
    perform app.refuse('saved_search_limit');
  end if;
  insert into app.saved_searches (id, user_id, name, state) values (p_id, me, v_name, v_state)
  on conflict (id) do update set name = excluded.name, state = excluded.state, updated_at = now();
end
$$;
grant execute on function public.lq_saved_search_save(uuid, text, jsonb) to authenticated;

create or replace function public.lq_saved_search_delete(p_id uuid) returns void
language plpgsql volatile security definer
set search_path = pg_catalog
as $$
begin
  perform app.require_signed_in();
  delete from app.saved_searches where id = p_id and user_id = auth.uid();
end
$$;
grant execute on function public.lq_saved_search_delete(uuid) to authenticated;
