-- Demo data of the deals: Beta's open conversation on Alfa's free tautliner (the thread the demo
-- alerts lead to), and two booked deals between the organisations on Beta's loads, offered by
-- Alfa and accepted by Beta: a road load and a sea container whose forwarding progress Alfa has
-- brought to `booked`. Times follow the moment the demo is loaded.
with seed (id, kind, mode, title, origin, destination, age, details) as (values
  ('5e000000-0000-4000-8000-000000000021'::uuid, 'cargo', 'road', 'Steel coils Linz → Beograd', 'Linz', 'Beograd',
   interval '4 days',
   jsonb_build_object('mode', 'road', 'service', 'full_load', 'categories', jsonb_build_array('other'),
     'vehicleType', 'tractor', 'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 21000, 'pallets', null,
     'volumeM3', null, 'space', null, 'roadRequirements', null,
     'askingPrice', jsonb_build_object('amountMinor', 160000, 'currency', 'EUR', 'paymentDays', 30),
     'description', 'Four coils on a coil-well trailer.', 'originCountry', 'AT', 'originPostalCode', '4020',
     'destinationCountry', 'RS', 'destinationPostalCode', '11000')),
  ('5e000000-0000-4000-8000-000000000022'::uuid, 'cargo', 'sea', 'Container Rijeka → Shanghai', 'Rijeka', 'Shanghai',
   interval '6 days',
   jsonb_build_object('mode', 'sea', 'service', 'container', 'categories', jsonb_build_array('machines'),
     'vehicleType', '', 'customs', 'by_agreement', 'customsParty', 'by_agreement', 'kg', 18000, 'pallets', null,
     'volumeM3', 33, 'space', null, 'roadRequirements', null, 'askingPrice', null, 'container', '40HC',
     'forwarding', jsonb_build_object('incoterm', 'FOB', 'namedPlace', 'Rijeka', 'scope', 'terminal_terminal',
       'modeChoice', 'fixed_mode', 'shipment', 'fcl', 'containerType', '40HC', 'containerCount', 1,
       'originCode', 'HRRJK', 'destinationCode', 'CNSHA'),
     'description', 'One 40 ft high cube of machine parts.', 'originCountry', 'HR', 'originPostalCode', '51000',
     'destinationCountry', 'CN', 'destinationPostalCode', '200000')))
insert into app.listings (id, org_id, advertiser, advertiser_country, advertiser_account_type, kind, title,
                          origin_city, destination_city, status, version, public_details, created_at, closed_at)
select s.id, o.id, o.name, o.country, o.account_type, s.kind, s.title, s.origin, s.destination, 'closed', 2,
       app.public_details(s.details || jsonb_build_object(
         'fromDate', to_char(current_date + 1, 'YYYY-MM-DD'), 'untilDate', to_char(current_date + 5, 'YYYY-MM-DD')),
         s.kind),
       now() - s.age, now() - s.age + interval '1 day'
  from seed s join public.lq_organizations o on o.id = '0b000000-0000-4000-8000-00000000000b'
on conflict do nothing;

insert into public.lq_listing_private (listing_id, org_id, details)
select l.id, l.org_id, jsonb_build_object(
         'sourceDraftId', 'seed-' || right(l.id::text, 2),
         'origin', jsonb_build_object('place', l.origin_city || ', quay 4', 'country', l.public_details ->> 'originCountry',
                                      'postalCode', l.public_details ->> 'originPostalCode', 'kind', 'address',
                                      'contactName', 'Gate office', 'phone', '+43 732 555 0100', 'reference', 'PU-' || right(l.id::text, 2),
                                      'notes', ''),
         'destination', jsonb_build_object('place', l.destination_city || ', receiving yard', 'country',
                                           l.public_details ->> 'destinationCountry',
                                           'postalCode', l.public_details ->> 'destinationPostalCode', 'kind', 'address',
                                           'contactName', 'Receiving', 'phone', '+381 11 555 0200', 'reference', '', 'notes', ''),
         'contactName', 'Berta Owner', 'contactPhone', '+49 89 555 0199', 'contactEmail', 'owner@beta.test', 'notes', '')
  from app.listings l
 where l.id in ('5e000000-0000-4000-8000-000000000021', '5e000000-0000-4000-8000-000000000022')
on conflict do nothing;

insert into app.threads (id, listing_id, owner_org, bidder_org, kind, status, created_by, created_at) values
  ('f0000000-0000-4000-8000-000000000001', '5e000000-0000-4000-8000-000000000011',
   '0a000000-0000-4000-8000-00000000000a', '0b000000-0000-4000-8000-00000000000b', 'offer', 'open',
   'b0000000-0000-4000-8000-000000000001', now() - interval '4 hours'),
  ('f0000000-0000-4000-8000-000000000002', '5e000000-0000-4000-8000-000000000021',
   '0b000000-0000-4000-8000-00000000000b', '0a000000-0000-4000-8000-00000000000a', 'offer', 'closed',
   'a0000000-0000-4000-8000-000000000001', now() - interval '4 days'),
  ('f0000000-0000-4000-8000-000000000003', '5e000000-0000-4000-8000-000000000022',
   '0b000000-0000-4000-8000-00000000000b', '0a000000-0000-4000-8000-00000000000a', 'offer', 'closed',
   'a0000000-0000-4000-8000-000000000002', now() - interval '6 days')
on conflict do nothing;

