// Browser end-to-end: the landing page of a visitor in Chromium, its language, the
// demonstration workspace it opens and keeps open for the browser session, the way in to
// sign-in, and a signed-in user who comes back to it through ?view=benefits. The landing page
// itself asks the backend nothing.
import assert from 'node:assert/strict';
import { before, describe, test } from 'node:test';

import { makeUser, password, url } from '../backend/helpers.mjs';
import { newDevice, openPage, storedSession, useBrowser } from './fixture.mjs';

const w = useBrowser();

before(() => {
  w.user = makeUser('landing');
});

/** The gateway addresses `page` asks for, as they happen. */
function backendRequests(page) {
  const seen = [];
  page.on('request', (request) => {
    if (request.url().startsWith(url)) seen.push(request.url().slice(url.length));
  });
  return seen;
}

const rows = (page) => page.locator('tbody tr, .board-cards li');

describe('landing page', () => {
  test('Serbian first, English on a click, then the demonstration opens and stays open', async () => {
    const context = await newDevice(null, { language: null });
    const page = await openPage(context, '', { timeout: 20_000 });
    const requests = backendRequests(page);

    await page.getByRole('heading', { name: 'Teret, flota i ture na jednom mestu' }).waitFor();
    assert.equal(await page.evaluate(() => globalThis.document.documentElement.lang), 'sr-Latn');
    await page.getByRole('button', { name: 'EN', exact: true }).click();
    await page.getByRole('heading', { name: 'Cargo, fleet and trips in one place' }).waitFor();
    assert.equal(await page.evaluate(() => globalThis.document.documentElement.lang), 'en');
    assert.equal(await page.evaluate(() => localStorage.getItem('lornav-language')), 'en');
    assert.equal(
      await page.getByRole('link', { name: 'How it works' }).getAttribute('href'),
      '/guide-en.html',
    );

    const pilot = page.getByRole('region', {
      name: 'Pilot programme: all available features free',
    });
    assert.equal(await pilot.getAttribute('data-policy-version'), '2026-10-15');
    const legal = page.getByRole('navigation', { name: 'Legal information' });
    assert.equal(
      await legal.getByRole('link', { name: 'Privacy' }).getAttribute('href'),
      '/privacy.html#en',
    );
    // The picture loads once it comes near the view, at its full size.
    const picture = page.locator('img[src="/assets/hero-logistika.webp"]');
    await picture.scrollIntoViewIfNeeded();
    await page.waitForFunction(
      () =>
        globalThis.document.querySelector('img[src="/assets/hero-logistika.webp"]')
          ?.naturalWidth === 1536,
    );
    await page.waitForTimeout(300);
    assert.deepEqual(requests, []);

    await page.getByRole('button', { name: 'Try the demonstration' }).click();
    await page.waitForFunction(() => globalThis.location.hash === '#/market');
    await rows(page).first().waitFor();
    assert.equal(await page.evaluate(() => sessionStorage.getItem('lornav-demo-open')), '1');
    assert.deepEqual(requests, []);

    // The same browser session gets the workspace, not the landing page, on a reload.
    await page.reload();
    await rows(page).first().waitFor();
    assert.equal(await page.getByRole('navigation', { name: 'Ways in' }).count(), 0);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('signing in from it opens the account area with the pilot programme and the legal links', async () => {
    const context = await newDevice(null);
    const page = await openPage(context, '', { timeout: 20_000 });
    await page.getByRole('link', { name: 'Sign in and save to the database' }).click();
    await page.getByRole('heading', { name: 'Sign in' }).waitFor();
    await page.getByLabel('Email').fill(w.user.email);
    await page.getByLabel('Password', { exact: true }).fill(password);
    await page.getByRole('button', { name: 'Sign in', exact: true }).click();
    await page.getByText('Email confirmed').waitFor();

    const pilot = page.getByRole('region', {
      name: 'Pilot programme: all available features free',
    });
    assert.equal(await pilot.getAttribute('data-policy-version'), '2026-10-15');
    const legal = page.getByRole('navigation', { name: 'Legal information' });
    assert.deepEqual(
      await legal
        .getByRole('link')
        .evaluateAll((links) => links.map((l) => l.getAttribute('href'))),
      ['/privacy.html#en', '/terms.html#en'],
    );
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('with a session, ?view=benefits shows it and the demonstration reads no cloud workspace', async () => {
    const context = await newDevice(await storedSession(w.user));
    const page = await openPage(context, '?view=benefits', { timeout: 20_000 });
    const requests = backendRequests(page);
    await page.getByRole('navigation', { name: 'Ways in' }).waitFor();
    await page.getByRole('button', { name: 'Try the demonstration' }).click();
    await page.waitForFunction(() => globalThis.location.hash === '#/showcase');
    await page.waitForTimeout(300);
    assert.deepEqual(
      requests.filter((path) => /lq_members|lq_organizations|lq_workspace_read/.test(path)),
      [],
    );
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
