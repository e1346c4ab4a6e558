// Browser end-to-end: private deals between two organisations, in Chromium against the local
// gateway. A carrier opens a shipper's load from the board, writes, offers (the shipper gets the
// toast) and revises; the shipper accepts and both save the same booking confirmation. A document
// whose recording answer was lost is recorded once on the retry. A sea agreement is taken to its
// delivery by the forwarder and rated by both sides, each rating hidden from the other side until
// both exist. A viewer reads a deal without any form. Everything is driven through the texts the
// user sees (English).
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { lit, sql } from '../backend/helpers.mjs';
import {
  acceptNewestOffer,
  count,
  day,
  later,
  organisation,
  publishLoad,
  rpc,
  sendOffer,
  terms,
  threadRoute,
} from './deal-fixture.mjs';
import { deviceOf, openPage as openTab, signIn, useBrowser } from './fixture.mjs';

/** What the user reads and clicks, as the English text tables word it. */
const T = {
  bid: 'Make a private offer',
  writeMessage: 'Message to the other party',
  sendMessage: 'Send message',
  refresh: 'Refresh',
  price: 'Price',
  sendOffer: 'Send offer',
  revise: 'Send revised offer',
  accept: 'Accept this offer',
  confirmation: 'Booking confirmation',
  accepted: 'Booking accepted',
  download: 'Download confirmation (.txt)',
  bidToast: 'New private offer',
  open: 'Open',
  chooseDocument: 'Choose document',
  addDocument: 'Add private document',
  retryRecord: 'Retry upload confirmation',
  documentFailure: 'Document upload is unconfirmed.',
  progressTitle: 'Forwarding shipment progress',
  reference: 'Booking / AWB / B/L / container reference',
  nextMilestone: /^Confirm next milestone: /,
  delivered: 'Delivery completed',
  rate: 'Rate the other party',
  rating: 'Rating 1–5',
  comment: 'Comment',
  rated: 'Rating saved.',
  readOnly: 'This chat is read-only.',
};

useBrowser();

/** A tab of the pages at `hash` whose page errors are collected in `errors`. */
const openPage = (context, hash) => openTab(context, hash, { timeout: 20_000 });

const seaDetails = () => ({
  mode: 'sea',
  service: 'container',
  categories: ['machines'],
  vehicleType: '',
  customs: 'by_agreement',
  customsParty: 'by_agreement',
  kg: 18000,
  pallets: null,
  volumeM3: 33,
  space: null,
  roadRequirements: null,
  askingPrice: null,
  container: '40HC',
  fromDate: day(3),
  untilDate: day(9),
  description: 'One 40 ft high cube',
  originCountry: 'HR',
  originPostalCode: '51000',
  destinationCountry: 'CN',
  destinationPostalCode: '200000',
  forwarding: {
    incoterm: 'FOB',
    namedPlace: 'Rijeka',
    scope: 'terminal_terminal',
    modeChoice: 'fixed_mode',
    shipment: 'fcl',
    containerType: '40HC',
    containerCount: 1,
    originCode: 'HRRJK',
    destinationCode: 'CNSHA',
  },
});

/**
 * Resolves once `page` has joined the realtime channel of `user`'s alerts: from then on an alert
 * reaches it as it is inserted.
 */
function alertChannelJoined(page, user) {
  const topic = `realtime:lornav-alerts:${user.id}`;
  return new Promise((resolve) => {
    page.on('websocket', (socket) =>
      socket.on('framereceived', (frame) => {
        const text = String(frame.payload);
        if (text.includes(topic) && text.includes('phx_reply') && text.includes('"ok"')) resolve();
      }),
    );
  });
}

/** Clicks the confirmation's download on `page` and answers the saved file's name and text. */
async function downloadConfirmation(page) {
  const [file] = await Promise.all([
    page.waitForEvent('download'),
    page.getByRole('button', { name: T.download }).click(),
  ]);
  const path = await file.path();
  return { name: file.suggestedFilename(), text: readFileSync(path, 'utf8') };
}