insert into public.lq_messages (id, thread_id, sender_id, body, created_at) values
  ('f1000000-0000-4000-8000-000000000001', 'f0000000-0000-4000-8000-000000000001',
   'b0000000-0000-4000-8000-000000000001', 'Hallo! Is the tautliner free on Thursday for 20 pallets?',
   app.utc_text(now() - interval '4 hours')),
  ('f1000000-0000-4000-8000-000000000002', 'f0000000-0000-4000-8000-000000000001',
   'a0000000-0000-4000-8000-000000000001', 'Yes, loading from 08:00. Send your offer here.',
   app.utc_text(now() - interval '20 minutes')),
  ('f1000000-0000-4000-8000-000000000003', 'f0000000-0000-4000-8000-000000000002',
   'a0000000-0000-4000-8000-000000000001', 'We can load on Monday with a coil-well trailer.',
   app.utc_text(now() - interval '4 days')),
  ('f1000000-0000-4000-8000-000000000004', 'f0000000-0000-4000-8000-000000000002',
   'b0000000-0000-4000-8000-000000000001', 'Good, please revise to 1,550 EUR and we book.',
   app.utc_text(now() - interval '3 days 20 hours')),
  ('f1000000-0000-4000-8000-000000000005', 'f0000000-0000-4000-8000-000000000003',
   'a0000000-0000-4000-8000-000000000002', 'Space confirmed with the line for next week''s sailing.',
   app.utc_text(now() - interval '6 days'))
on conflict do nothing;

with terms (payer, scope) as (values ('Beta Logistik GmbH', 'Loading, transport and unloading as listed'))
insert into public.lq_bids (id, thread_id, version, previous_id, listing_version, amount_minor, currency, terms,
                            valid_until, created_at)
select b.id::uuid, b.thread::uuid, b.version, b.previous::uuid, b.listing_version, b.amount, 'EUR',
       jsonb_build_object('tax', 'excluded', 'paymentMethod', 'bank', 'paymentTrigger', b.trigger, 'paymentDays', 30,
                          'payer', t.payer, 'payee', b.payee, 'cashDetails', '', 'scope', t.scope, 'excluded', '',
                          'notes', b.notes),
       app.utc_text(now() + b.valid), app.utc_text(now() - b.age)
  from terms t, (values
    ('f2000000-0000-4000-8000-000000000001', 'f0000000-0000-4000-8000-000000000001', 1, null, 1, 88000,
     'delivery', 'Alfa Transport d.o.o.', '20 pallets, Thursday', interval '3 days', interval '30 minutes'),
    ('f2000000-0000-4000-8000-000000000002', 'f0000000-0000-4000-8000-000000000002', 1, null, 1, 165000,
     'invoice', 'Alfa Transport d.o.o.', '', interval '2 days', interval '4 days'),
    ('f2000000-0000-4000-8000-000000000003', 'f0000000-0000-4000-8000-000000000002', 2,
     'f2000000-0000-4000-8000-000000000002', 1, 155000, 'invoice', 'Alfa Transport d.o.o.', 'Revised as agreed',
     interval '2 days', interval '3 days 19 hours'),
    ('f2000000-0000-4000-8000-000000000004', 'f0000000-0000-4000-8000-000000000003', 1, null, 1, 240000,
     'invoice_and_pod', 'Alfa Transport d.o.o.', 'Ocean freight and THC at origin', interval '2 days',
     interval '6 days')) as b(id, thread, version, previous, listing_version, amount, trigger, payee, notes, valid, age)
on conflict do nothing;

-- The booked two: the snapshot as acceptance makes it.
insert into public.lq_agreements (id, thread_id, bid_id, snapshot, created_at)
select a.id::uuid, t.id, a.bid::uuid,
       jsonb_build_object('listing', (select to_jsonb(v) || jsonb_build_object('status', 'open', 'version', 1)
                                        from public.lq_listings v where v.id = t.listing_id),
                          'details', app.agreement_details((select p.details from public.lq_listing_private p
                                                             where p.listing_id = t.listing_id))),
       app.utc_text(now() - a.age)
  from (values ('f3000000-0000-4000-8000-000000000002', 'f0000000-0000-4000-8000-000000000002',
                'f2000000-0000-4000-8000-000000000003', interval '3 days 18 hours'),
               ('f3000000-0000-4000-8000-000000000003', 'f0000000-0000-4000-8000-000000000003',
                'f2000000-0000-4000-8000-000000000004', interval '5 days 20 hours')) as a(id, thread, bid, age)
  join app.threads t on t.id = a.thread::uuid
on conflict do nothing;

insert into app.freight_progress (agreement_id, version, status, reference)
values ('f3000000-0000-4000-8000-000000000003', 3, 'booked', 'MSKU 123456-5')
on conflict do nothing;
insert into app.freight_events (id, agreement_id, action, note, reference, created_by, created_at) values
  ('f4000000-0000-4000-8000-000000000001', 'f3000000-0000-4000-8000-000000000003', 'accepted', '', '',
   'b0000000-0000-4000-8000-000000000001', app.utc_text(now() - interval '5 days 20 hours')),
  ('f4000000-0000-4000-8000-000000000002', 'f3000000-0000-4000-8000-000000000003', 'booking_requested', '', '',
   'a0000000-0000-4000-8000-000000000002', app.utc_text(now() - interval '5 days')),
  ('f4000000-0000-4000-8000-000000000003', 'f3000000-0000-4000-8000-000000000003', 'booked',
   'Vessel cut-off Friday 12:00', 'MSKU 123456-5', 'a0000000-0000-4000-8000-000000000002',
   app.utc_text(now() - interval '4 days'))
on conflict do nothing;
