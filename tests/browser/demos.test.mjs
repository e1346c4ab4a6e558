// Browser end-to-end: the showcase, the forwarding and the standing-service demos a visitor opens
// without signing in, in Chromium on the pages built for the test gateway. Each is played to its
// end, survives a reload, and sends nothing to the backend.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { deviceOf, openPage, useBrowser } from './fixture.mjs';

useBrowser();
const backend = process.env.LORNAVI_TEST_URL;

/** A visitor's tab at `path`, with every request it makes to the backend's origin collected. */
async function visitorTab(path) {
  const context = await deviceOf(null);
  const page = await openPage(context, path, {
    prepare: (tab) => {
      tab.backendRequests = [];
      tab.on('request', (request) => {
        if (request.url().startsWith(backend)) tab.backendRequests.push(request.url());
      });
    },
  });
  return { context, page };
}

/** The rows the showcase board shows now. */
const boardRows = (page) => page.getByRole('button', { name: 'Open and bid' });

/** Waits until the showcase board shows `count` rows: it draws them a few per frame. */
async function rowsShown(page, count) {
  await page.waitForFunction(
    (n) =>
      [...globalThis.document.querySelectorAll('button.showcase-button')].filter(
        (b) => b.textContent === 'Open and bid',
      ).length === n,
    count,
  );
}

describe('the showcase', () => {
  test('plays one road job from the offer to the rating, kept over a reload', async () => {
    const { context, page } = await visitorTab('#/showcase');
    try {
      await page.getByRole('button', { name: 'Two pallets of parts' }).click();
      await page.getByText('Open for offers').waitFor();
      await page.getByLabel('Whole-job price').fill('120');
      await page.getByLabel('Payment').selectOption('2');
      await page.getByRole('button', { name: 'Send demo offer' }).click();
      // The shipper's view follows the offer, with the two other carriers' dearer ones.
      await page.getByText('Demo Logistics: 120 EUR').waitFor();
      for (const offer of ['Demo Carrier B: 145 EUR', 'Demo Carrier C: 160 EUR'])
        assert.equal(await page.getByText(offer).count(), 1, offer);
      await page.getByRole('button', { name: 'Accept demo offer' }).click();
      await page.getByLabel('Write a demo message').fill('<b>Gate 2?</b>');
      await page.getByRole('button', { name: 'Send message' }).click();
      await page.getByText('<b>Gate 2?</b>').waitFor();

      await page.getByRole('button', { name: 'Dispatcher', exact: true }).last().click();
      await page.getByRole('button', { name: 'Assign vehicle and driver' }).click();
      await page.getByText('Assigned to Demo Marko · Demo van NS-DEMO').waitFor();
      await page.getByRole('button', { name: 'Driver', exact: true }).last().click();
      await page.getByRole('heading', { name: 'Next stop: 10115 Berlin DE' }).waitFor();
      await page.getByRole('button', { name: 'Picked up' }).click();
      await page.getByRole('heading', { name: 'Next stop: 21000 Novi Sad RS' }).waitFor();
      await page.getByRole('button', { name: 'Delivered' }).click();
      await page.getByText(/^Job completed/).waitFor();
      await page.getByLabel('Rate cooperation (demo)').selectOption('4');

      await page.reload();
      await page.getByRole('tab', { name: 'Driver' }).click();
      assert.equal(await page.getByLabel('Rate cooperation (demo)').inputValue(), '4');
      await page.getByRole('tab', { name: 'Offers and chat' }).click();
      await page.getByText(/^Job completed/).waitFor();
      await page.getByText('120 EUR · Immediately after delivery').waitFor();
      assert.equal(await page.getByText('<b>Gate 2?</b>').count(), 1);
      assert.equal(await page.locator('.showcase-chat b').count(), 0);
      assert.equal(await page.getByLabel('Write a demo message').count(), 0);
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.backendRequests, []);
    } finally {
      await context.close();
    }
  });

  test('filters the board by the demo company areas and keeps them over a reload', async () => {
    const { context, page } = await visitorTab('#/showcase');
    try {
      await rowsShown(page, 18);
      await page.getByText('Example company areas').click();
      await page.getByRole('checkbox', { name: 'Sea' }).check();
      await page.getByRole('button', { name: '40HC container — terminal to terminal' }).waitFor();
      await rowsShown(page, 2);

      await page.reload();
      await page.getByText('Example company areas').click();
      assert.ok(await page.getByRole('checkbox', { name: 'Sea' }).isChecked());
      await rowsShown(page, 2);
      await page.getByRole('button', { name: '40HC container — terminal to terminal' }).waitFor();
      // Switched off, the filter shows the whole board again.
      await page.getByRole('checkbox', { name: 'Automatic company filter' }).uncheck();
      await rowsShown(page, 18);
      assert.equal(await boardRows(page).count(), 18);
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.backendRequests, []);
    } finally {
      await context.close();
    }
  });
});