describe('a road deal', () => {
  test('the carrier writes, offers and revises, the shipper is alerted and accepts, both save the confirmation', async () => {
    const shipper = organisation('Elbe Shipper', { kind: 'customer' });
    const carrier = organisation('Dunav Prevoz', { reviewed: true });
    const load = await publishLoad(shipper);

    // The shipper keeps a page of the pages open: the carrier's offer arrives there as a toast.
    const shipperDevice = await deviceOf(shipper.owner);
    const shipperPage = await openTab(shipperDevice, '#/account/exchange', {
      timeout: 20_000,
      prepare: (tab) => (tab.joined = alertChannelJoined(tab, shipper.owner)),
    });
    await shipperPage.joined;

    // The carrier finds the load on the board and asks about it.
    const carrierDevice = await deviceOf(carrier.dispatcher);
    const page = await openPage(carrierDevice, '#/account/exchange');
    await page.locator('tbody tr', { hasText: load.title }).getByText(load.title).click();
    await page.getByRole('button', { name: T.bid }).click();
    await page.getByLabel(T.writeMessage).waitFor();
    const [[thread]] = sql(`select id from app.threads where listing_id = ${lit(load.id)}`);

    // A message is shown as text, never as markup.
    const body = 'Can you load on <b>Tuesday</b> morning?';
    await page.getByLabel(T.writeMessage).fill(body);
    await page.getByRole('button', { name: T.sendMessage }).click();
    await page.getByRole('log').getByText(body, { exact: true }).waitFor();
    assert.equal(await page.getByRole('log').locator('b').count(), 0);
    assert.equal(await page.getByLabel(T.writeMessage).inputValue(), '');

    await sendOffer(page, { price: '1150', scope: 'Door to door', button: T.sendOffer });
    const toast = shipperPage.getByRole('status').filter({ hasText: T.bidToast });
    await toast.waitFor();
    assert.equal(
      await toast.getByRole('link', { name: T.open }).getAttribute('href'),
      threadRoute(shipper.org, thread),
    );

    // The carrier revises before the shipper decides: the form starts from the sent offer.
    await page.locator('summary', { hasText: T.revise }).click();
    const form = page.locator('form.bid-form');
    assert.equal(await form.getByLabel(T.price).inputValue(), '1150');
    await sendOffer(page, { price: '1099.50', scope: 'Door to door, tail lift', button: T.revise });
    await page.getByText('Earlier versions (1)').waitFor();
    assert.deepEqual(
      sql(
        `select version, amount_minor from public.lq_bids where thread_id = ${lit(thread)} order by version`,
      ),
      [
        ['1', '115000'],
        ['2', '109950'],
      ],
    );

    // The shipper follows the toast to the thread and accepts the newest version.
    await toast.getByRole('link', { name: T.open }).click();
    await shipperPage.getByRole('log').getByText(body, { exact: true }).waitFor();
    await acceptNewestOffer(shipperPage, 'Door to door, tail lift');
    const [[agreement, acceptedBid]] = sql(
      `select a.id, b.version from public.lq_agreements a join public.lq_bids b on b.id = a.bid_id
        where a.thread_id = ${lit(thread)}`,
    );
    assert.equal(acceptedBid, '2');

    // Both sides save the same confirmation: the accepted version's terms and the private
    // addresses of the load, which only the agreement gives the carrier.
    const mine = await downloadConfirmation(shipperPage);
    await page.locator('.deals-heading').getByRole('button', { name: T.refresh }).click();
    await page.getByRole('heading', { name: T.accepted }).waitFor();
    const theirs = await downloadConfirmation(page);
    assert.equal(mine.name, `lornav-agreement-${agreement}.txt`);
    assert.equal(theirs.name, mine.name);
    const lines = mine.text.split('\n');
    assert.deepEqual(lines.slice(0, 2), [T.confirmation, agreement]);
    for (const expected of [
      load.title,
      'Price: EUR\u00a01,099.50',
      'Payer: Elbe Shipper GmbH',
      'Scope of service: Door to door, tail lift',
      'Dock 7, Freiberger Straße 33',
      'Yard 9, Kneza Miloša 10',
      'Paula Pošiljalac · +49 351 1234 · paula@example.test',
      'Gate 4711',
    ]) {
      assert.ok(
        lines.some((line) => line.includes(expected)),
        `${expected} in\n${mine.text}`,
      );
    }
    assert.ok(!mine.text.includes('1,150.00'), 'the replaced version is not the agreement');
    // The carrier's file names its counterparty, the shipper's the carrier; the rest is the same.
    const withoutParty = (text) =>
      text.split('\n').filter((line) => !/Elbe Shipper$|Dunav Prevoz$/.test(line));
    assert.deepEqual(withoutParty(theirs.text), withoutParty(mine.text));

    // The thread is closed for offers; its chat stays open.
    assert.equal(await page.locator('form.bid-form').count(), 0);
    await page.getByLabel(T.writeMessage).waitFor();
    assert.deepEqual([...page.errors, ...shipperPage.errors], []);
    await carrierDevice.close();
    await shipperDevice.close();
  });
});

