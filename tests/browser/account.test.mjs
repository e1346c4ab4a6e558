// Browser end-to-end of the account area as a person meets it, in Chromium against the local
// gateway: an account created in the form and confirmed through the mailed link gets its first
// profile; an owner's invitation is accepted by the invited colleague in a browser of their own;
// a forgotten password is replaced through the mailed link; Google sign-in through the gateway's
// stand-in sign-in page comes back to the pages signed in; a document submitted for review is
// approved by a reviewer and raises the company's verification score. Driven through the English
// texts the pages show.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, test } from 'node:test';

import {
  addMember,
  client,
  lastMail,
  lit,
  makeOrg,
  makeUser,
  password,
  sql,
} from '../backend/helpers.mjs';
import { deviceOf, openPage, pictureBytes, useBrowser } from './fixture.mjs';

const dataDir = process.env.LORNAVI_TEST_DATA_DIR;

const T = {
  signup: 'Create account',
  reset: 'Forgot password',
  email: 'Email',
  password: 'Password',
  confirm: 'Confirm password',
  checkEmail:
    'Check your email for a link if this account is eligible. Open it in the same browser where you started the request.',
  sendReset: 'Send password reset link',
  newPassword: 'Save new password',
  confirmed: 'Email confirmed',
  createOrg: 'Add company or personal profile',
  name: 'Company name / your name',
  country: 'Country (RS, DE…)',
  kind: 'How you use the platform',
  create: 'Save profile',
  team: 'Team',
  inviteEmail: 'Invitee email',
  invite: 'Prepare invitation',
  inviteReady:
    'Invitation prepared; no email was sent. Share the code with the invitee. It lasts seven days and requires their confirmed email.',
  inviteCode: 'Invitation code',
  previewInvite: 'Check invitation',
  acceptInvite: 'Accept membership',
  refresh: 'Refresh',
  verification: 'Verification',
  review: 'Review requests',
  subject: 'Person label or vehicle registration',
  file: 'Document (PDF, JPG or PNG, up to 8 MB)',
  upload: 'Submit for review',
  pending: 'Under review',
  approved: 'Approved',
  reason: 'Review explanation',
  approve: 'Approve document',
};

const w = useBrowser({ scratch: 'account-' });

const openAccount = (context) => openPage(context, '#/account', { timeout: 15_000 });

