// What every browser test file starts from: the pages built by tests/browser/run served on their
// own loopback origin, one Chromium for the file, and the users' sessions as the pages keep them
// in their storage. node:test runs each file in a process of its own, so the state here is the
// file's.
import assert from 'node:assert/strict';
import { randomUUID } from 'node:crypto';
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before } from 'node:test';
import { createClient } from '@supabase/supabase-js';

import { memoryStorage, password, publishableKey, signedIn, url } from '../backend/helpers.mjs';
import { launchChromium, serveSite } from './site.mjs';

const webRoot = process.env.LORNAVI_TEST_WEB;
if (!webRoot) throw new Error('run these tests through tests/browser/run');

/** The file's site origin (`site`), its browser (`browser`) and scratch folder (`files`). */
const w = {};
const sessions = new Map();

/**
 * Registers the file's start and end: the site and the browser, and with `scratch` a temporary
 * folder whose name starts with it (removed at the end). Answers the object they are kept in,
 * filled once the file's tests run; the file may keep its own fixtures in it too.
 */
export function useBrowser({ scratch } = {}) {
  before(async () => {
    ({ server: w.server, site: w.site } = await serveSite(webRoot));
    w.browser = await launchChromium();
    if (scratch) w.files = mkdtempSync(join(tmpdir(), scratch));
  });
  after(async () => {
    await w.browser?.close();
    w.server?.close();
    if (w.files) rmSync(w.files, { recursive: true, force: true });
  });
  return w;
}

/** `user` signed in once for the whole file: a client of the pages' library and its session. */
export function signIn(user) {
  if (!sessions.has(user.id)) sessions.set(user.id, signedIn(user));
  return sessions.get(user.id);
}

/** Calls `name` as `user` and answers its data; any error fails the test. */
export async function rpc(user, name, args) {
  const { client } = await signIn(user);
  const { data, error } = await client.rpc(name, args);
  assert.equal(error, null, `${name}: ${JSON.stringify(error)}`);
  return data;
}

/**
 * Sends `command` to `org`'s workspace as `user` would from another device, on the workspace at
 * `expectedRevision`; a refusal fails the test with the service's answer.
 */
export async function workspaceCommand(user, org, command, expectedRevision = 0) {
  const { client } = await signIn(user);
  const { error } = await client.functions.invoke('lornav-workspace', {
    body: {
      orgId: org,
      requestId: randomUUID(),
      expectedRevision,
      operation: { type: 'command', command },
    },
  });
  assert.equal(error, null, `${command.type}: ${await error?.context?.text?.()}`);
}

/** The workspace command that records the organisation's company `name`; `over` replaces keys. */
export const companyCommand = (name, over = {}) => ({
  type: 'company',
  value: {
    name,
    country: 'RS',
    registrationNumber: '20481632',
    address: 'Bulevar oslobođenja 1, Novi Sad',
    email: 'office@example.test',
    phone: '',
    ...over,
  },
});

/**
 * Signs `user` in through the pages' client library with the pages' own storage key, and answers
 * the session text that library stores.
 */
export async function storedSession(user) {
  const storage = memoryStorage();
  const client = createClient(url, publishableKey, {
    auth: {
      storage,
      storageKey: 'lornav-cloud-auth',
      persistSession: true,
      autoRefreshToken: false,
      detectSessionInUrl: false,
      flowType: 'pkce',
    },
  });
  const { error } = await client.auth.signInWithPassword({ email: user.email, password });
  assert.equal(error, null);
  const text = storage.getItem('lornav-cloud-auth');
  assert.ok(text);
  return text;
}

/**
 * A browser profile (a device) whose pages find `session` (a stored session text, or null for a
 * visitor) in their storage and read `language` (none set when null). Other options go to the
 * browser context.
 */
export async function newDevice(session, { language = 'en', ...options } = {}) {
  const context = await w.browser.newContext(options);
  await context.addInitScript(
    ([value, lang]) => {
      if (lang !== null && localStorage.getItem('lornav-language') === null)
        localStorage.setItem('lornav-language', lang);
      if (value !== null && !localStorage.getItem('lornav-cloud-auth'))
        localStorage.setItem('lornav-cloud-auth', value);
    },
    [session, language],
  );
  return context;
}

/** A device as `newDevice`, signed in as `user` (once for the file), or a visitor's for null. */
export async function deviceOf(user, options) {
  const session = user ? JSON.stringify((await signIn(user)).session) : null;
  return newDevice(session, options);
}

/**
 * A tab of `context` at `path` of the site (a route such as `#/market`, or a page beside the
 * pages); its page errors are collected in `page.errors`. `timeout` becomes the tab's default
 * wait; `prepare(page)` runs before it loads (its dialog handling, say).
 */
export async function openPage(context, path, { timeout, prepare } = {}) {
  const page = await context.newPage();
  page.errors = [];
  if (timeout !== undefined) page.setDefaultTimeout(timeout);
  page.on('pageerror', (error) => page.errors.push(String(error)));
  prepare?.(page);
  await page.goto(`${w.site}/${path}`);
  return page;
}

/**
 * The bytes of a picture of `type` as this Chromium encodes it: `width` × `height` of a
 * gradient (so that the encoder has something to compress), padded with zeros to `size` bytes
 * when given.
 */
export async function pictureBytes(page, type, { width = 320, height = 240, size = 0 } = {}) {
  const base64 = await page.evaluate(
    async ([wanted, w, h]) => {
      const canvas = new globalThis.OffscreenCanvas(w, h);
      const context = canvas.getContext('2d');
      const gradient = context.createLinearGradient(0, 0, w, h);
      gradient.addColorStop(0, '#1d4e89');
      gradient.addColorStop(1, '#f2a541');
      context.fillStyle = gradient;
      context.fillRect(0, 0, w, h);
      const blob = await canvas.convertToBlob({ type: wanted, quality: 0.9 });
      if (blob.type !== wanted) throw new Error(`canvas made ${blob.type}, not ${wanted}`);
      const bytes = new Uint8Array(await blob.arrayBuffer());
      let text = '';
      for (const byte of bytes) text += String.fromCharCode(byte);
      return btoa(text);
    },
    [type, width, height],
  );
  const bytes = Buffer.from(base64, 'base64');
  return size > bytes.length ? Buffer.concat([bytes, Buffer.alloc(size - bytes.length)]) : bytes;
}
