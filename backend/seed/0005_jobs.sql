-- Demo data of the jobs: one job for each demo driver. Alfa's driver moves Beta's steel coils
-- (the booked road deal), the job the demo alerts lead to, with its pickup done. Beta, the
-- carrier of Alfa's own pallets (a second booked deal, Beta's free van asked for by Alfa), has
-- its driver on the way to the pickup. Times follow the moment the demo is loaded.

-- Beta's van on a capacity listing, booked by Alfa.
insert into app.listings (id, org_id, advertiser, advertiser_country, advertiser_account_type, kind, title,
                          origin_city, destination_city, status, version, public_details, created_at, closed_at)
select '5e000000-0000-4000-8000-000000000031'::uuid, o.id, o.name, o.country, o.account_type, 'capacity',
       'Van München → Novi Sad', 'München', 'Novi Sad', 'closed', 2,
       app.public_details(jsonb_build_object(
         'mode', 'road', 'service', 'groupage', 'categories', jsonb_build_array('pallets'), 'vehicleType', 'van',
         'customs', 'non_customs', 'customsParty', 'carrier', 'kg', 1200, 'pallets', 4, 'volumeM3', null,
         'space', null, 'roadRequirements', null,
         'askingPrice', jsonb_build_object('amountMinor', 90000, 'currency', 'EUR', 'paymentDays', 30),
         'description', 'Four pallets of spare parts.', 'originCountry', 'DE', 'originPostalCode', '80331',
         'destinationCountry', 'RS', 'destinationPostalCode', '21000',
         'fromDate', to_char(current_date + 1, 'YYYY-MM-DD'), 'untilDate', to_char(current_date + 3, 'YYYY-MM-DD')),
         'capacity'),
       now() - interval '2 days', now() - interval '1 day'
  from public.lq_organizations o where o.id = '0b000000-0000-4000-8000-00000000000b'
on conflict do nothing;

insert into public.lq_listing_private (listing_id, org_id, details)
select l.id, l.org_id, jsonb_build_object(
         'sourceDraftId', 'seed-31',
         'origin', jsonb_build_object('place', 'München, Lager Nord', 'country', 'DE', 'postalCode', '80331',
                                      'kind', 'address', 'contactName', 'Lager', 'phone', '+49 89 555 0300',
                                      'reference', 'PU-31', 'notes', ''),
         'destination', jsonb_build_object('place', 'Novi Sad, Industrijska zona', 'country', 'RS', 'postalCode', '21000',
                                           'kind', 'address', 'contactName', 'Prijem', 'phone', '+381 21 555 0400',
                                           'reference', '', 'notes', ''),
         'contactName', 'Berta Owner', 'contactPhone', '+49 89 555 0199', 'contactEmail', 'owner@beta.test', 'notes', '')
  from app.listings l where l.id = '5e000000-0000-4000-8000-000000000031'
on conflict do nothing;

insert into app.threads (id, listing_id, owner_org, bidder_org, kind, status, created_by, created_at) values
  ('f0000000-0000-4000-8000-000000000004', '5e000000-0000-4000-8000-000000000031',
   '0b000000-0000-4000-8000-00000000000b', '0a000000-0000-4000-8000-00000000000a', 'offer', 'closed',
   'a0000000-0000-4000-8000-000000000001', now() - interval '2 days')
on conflict do nothing;

insert into public.lq_bids (id, thread_id, version, previous_id, listing_version, amount_minor, currency, terms,
                            valid_until, created_at)
values ('f2000000-0000-4000-8000-000000000005', 'f0000000-0000-4000-8000-000000000004', 1, null, 1, 90000, 'EUR',
        jsonb_build_object('tax', 'excluded', 'paymentMethod', 'bank', 'paymentTrigger', 'delivery', 'paymentDays', 30,
                           'payer', 'Alfa Transport d.o.o.', 'payee', 'Beta Logistik GmbH', 'cashDetails', '',
                           'scope', 'Four pallets, München to Novi Sad', 'excluded', '', 'notes', ''),
        app.utc_text(now() + interval '1 day'), app.utc_text(now() - interval '1 day 2 hours'))
on conflict do nothing;

insert into public.lq_agreements (id, thread_id, bid_id, snapshot, created_at)
select 'f3000000-0000-4000-8000-000000000004'::uuid, t.id, 'f2000000-0000-4000-8000-000000000005'::uuid,
       jsonb_build_object('listing', (select to_jsonb(v) || jsonb_build_object('status', 'open', 'version', 1)
                                        from public.lq_listings v where v.id = t.listing_id),
                          'details', app.agreement_details((select p.details from public.lq_listing_private p
                                                             where p.listing_id = t.listing_id))),
       app.utc_text(now() - interval '1 day')
  from app.threads t where t.id = 'f0000000-0000-4000-8000-000000000004'