/** Waits for the newest mail to `to` that is not `previous` and answers its link. */
async function mailedLink(to, previous = null) {
  const until = Date.now() + 15_000;
  for (;;) {
    const mail = lastMail(to, dataDir);
    if (mail && mail.file !== previous) return mail.link;
    if (Date.now() > until) throw new Error(`no mail to ${to}`);
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

/** Width and height from a JPEG's frame header. */
function jpegSize(bytes) {
  assert.equal(bytes.readUInt16BE(0), 0xffd8, 'a JPEG');
  let at = 2;
  while (at + 9 < bytes.length) {
    const marker = bytes.readUInt16BE(at);
    const length = bytes.readUInt16BE(at + 2);
    if (marker >= 0xffc0 && marker <= 0xffc3)
      return { height: bytes.readUInt16BE(at + 5), width: bytes.readUInt16BE(at + 7) };
    at += 2 + length;
  }
  throw new Error('no frame header');
}

describe('account area', () => {
  test('an account created in the form is confirmed by the mailed link and gets its profile', async () => {
    const email = `new-${randomUUID()}@example.test`;
    const chosen = 'a long enough password 1';
    const context = await deviceOf(null);
    const page = await openAccount(context);
    await page.getByRole('button', { name: T.signup }).click();
    await page.getByLabel(T.email).fill(email);
    await page.getByLabel(T.password, { exact: true }).fill(chosen);
    await page.getByLabel(T.confirm).fill(chosen);
    await page.locator('form').getByRole('button', { name: T.signup }).click();
    await page.getByText(T.checkEmail).waitFor();

    // The link opens the pages in the same browser, which take the session from it.
    await page.goto(await mailedLink(email));
    await page.getByText(T.confirmed, { exact: true }).waitFor();
    await page.getByRole('heading', { name: T.createOrg }).waitFor();
    await page.getByLabel(T.name).fill('Nova Freight');
    await page.getByLabel(T.country).fill('rs');
    await page.getByLabel('Business registration number').fill('RS-108877');
    await page.getByRole('button', { name: T.create }).click();
    await page.getByRole('combobox', { name: /Active company/ }).waitFor();

    const rows = sql(`select o.name, o.country, m.role from public.lq_members m
                        join public.lq_organizations o on o.id = m.org_id
                        join auth.users u on u.id = m.user_id
                       where u.email = ${lit(email)}`);
    assert.deepEqual(rows, [['Nova Freight', 'RS', 'owner']]);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test("an owner's invitation is accepted by the invited colleague in their own browser", async () => {
    const org = makeOrg('Invite Freight');
    const owner = makeUser('invite-owner');
    addMember(org, owner.id, 'owner');
    const colleague = makeUser('invitee');

    const ownerDevice = await deviceOf(owner);
    const ownerPage = await openAccount(ownerDevice);
    await ownerPage.getByRole('button', { name: T.team, exact: true }).click();
    await ownerPage.getByLabel(T.inviteEmail).fill(colleague.email.toUpperCase());
    await ownerPage.getByRole('button', { name: T.invite }).click();
    await ownerPage.getByText(T.inviteReady).first().waitFor();
    const code = (await ownerPage.locator('.invite-ready code').textContent()).trim();
    assert.match(code, /^[a-f0-9-]{72}$/i);
    // Only the token's hash is kept.
    assert.deepEqual(
      sql(`select count(*) from app.invite_secrets where token_hash = ${lit(code.toLowerCase())}`),
      [['0']],
    );

    const colleagueDevice = await deviceOf(colleague);
    const colleaguePage = await openAccount(colleagueDevice);
    await colleaguePage.getByLabel(T.inviteCode).fill(code);
    await colleaguePage.getByRole('button', { name: T.previewInvite }).click();
    await colleaguePage.getByText('Invite Freight').first().waitFor();
    await colleaguePage.getByRole('button', { name: T.acceptInvite }).last().click();
    await colleaguePage.getByRole('combobox', { name: 'Active company / profile' }).waitFor();

    await ownerPage.getByRole('button', { name: T.refresh }).click();
    await ownerPage.getByRole('form', { name: colleague.email }).waitFor();
    const [[role, active]] = sql(`select role, active from public.lq_members
                                   where org_id = ${lit(org)} and user_id = ${lit(colleague.id)}`);
    assert.equal(active, 't');
    assert.notEqual(role, 'owner');
    assert.deepEqual([...ownerPage.errors, ...colleaguePage.errors], []);
    await ownerDevice.close();
    await colleagueDevice.close();
  });

  test("while another company's team is read, the rows left on screen can be neither seen, focused nor found by assistive technology", async () => {
    const owner = makeUser('two-companies');
    const [first, second] = ['First Haulage', 'Second Haulage'].map((name) => {
      const org = makeOrg(name);
      addMember(org, owner.id, 'owner');
      return org;
    });
    const driver = makeUser('first-driver');
    addMember(first, driver.id, 'driver');
    const dispatcher = makeUser('second-dispatcher');
    addMember(second, dispatcher.id, 'dispatcher');

    const context = await deviceOf(owner);
    const page = await openAccount(context);
    await page.getByRole('button', { name: T.team, exact: true }).click();
    const chooser = page.getByRole('combobox', { name: 'Active company / profile' });
    await chooser.selectOption(first);
    const row = page.locator(`form[aria-label="${driver.email}"]`);
    await page.getByRole('form', { name: driver.email }).waitFor();

    // The second company's membership read is held until the checks below are done.
    let release;
    const held = new Promise((resolve) => (release = resolve));
    await page.route(
      (address) =>
        address.pathname.endsWith('/rest/v1/lq_members') && address.search.includes(second),
      async (route) => {
        await held;
        await route.continue();
      },
    );
    await chooser.selectOption(second);
    await page.getByText('Loading account…', { exact: true }).waitFor();

    // The first company's rows are still in the document, to be redrawn for the second one.
    assert.equal(await row.count(), 1);
    const reached = await row.evaluate((form) => {
      const { document } = globalThis;
      const button = form.querySelector('button[type="submit"]');
      const before = document.activeElement;
      button.focus();
      return {
        visible: form.checkVisibility() || button.checkVisibility(),
        focused: document.activeElement === button,
        unchanged: document.activeElement === before,
      };
    });
    assert.deepEqual(reached, { visible: false, focused: false, unchanged: true });
    // The keyboard passes them by.
    await chooser.focus();
    for (let step = 0; step < 12; step += 1) {
      await page.keyboard.press('Tab');
      const inRows = await page.evaluate((email) => {
        const form = globalThis.document.activeElement?.closest('form');
        return form?.getAttribute('aria-label') === email;
      }, driver.email);
      assert.equal(inRows, false, `tab stop ${step + 1} is in a hidden row`);
    }
    // Chromium's own accessibility tree has none of their names.
    const cdp = await context.newCDPSession(page);
    const { nodes } = await cdp.send('Accessibility.getFullAXTree');
    const named = nodes.filter(
      (node) => !node.ignored && String(node.name?.value ?? '').includes(driver.email),
    );
    assert.deepEqual(named, []);
    assert.equal(await page.getByRole('form', { name: driver.email }).count(), 0);

    release();
    const shown = page.getByRole('form', { name: dispatcher.email });
    await shown.waitFor();
    assert.equal(await shown.evaluate((form) => form.checkVisibility()), true);
    await shown.getByRole('button', { name: 'Save' }).focus();
    assert.equal(
      await shown.evaluate((form) => form.contains(globalThis.document.activeElement)),
      true,
      'the new rows take focus',
    );
    assert.equal(await row.count(), 0);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('a forgotten password is replaced through the mailed link', async () => {
    const user = makeUser('forgot');
    const context = await deviceOf(null);
    const page = await openAccount(context);
    await page.getByRole('button', { name: T.reset }).click();
    await page.getByLabel(T.email).fill(user.email);
    await page.getByRole('button', { name: T.sendReset }).click();
    await page.getByText(T.checkEmail).waitFor();

    await page.goto(await mailedLink(user.email));
    const replacement = 'a brand new password 2';
    await page.getByLabel(T.password, { exact: true }).fill(replacement);
    await page.getByLabel(T.confirm).fill(replacement);
    await page.getByRole('button', { name: T.newPassword }).click();
    await page.getByText(T.confirmed, { exact: true }).waitFor();

    assert.ok((await client().auth.signInWithPassword({ email: user.email, password })).error);
    const again = await client().auth.signInWithPassword({
      email: user.email,
      password: replacement,
    });
    assert.equal(again.error, null);
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test('Google sign-in through the local sign-in page comes back signed in', async () => {
    const org = makeOrg('Google Freight');
    const user = makeUser('google');
    addMember(org, user.id, 'owner');
    const context = await deviceOf(null);
    const page = await openAccount(context);
    await page.getByRole('button', { name: 'Continue with Google' }).click();
    await page.waitForURL((address) => address.pathname === '/auth/v1/authorize');
    // A wrong password keeps the browser on the sign-in page, which must still be able to send
    // it back once the right one is given.
    for (const [given, outcome] of [
      ['not the password', () => page.getByRole('alert').waitFor()],
      [password, () => page.getByText(T.confirmed, { exact: true }).waitFor()],
    ]) {
      await page.getByLabel('E-mail').fill(user.email);
      await page.getByLabel('Password').fill(given);
      await page.getByRole('button', { name: 'Continue' }).click();
      await outcome();
    }
    await page.getByText(user.email).waitFor();
    await page.getByRole('combobox', { name: 'Active company / profile' }).waitFor();
    assert.equal(page.url(), `${w.site}/#/account`, 'the code and the query are gone');
    const stored = await page.evaluate(() => localStorage.getItem('lornav-cloud-auth'));
    assert.equal(JSON.parse(stored).user.id, user.id);
    assert.deepEqual(
      sql(`select count(*) from auth.identities
            where user_id = ${lit(user.id)} and provider = 'google'`),
      [['1']],
    );
    assert.deepEqual(page.errors, []);
    await context.close();
  });

  test("a document approved by a reviewer raises the company's verification score", async () => {
    const org = makeOrg('Review Freight', 'carrier');
    const owner = makeUser('verify-owner');
    addMember(org, owner.id, 'owner');
    // Reviewers work from a profile of their own, never one they review.
    const reviewer = makeUser('reviewer');
    addMember(makeOrg('Platform Review'), reviewer.id, 'owner');
    sql(`insert into app.reviewers (user_id) values (${lit(reviewer.id)})`);
    const pdf = join(w.files, 'identity.pdf');
    writeFileSync(pdf, '%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n%%EOF\n');

    const ownerDevice = await deviceOf(owner);
    const ownerPage = await openAccount(ownerDevice);
    await ownerPage.getByRole('button', { name: T.verification, exact: true }).click();
    await ownerPage.getByText('10%', { exact: true }).waitFor();
    await ownerPage.getByLabel(T.subject).fill('Managing director');
    await ownerPage.getByLabel(T.file).setInputFiles(pdf);
    await ownerPage.getByRole('button', { name: T.upload }).click();
    await ownerPage.getByText(`Managing director · ${T.pending}`).waitFor();

    const reviewerDevice = await deviceOf(reviewer);
    const reviewerPage = await openAccount(reviewerDevice);
    await reviewerPage.getByRole('button', { name: T.review, exact: true }).click();
    const request = reviewerPage.getByRole('form', { name: /Managing director/ });
    await request.getByLabel(T.reason).fill('Identity document checked');
    await request.getByRole('button', { name: T.approve }).click();
    await request.waitFor({ state: 'detached' });

    await ownerPage.getByRole('button', { name: T.refresh }).click();
    await ownerPage.getByText(`Managing director · ${T.approved}`).waitFor();
    await ownerPage.getByText('40%', { exact: true }).waitFor();
    assert.deepEqual([...ownerPage.errors, ...reviewerPage.errors], []);
    await ownerDevice.close();
    await reviewerDevice.close();
  });

  test('a PNG chosen as profile photo is kept as a 192 × 192 JPEG avatar', async () => {
    const org = makeOrg('Avatar Freight');
    const owner = makeUser('avatar-owner');
    addMember(org, owner.id, 'owner');
    const context = await deviceOf(owner);
    const page = await openAccount(context);
    const png = await pictureBytes(page, 'image/png', { width: 640, height: 360 });
    await page
      .getByLabel('Profile photo / logo')
      .setInputFiles({ name: 'logo.png', mimeType: 'image/png', buffer: png });
    const editor = page.locator('.member-profile-editor');
    await editor.getByRole('img', { name: 'Profile photo / logo' }).waitFor();
    await editor.getByRole('button', { name: 'Save profile' }).click();
    await page.getByText('Profile saved to your account.').waitFor();

    const [[avatar]] = sql(`select avatar from app.member_profiles where org_id = ${lit(org)}`);
    assert.match(avatar, /^data:image\/jpeg;base64,/);
    assert.deepEqual(jpegSize(Buffer.from(avatar.slice(23), 'base64')), {
      width: 192,
      height: 192,
    });
    assert.deepEqual(page.errors, []);
    await context.close();
  });
});
