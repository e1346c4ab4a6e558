// What the deals and jobs tests share: two organisations with their members, a road load of the
// shipper's, the offer form filled as a carrier fills it and the acceptance as the shipper gives
// it, all through the English texts the user reads.
import { randomUUID } from 'node:crypto';

import { addMember, lit, makeOrg, makeUser, sql } from '../backend/helpers.mjs';
import { rpc } from './fixture.mjs';

export { rpc };

const T = {
  price: 'Price',
  payer: 'Payer',
  payee: 'Payee',
  validUntil: 'Valid until',
  scope: 'Scope of service',
  accept: 'Accept this offer',
  confirmation: 'Booking confirmation',
  accepted: 'Booking accepted',
};

/**
 * An organisation with a member for each of `roles` (the owner may accept); `reviewed` gives it
 * an approved company review, which offering transport on another organisation's load needs.
 */
export function organisation(
  name,
  {
    kind = 'carrier',
    reviewed = false,
    roles = ['owner', 'dispatcher', 'viewer'],
    prefix = 'deals',
  } = {},
) {
  const org = makeOrg(name, kind);
  const people = { org, name };
  for (const role of roles) {
    people[role] = makeUser(`${prefix}-${role}`);
    addMember(org, people[role].id, role, { canAccept: role === 'owner' });
  }
  if (reviewed) {
    sql(`insert into public.lq_verification_requests (org_id, applicant, kind, subject, path, status)
         values (${lit(org)}, ${lit(people.owner.id)}, 'company', 'Registry',
                 ${lit(`seeded/${randomUUID()}.pdf`)}, 'approved')`);
  }
  return people;
}

/** The UTC date `offset` days from today. */
export const day = (offset) =>
  new Date(Date.now() + offset * 86_400_000).toISOString().slice(0, 10);

export const roadDetails = () => ({
  mode: 'road',
  service: 'groupage',
  categories: ['pallets'],
  vehicleType: 'van',
  customs: 'non_customs',
  customsParty: 'carrier',
  kg: 900,
  pallets: 3,
  volumeM3: null,
  space: null,
  roadRequirements: null,
  askingPrice: { amountMinor: 120000, currency: 'EUR', paymentDays: 30 },
  fromDate: day(2),
  untilDate: day(5),
  description: 'Three pallets',
  originCountry: 'DE',
  originPostalCode: '01067',
  destinationCountry: 'RS',
  destinationPostalCode: '11000',
});

export const privateDetails = {
  origin: { place: 'Dock 7, Freiberger Straße 33', country: 'DE', postalCode: '01067' },
  destination: { place: 'Yard 9, Kneza Miloša 10', country: 'RS', postalCode: '11000' },
  contactName: 'Paula Pošiljalac',
  contactPhone: '+49 351 1234',
  contactEmail: 'paula@example.test',
  notes: 'Gate 4711',
};

/** Publishes a cargo listing of `people`'s organisation; answers its id and title. */
export async function publishLoad(people, details = roadDetails()) {
  const title = `Load ${randomUUID().slice(0, 8)}`;
  const id = await rpc(people.owner, 'lq_publish_draft', {
    p_id: randomUUID(),
    p_org: people.org,
    p_kind: 'cargo',
    p_title: title,
    p_origin: 'Dresden',
    p_destination: 'Beograd',
    p_public: details,
    p_private: privateDetails,
  });
  return { id, title };
}

/** The instant `hours` from now. */
export const later = (hours) => new Date(Date.now() + hours * 3_600_000).toISOString();

/** The terms of an offer as the offer form sends them. */
export const terms = (over = {}) => ({
  tax: 'excluded',
  paymentMethod: 'bank',
  paymentTrigger: 'delivery',
  paymentDays: 30,
  payer: 'Shipper',
  payee: 'Carrier',
  cashDetails: '',
  scope: 'Terminal to terminal',
  excluded: '',
  notes: '',
  ...over,
});

/** A local date and time `hours` ahead, as a datetime-local field takes it. */
export function localInput(hours) {
  const at = new Date(Date.now() + hours * 3_600_000);
  const pad = (n) => String(n).padStart(2, '0');
  return `${at.getFullYear()}-${pad(at.getMonth() + 1)}-${pad(at.getDate())}T${pad(at.getHours())}:${pad(at.getMinutes())}`;
}

export const count = (query) => Number(sql(query)[0][0]);

/** The messages tab of `org` with `thread` chosen, as an alert's link opens it. */
export const threadRoute = (org, thread) => `#/account/messages?org=${org}&resource=${thread}`;

/** Fills the offer form of `page` and sends it with `button`. */
export async function sendOffer(page, { price, scope, button }) {
  const form = page.locator('form.bid-form');
  await form.getByLabel(T.price).fill(price);
  await form.getByLabel(T.payer).fill('Elbe Shipper GmbH');
  await form.getByLabel(T.payee).fill('Dunav Prevoz d.o.o.');
  await form.getByLabel(T.validUntil).fill(localInput(48));
  await form.getByLabel(T.scope).fill(scope);
  await form.getByRole('button', { name: button }).click();
}

/** Accepts the newest offer shown on `page` (whose scope reads `scope`) through its dialog. */
export async function acceptNewestOffer(page, scope) {
  const offers = page.locator('.deal-newest-bid');
  await offers.getByText(scope).waitFor();
  await offers.getByRole('button', { name: T.accept }).click();
  const dialog = page.getByRole('dialog', { name: T.confirmation });
  await dialog.getByRole('button', { name: T.accept }).click();
  await dialog.waitFor({ state: 'detached' });
  await page.getByRole('heading', { name: T.accepted }).waitFor();
}