on conflict do nothing;

-- The two jobs, their stops and history.
insert into public.lq_jobs (id, agreement_id, provider_org, customer_org, title, status, version, driver_id, vehicle,
                            cargo, notes, start_at, end_at, time_zone, created_by, created_at)
values
  ('d0000000-0000-4000-8000-000000000001', 'f3000000-0000-4000-8000-000000000002',
   '0a000000-0000-4000-8000-00000000000a', '0b000000-0000-4000-8000-00000000000b', 'Steel coils Linz → Beograd',
   'in_progress', 2, 'a0000000-0000-4000-8000-000000000003',
   '{"label": "Coil-well trailer", "plate": "BG 123-AB"}', E'Four steel coils\n21000 kg',
   'Straps and edge protectors on board.', app.utc_text(date_trunc('hour', now()) - interval '6 hours'),
   app.utc_text(date_trunc('hour', now()) + interval '1 day'), 'Europe/Belgrade',
   'a0000000-0000-4000-8000-000000000002', app.utc_text(now() - interval '3 days')),
  ('d0000000-0000-4000-8000-000000000002', 'f3000000-0000-4000-8000-000000000004',
   '0b000000-0000-4000-8000-00000000000b', '0a000000-0000-4000-8000-00000000000a', 'Van München → Novi Sad',
   'assigned', 1, 'b0000000-0000-4000-8000-000000000003',
   '{"label": "Sprinter", "plate": "M-LG 4711"}', E'Four pallets of spare parts\n1200 kg', '',
   app.utc_text(date_trunc('hour', now()) + interval '20 hours'),
   app.utc_text(date_trunc('hour', now()) + interval '2 days'), 'Europe/Berlin',
   'b0000000-0000-4000-8000-000000000002', app.utc_text(now() - interval '20 hours'))
on conflict do nothing;

insert into public.lq_job_stops (id, job_id, ordinal, kind, site, address, contact_name, contact_phone, reference,
                                 notes, completed_at)
values
  ('d1000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000001', 0, 'pickup', 'Quay 4',
   '4020 Linz, quay 4 AT', 'Gate office', '+43 732 555 0100', 'PU-21', '', app.utc_text(now() - interval '5 hours')),
  ('d1000000-0000-4000-8000-000000000002', 'd0000000-0000-4000-8000-000000000001', 1, 'delivery', 'Receiving yard',
   '11000 Beograd, receiving yard RS', 'Receiving', '+381 11 555 0200', '', 'Call 30 minutes ahead.', null),
  ('d1000000-0000-4000-8000-000000000003', 'd0000000-0000-4000-8000-000000000002', 0, 'pickup', 'Lager Nord',
   '80331 München, Lager Nord DE', 'Lager', '+49 89 555 0300', 'PU-31', '', null),
  ('d1000000-0000-4000-8000-000000000004', 'd0000000-0000-4000-8000-000000000002', 1, 'delivery', 'Industrijska zona',
   '21000 Novi Sad, Industrijska zona RS', 'Prijem', '+381 21 555 0400', '', '', null)
on conflict do nothing;

insert into public.lq_job_events (id, job_id, action, note, created_by, created_at)
values
  ('d2000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000001', 'created', '',
   'a0000000-0000-4000-8000-000000000002', app.utc_text(now() - interval '3 days')),
  ('d2000000-0000-4000-8000-000000000002', 'd0000000-0000-4000-8000-000000000001', 'complete', '',
   'a0000000-0000-4000-8000-000000000003', app.utc_text(now() - interval '5 hours')),
  ('d2000000-0000-4000-8000-000000000003', 'd0000000-0000-4000-8000-000000000002', 'created', '',
   'b0000000-0000-4000-8000-000000000002', app.utc_text(now() - interval '20 hours'))
on conflict do nothing;

insert into public.lq_job_messages (id, job_id, sender_id, body, created_at)
values
  ('d3000000-0000-4000-8000-000000000001', 'd0000000-0000-4000-8000-000000000001',
   'a0000000-0000-4000-8000-000000000003', 'Loaded, leaving Linz now.', app.utc_text(now() - interval '5 hours')),
  ('d3000000-0000-4000-8000-000000000002', 'd0000000-0000-4000-8000-000000000001',
   'b0000000-0000-4000-8000-000000000002', 'Thanks! Receiving is open until 18:00.',
   app.utc_text(now() - interval '4 hours'))
on conflict do nothing;