describe('the forwarding demo', () => {
  test('plays the air scenario from request to rating, kept over a reload', async () => {
    const { context, page } = await visitorTab('#/forwarding-demo');
    try {
      await page.getByRole('button', { name: 'Continue to quote' }).click();
      await page.getByRole('textbox', { name: 'Currency' }).fill('usd');
      await page.getByRole('button', { name: 'Show quote to buyer' }).click();
      await page.getByText('1250 USD').waitFor();
      await page.getByRole('button', { name: 'Accept demo quote' }).click();
      await page.getByLabel('Message').fill('Pickup at gate 4?');
      await page.getByRole('button', { name: 'Add demo message' }).click();
      for (const milestone of [
        'Booking requested',
        'Agent confirmed booking',
        'Cargo received',
        'Shipment departed',
        'Shipment arrived',
        'Agreed delivery completed',
      ]) {
        await page
          .getByRole('button', { name: `Confirm next demo milestone: ${milestone}` })
          .click();
      }
      await page.getByRole('combobox', { name: 'Agent rating' }).selectOption('5');

      await page.reload();
      await page.getByRole('heading', { name: '4. Agent: fulfil agreed scope' }).waitFor();
      assert.equal(await page.getByRole('combobox', { name: 'Agent rating' }).inputValue(), '5');
      assert.equal(await page.getByText('Pickup at gate 4?').count(), 1);
      assert.equal(await page.getByRole('button', { name: 'Add demo message' }).count(), 0);

      await page.getByRole('button', { name: 'SR' }).click();
      await page.getByRole('heading', { name: '4. Agent: izvršenje dogovorenog obima' }).waitFor();
      assert.equal(await page.evaluate(() => globalThis.document.documentElement.lang), 'sr-Latn');
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.backendRequests, []);
    } finally {
      await context.close();
    }
  });
});

describe('the standing-service demo', () => {
  test('turns an enquiry into a completed job, expires the offer, and keeps both over a reload', async () => {
    const { context, page } = await visitorTab('#/service-demo');
    try {
      await page
        .getByRole('textbox', { name: 'Cargo and requirements' })
        .fill('Two pallets, 300 kg');
      await page.getByRole('button', { name: 'Send private enquiry' }).click();
      await page.getByRole('heading', { name: 'Private demo jobs · 1' }).waitFor();
      await page.getByRole('textbox', { name: 'Proposed total job price EUR' }).fill('12,5');
      await page.getByRole('button', { name: 'Provider confirms job' }).click();
      await page.getByText('12.5 EUR', { exact: true }).waitFor();
      await page.getByRole('button', { name: 'Complete this demo job' }).click();
      await page.getByText('Completed', { exact: true }).waitFor();

      await page.getByRole('button', { name: 'Skip 31 days — test expiry' }).click();
      await page.getByText('Offer expired').waitFor();
      assert.ok(await page.getByRole('button', { name: 'Send private enquiry' }).isDisabled());

      await page.reload();
      await page.getByText('Offer expired').waitFor();
      await page.getByText('Advertised tariff when enquiry was sent: 1.8 EUR').waitFor();
      assert.equal(await page.getByText('Completed', { exact: true }).count(), 1);

      await page.getByRole('link', { name: 'Rail, air and multimodal' }).click();
      await page.getByRole('heading', { name: 'DEMO · International freight exchange' }).waitFor();
      assert.deepEqual(page.errors, []);
      assert.deepEqual(page.backendRequests, []);
    } finally {
      await context.close();
    }
  });
});