/** A road thread between `shipper`'s load and `carrier`, with one offer from the carrier. */
async function roadThread(shipper, carrier) {
  const load = await publishLoad(shipper);
  const thread = await rpc(carrier.owner, 'lq_open_thread', {
    p_listing: load.id,
    p_org: carrier.org,
  });
  await rpc(carrier.owner, 'lq_submit_bid', {
    p_thread: thread,
    p_previous: null,
    p_amount: 98000,
    p_currency: 'EUR',
    p_terms: terms(),
    p_valid_until: later(48),
  });
  await rpc(carrier.owner, 'lq_send_message', {
    p_thread: thread,
    p_org: carrier.org,
    p_body: 'Offer sent, documents follow.',
  });
  return { load, thread };
}

describe('freight documents', () => {
  test('a document whose recording answer was lost is recorded once by the retry', async () => {
    const shipper = organisation('Document Shipper', { kind: 'customer' });
    const carrier = organisation('Document Carrier', { reviewed: true });
    const { thread } = await roadThread(shipper, carrier);

    const device = await deviceOf(carrier.dispatcher);
    const page = await openPage(device, threadRoute(carrier.org, thread));
    const pdf = Buffer.concat([Buffer.from('%PDF-1.4\n'), Buffer.alloc(2048, 0x20)]);
    await page.getByLabel(T.chooseDocument).setInputFiles({
      name: 'CMR scan.pdf',
      mimeType: 'application/pdf',
      buffer: pdf,
    });

    // The record reaches the gateway, which stores it; its answer never comes back.
    let reached = 0;
    await page.route('**/rest/v1/rpc/lq_add_freight_document', async (route) => {
      const answer = await route.fetch();
      reached += 1;
      assert.equal(answer.status(), 200);
      await route.abort('connectionreset');
    });
    await page.getByRole('button', { name: T.addDocument }).click();
    const retry = page.getByRole('button', { name: T.retryRecord });
    await retry.waitFor();
    await page.getByRole('alert').filter({ hasText: T.documentFailure }).waitFor();
    assert.equal(reached, 1);
    await page.unroute('**/rest/v1/rpc/lq_add_freight_document');

    // The kept record survives a reload and is sent again unchanged: still one document, whose
    // object is the one uploaded before the answer was lost.
    await page.reload();
    await retry.click();
    await retry.waitFor({ state: 'detached' });
    await page.getByText('Packing list · CMR scan.pdf').waitFor();
    const documents = sql(
      `select path, size, filename from public.lq_freight_documents where thread_id = ${lit(thread)}`,
    );
    assert.equal(documents.length, 1);
    assert.deepEqual(documents[0].slice(1), [String(pdf.length), 'CMR scan.pdf']);
    assert.equal(
      count(`select count(*) from storage.objects where bucket_id = 'lornav-freight-documents'
               and name like ${lit(`${thread}/%`)}`),
      1,
    );
    assert.equal(
      count(`select count(*) from storage.objects where name = ${lit(documents[0][0])}`),
      1,
    );

    // The other side downloads the same bytes.
    const other = await deviceOf(shipper.owner);
    const theirs = await openPage(other, threadRoute(shipper.org, thread));
    const [file] = await Promise.all([
      theirs.waitForEvent('download'),
      theirs.getByRole('button', { name: 'Download document' }).click(),
    ]);
    assert.deepEqual(readFileSync(await file.path()), pdf);
    assert.deepEqual([...page.errors, ...theirs.errors], []);
    await device.close();
    await other.close();
  });
});

