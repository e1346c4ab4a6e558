-- Demo data of the exchange: open listings of both organisations (Beta's loads, Alfa's free
-- capacity and a standing groupage service, one closed listing of Alfa), their private details,
-- and an approved company registration of Alfa, so that Alfa may offer transport on Beta's loads.
-- Dates follow the day the demo is loaded. The details go through the same check as publishing.
insert into storage.objects (id, bucket_id, name, owner, mime_type, size, created_at) values
  ('d0c00000-0000-4000-8000-000000000002', 'lornav-verification',
   'a0000000-0000-4000-8000-000000000001/0a000000-0000-4000-8000-00000000000a/d0c00000-0000-4000-8000-0000000000a2.pdf',
   'a0000000-0000-4000-8000-000000000001', 'application/pdf', 210, now() - interval '3 days')
on conflict do nothing;
insert into public.lq_verification_requests (id, org_id, applicant, kind, subject, path, status, reason,
                                             reviewed_by, created_at) values
  ('d0000000-0000-4000-8000-0000000000e2', '0a000000-0000-4000-8000-00000000000a',
   'a0000000-0000-4000-8000-000000000001', 'company', 'Alfa Transport d.o.o.',
   'a0000000-0000-4000-8000-000000000001/0a000000-0000-4000-8000-00000000000a/d0c00000-0000-4000-8000-0000000000a2.pdf',
   'approved', 'Registration matches the business register', 'c0000000-0000-4000-8000-000000000001',
   now() - interval '3 days')
on conflict do nothing;

with seed (id, org, kind, title, origin, destination, age, details, basis, pricing, status) as (values
  ('5e000000-0000-4000-8000-000000000001'::uuid, '0b000000-0000-4000-8000-00000000000b'::uuid, 'cargo',
   '12 pallets of machine parts', 'München', 'Beograd', interval '5 minutes',
   jsonb_build_object('mode', 'road', 'service', 'groupage', 'categories', jsonb_build_array('pallets'),
     'vehicleType', 'rigid', 'customs', 'customs', 'customsParty', 'agent', 'kg', 7800, 'pallets', 12,
     'volumeM3', null, 'space', jsonb_build_object('floorM2', 11.52, 'loadingMetres', 4.8, 'stackable', 'no'),
     'roadRequirements', jsonb_build_object('equipment', jsonb_build_array('tail_lift'), 'minC', null, 'maxC', null),
     'askingPrice', jsonb_build_object('amountMinor', 145000, 'currency', 'EUR', 'paymentDays', 30,
                                       'paymentTrigger', 'invoice_and_pod', 'paymentMethod', 'bank'),
     'description', 'Machine parts on EUR pallets, not stackable.', 'originCountry', 'DE',
     'originPostalCode', '80331', 'destinationCountry', 'RS', 'destinationPostalCode', '11000'),
   null, null, 'open'),
  ('5e000000-0000-4000-8000-000000000002'::uuid, '0b000000-0000-4000-8000-00000000000b'::uuid, 'cargo',
   'Chilled food, full load', 'Hamburg', 'Novi Sad', interval '2 hours',
   jsonb_build_object('mode', 'road', 'service', 'full_load', 'categories', jsonb_build_array('other'),
     'vehicleType', 'refrigerated', 'customs', 'customs', 'customsParty', 'carrier', 'kg', 22000, 'pallets', 33,
     'volumeM3', 80, 'space', null,
     'roadRequirements', jsonb_build_object('equipment', jsonb_build_array(), 'minC', 2, 'maxC', 6),
     'askingPrice', null, 'description', 'Reefer needed, 2 to 6 °C.', 'originCountry', 'DE',
     'originPostalCode', '20095', 'destinationCountry', 'RS', 'destinationPostalCode', '21000'),
   null, null, 'open'),
  ('5e000000-0000-4000-8000-000000000003'::uuid, '0b000000-0000-4000-8000-00000000000b'::uuid, 'cargo',
   'Container to Rijeka port', 'Stuttgart', 'Rijeka', interval '1 day',
   jsonb_build_object('mode', 'multimodal', 'service', 'container', 'categories', jsonb_build_array('machines'),
     'vehicleType', '', 'customs', 'by_agreement', 'customsParty', 'by_agreement', 'kg', 18000, 'pallets', null,
     'volumeM3', 33, 'space', null, 'roadRequirements', null, 'askingPrice', null, 'container', '40HC',
     'forwarding', jsonb_build_object('incoterm', 'FCA', 'namedPlace', 'Stuttgart', 'scope', 'door_terminal',
       'modeChoice', 'agent_proposal', 'shipment', 'fcl', 'containerType', '40HC', 'containerCount', 1,
       'destinationCode', 'HRRJK'),
     'description', 'One 40 ft high cube, door to terminal.', 'originCountry', 'DE',
     'originPostalCode', '70173', 'destinationCountry', 'HR', 'destinationPostalCode', '51000'),
   null, null, 'open'),
  ('5e000000-0000-4000-8000-000000000011'::uuid, '0a000000-0000-4000-8000-00000000000a'::uuid, 'capacity',
   'Free tautliner Beograd → Wien', 'Beograd', 'Wien', interval '20 minutes',
   jsonb_build_object('mode', 'road', 'service', 'full_load', 'categories', jsonb_build_array('pallets', 'machines'),
     'vehicleType', 'tractor', 'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 24000, 'pallets', 33,
     'volumeM3', 90, 'space', jsonb_build_object('floorM2', 33.6, 'loadingMetres', 13.6),
     'roadRequirements', jsonb_build_object('equipment', jsonb_build_array('side_loading', 'top_loading'),
                                            'minC', null, 'maxC', null),
     'askingPrice', jsonb_build_object('amountMinor', 90000, 'currency', 'EUR'),
     'description', 'Curtain-sider, loading from the side or top.', 'originCountry', 'RS',
     'originPostalCode', '11000', 'destinationCountry', 'AT', 'destinationPostalCode', '1010'),
   null, null, 'open'),
  ('5e000000-0000-4000-8000-000000000012'::uuid, '0a000000-0000-4000-8000-00000000000a'::uuid, 'capacity',
   'Weekly groupage Serbia – Germany', 'Beograd', 'München', interval '3 days',
   jsonb_build_object('mode', 'road', 'service', 'groupage', 'categories', jsonb_build_array('parcels', 'pallets'),
     'vehicleType', 'rigid', 'customs', 'customs', 'customsParty', 'carrier', 'kg', 5000, 'pallets', 14,
     'volumeM3', null, 'space', null, 'roadRequirements', null,
     'askingPrice', jsonb_build_object('amountMinor', 4500, 'currency', 'EUR', 'paymentDays', 15),
     'description', 'Every Thursday; pallets and parcels.', 'originCountry', 'RS',
     'originPostalCode', '11000', 'destinationCountry', 'DE', 'destinationPostalCode', '80331'),
   'pallet', 'from', 'open'),
  ('5e000000-0000-4000-8000-000000000013'::uuid, '0a000000-0000-4000-8000-00000000000a'::uuid, 'capacity',
   'Van Niš → Sofija (closed)', 'Niš', 'Sofija', interval '6 days',
   jsonb_build_object('mode', 'road', 'service', 'parcel', 'categories', jsonb_build_array('parcels'),
     'vehicleType', 'van', 'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 1000, 'pallets', null,
     'volumeM3', 12, 'space', null, 'roadRequirements', null, 'askingPrice', null,
     'description', '', 'originCountry', 'RS', 'originPostalCode', '18000', 'destinationCountry', 'BG',
     'destinationPostalCode', '1000'),
   null, null, 'closed'))
insert into app.listings (id, org_id, advertiser, advertiser_country, advertiser_account_type, kind, title,
                          origin_city, destination_city, status, public_details, standing, service_expires_at,
                          service_confirmed_at, service_basis, service_pricing, created_at, closed_at)
select s.id, s.org, o.name, o.country, o.account_type, s.kind, s.title, s.origin, s.destination, s.status,
       app.public_details(s.details || jsonb_build_object(
         'fromDate', to_char(current_date + 1, 'YYYY-MM-DD'), 'untilDate', to_char(current_date + 4, 'YYYY-MM-DD')),
         s.kind),
       s.basis is not null,
       case when s.basis is not null then now() - s.age + interval '30 days' end,
       case when s.basis is not null then now() - s.age end,
       s.basis, s.pricing, now() - s.age,
       case when s.status = 'closed' then now() - s.age + interval '1 day' end
  from seed s join public.lq_organizations o on o.id = s.org
on conflict do nothing;

insert into public.lq_listing_private (listing_id, org_id, details)
select l.id, l.org_id, jsonb_build_object(
         'sourceDraftId', 'seed-' || right(l.id::text, 2),
         'origin', jsonb_build_object('place', l.origin_city || ', loading dock 3', 'country', l.public_details ->> 'originCountry',
                                      'postalCode', l.public_details ->> 'originPostalCode', 'kind', 'address',
                                      'contactName', 'Dock office', 'phone', '+381 11 555 0100', 'reference', '', 'notes', ''),
         'destination', jsonb_build_object('place', l.destination_city || ', warehouse gate', 'country',
                                           l.public_details ->> 'destinationCountry',
                                           'postalCode', l.public_details ->> 'destinationPostalCode', 'kind', 'address',
                                           'contactName', 'Receiving', 'phone', '+49 89 555 0100', 'reference', '', 'notes', ''),
         'contactName', 'Dispatch desk', 'contactPhone', '+381 11 555 0199', 'contactEmail', 'dispatch@example.test',
         'notes', '')
  from app.listings l
 where l.id::text like '5e000000-0000-4000-8000-0000000000%'
on conflict do nothing;