describe('a sea deal', () => {
  test('the forwarder takes it to delivery; the ratings stay hidden from the other side until both rated', async () => {
    const shipper = organisation('Adria Shipper', { kind: 'customer' });
    const forwarder = organisation('Pacific Forwarding', { reviewed: true });
    const load = await publishLoad(shipper, seaDetails());
    const thread = await rpc(forwarder.owner, 'lq_open_thread', {
      p_listing: load.id,
      p_org: forwarder.org,
    });
    const bid = await rpc(forwarder.owner, 'lq_submit_bid', {
      p_thread: thread,
      p_previous: null,
      p_amount: 480000,
      p_currency: 'USD',
      p_terms: terms({
        forwardingQuote: {
          actualMode: 'sea',
          routePlan: 'Rijeka to Shanghai, direct call',
          priceStatus: 'fixed',
          charges: [{ kind: 'main', status: 'included', amountMinor: 480000 }],
        },
      }),
      p_valid_until: later(48),
    });
    const agreement = await rpc(shipper.owner, 'lq_accept_bid', { p_bid: bid });

    // The forwarder's dispatcher records each milestone from the form.
    const device = await deviceOf(forwarder.dispatcher);
    const page = await openPage(device, threadRoute(forwarder.org, thread));
    const progress = page.locator('section.forwarding-progress');
    await progress.getByText('Booking agreement accepted').first().waitFor();
    const milestones = [
      'Booking requested',
      'Agent confirmed booking',
      'Cargo received',
      'Shipment departed',
      'Shipment arrived',
      T.delivered,
    ];
    for (const milestone of milestones) {
      if (milestone === 'Agent confirmed booking')
        await progress.getByLabel(T.reference).fill('MSKU1234565');
      await progress.getByRole('button', { name: `Confirm next milestone: ${milestone}` }).click();
      await progress.locator('.forwarding-status').getByText(milestone).waitFor();
    }
    assert.equal(await progress.getByRole('button', { name: T.nextMilestone }).count(), 0);
    assert.deepEqual(
      sql(
        `select status, version from app.freight_progress where agreement_id = ${lit(agreement)}`,
      ),
      [['delivered', '7']],
    );

    // The forwarder rates first: the shipper's side sees no rating of theirs yet.
    const rateOn = async (tab, stars, comment) => {
      const form = tab.locator('form.forwarding-rating');
      await form.getByLabel(T.rating).selectOption(String(stars));
      await form.getByLabel(T.comment).fill(comment);
      await form.getByRole('button', { name: T.rate }).click();
      await form.getByText(T.rated).waitFor();
    };
    await rateOn(page, 4, 'Paperwork on time');
    const reviews = async (user) => {
      const { client } = await signIn(user);
      const { data, error } = await client
        .from('lq_reviews')
        .select('author_org, stars, comment')
        .eq('agreement_id', agreement);
      assert.equal(error, null);
      return data;
    };
    assert.deepEqual(await reviews(shipper.owner), []);
    assert.deepEqual(
      (await rpc(shipper.owner, 'lq_freight_progress', { p_agreement: agreement })).ownReviews,
      [],
    );

    const shipperDevice = await deviceOf(shipper.dispatcher);
    const shipperPage = await openPage(shipperDevice, threadRoute(shipper.org, thread));
    const theirProgress = shipperPage.locator('section.forwarding-progress');
    await theirProgress.locator('.forwarding-status').getByText(T.delivered).waitFor();
    // Only the provider records milestones.
    assert.equal(await theirProgress.getByRole('button', { name: T.nextMilestone }).count(), 0);
    assert.equal(await shipperPage.getByText('Paperwork on time').count(), 0);
    await rateOn(shipperPage, 5, 'Smooth handover');

    // Both rated: each side reads both ratings.
    const both = [
      { author_org: forwarder.org, stars: 4, comment: 'Paperwork on time' },
      { author_org: shipper.org, stars: 5, comment: 'Smooth handover' },
    ];
    const sorted = (rows) => [...rows].sort((a, b) => a.stars - b.stars);
    assert.deepEqual(sorted(await reviews(shipper.owner)), both);
    assert.deepEqual(sorted(await reviews(forwarder.viewer)), both);
    // The shipper's own view keeps only its own rating.
    await shipperPage.reload();
    await shipperPage.locator('form.forwarding-rating').getByText(`${T.rated} 5/5`).waitFor();
    assert.deepEqual([...page.errors, ...shipperPage.errors], []);
    await device.close();
    await shipperDevice.close();
  });
});

describe('a viewer', () => {
  test('reads a deal of their organisation without any form', async () => {
    const shipper = organisation('Viewer Shipper', { kind: 'customer' });
    const carrier = organisation('Viewer Carrier', { reviewed: true });
    const { thread } = await roadThread(shipper, carrier);

    for (const people of [carrier, shipper]) {
      const device = await deviceOf(people.viewer);
      const page = await openPage(device, threadRoute(people.org, thread));
      await page.getByRole('log').getByText('Offer sent, documents follow.').waitFor();
      await page.locator('.deal-newest-bid').getByText('Terminal to terminal').waitFor();
      await page.getByText(T.readOnly).waitFor();
      assert.equal(await page.locator('form').count(), 0, people.name);
      assert.equal(await page.locator('textarea, input[type=file]').count(), 0, people.name);
      for (const name of [T.sendMessage, T.sendOffer, T.revise, T.accept, T.addDocument]) {
        assert.equal(
          await page.getByRole('button', { name }).count(),
          0,
          `${people.name}: ${name}`,
        );
      }
      assert.deepEqual(page.errors, []);
      await device.close();
    }
  });
});
