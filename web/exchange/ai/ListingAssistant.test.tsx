import { act, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { accountTexts } from '../../account/texts';
import { AI_ASSIST_TEXTS, AI_PENDING_TEXTS } from '../../i18n/ai-texts';
import { clearListingPrefill, readListingPrefill } from '../prefill';
import { photoCopy } from '../../i18n/photo-texts';
import { ASSIST_FUNCTION } from './backend';
import ListingAssistant, { type ListingAssistantProps } from './ListingAssistant';
import { aiPendingKey, type AiPendingScope } from './pending';
import { AiNetwork, answer, deferred, NOW, USER, type Reply } from './test-network';

const t = AI_ASSIST_TEXTS.en;
const account = accountTexts.en;
const pending = AI_PENDING_TEXTS.en;
const ORG = '11111111-1111-4111-8111-111111111111';
const OTHER_ORG = '22222222-2222-4222-8222-222222222222';
const TEXT_SCOPE: AiPendingScope = { userId: USER, orgId: ORG, operation: 'extract_text' };

const RESULT = {
  origin: 'Novi Sad',
  destination: 'Minhen',
  category: 'pallets',
  kg: 8500,
  pallets: 12,
  description: 'Tiles on 12 pallets',
  questions: ['Loading date?', 'Tail lift?'],
};

afterEach(() => {
  clearListingPrefill();
  window.location.hash = '';
});

function setup(network = new AiNetwork(), props: Partial<ListingAssistantProps> = {}) {
  const onDone = vi.fn(async () => undefined);
  const all: ListingAssistantProps = {
    orgId: ORG,
    language: 'en',
    enabled: true,
    onDone,
    ...props,
  };
  const view = render(<ListingAssistant {...all} />, { wrapper: network.wrapper });
  return { network, onDone, view, props: all };
}

async function send(text: string) {
  const user = userEvent.setup();
  const box = screen.getByRole('textbox');
  if (text !== '') {
    await user.clear(box);
    await user.type(box, text);
  }
  const submit = document.querySelector<HTMLButtonElement>('.listing-assistant [type=submit]');
  if (!submit) throw new Error('no submit button');
  await user.click(submit);
}

describe('ListingAssistant replies', () => {
  it.each<[string, Reply, string]>([
    ['ai_refunded', answer({ error: 'ai_refunded' }, 502), t.failed],
    ['ai_unconfigured', answer({ error: 'ai_unconfigured' }, 503), t.disabled],
    ['ai_budget_exhausted', answer({ error: 'ai_budget_exhausted' }, 402), account.budgetError],
    ['ai_not_enabled', answer({ error: 'ai_not_enabled' }, 403), account.budgetError],
    ['ai_rate_limit', answer({ error: 'ai_rate_limit' }, 429), account.budgetError],
    ['invalid_input', answer({ error: 'invalid_input' }, 400), account.budgetError],
    ['invalid_image', answer({ error: 'invalid_image' }, 400), account.budgetError],
  ])('%s ends the request', async (_, reply, message) => {
    const network = new AiNetwork();
    network.functions.set(ASSIST_FUNCTION, () => reply);
    const { onDone } = setup(network);
    await send('12 pallets Novi Sad to Munich');
    expect(await screen.findByText(message)).toBeTruthy();
    expect(network.storage.getItem(aiPendingKey(TEXT_SCOPE))).toBeNull();
    expect(screen.getByRole('button', { name: account.analyze })).toBeTruthy();
    expect(screen.queryByRole('button', { name: pending.discard })).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(1);
  });

  it('offers nothing more for text after ai_unconfigured, and still takes a photo', async () => {
    const network = new AiNetwork();
    network.functions.set(ASSIST_FUNCTION, () => answer({ error: 'ai_unconfigured' }, 503));
    setup(network);
    await send('12 pallets Novi Sad to Munich');
    expect(await screen.findByText(t.disabled)).toBeTruthy();
    const submit = screen.getByRole('button', { name: account.analyze }) as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).disabled).toBe(true);
    expect((screen.getByLabelText(t.photo) as HTMLInputElement).disabled).toBe(false);

    // A photo is another operation, with a processor of its own.
    const file = new File([new Uint8Array([1])], 'note.jpg', { type: 'image/jpeg' });
    await userEvent.upload(screen.getByLabelText(t.photo), file);
    const photoSubmit = await screen.findByRole('button', { name: t.analyzePhoto });
    expect((photoSubmit as HTMLButtonElement).disabled).toBe(false);
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).disabled).toBe(false);
    expect(network.bodies(ASSIST_FUNCTION)).toHaveLength(1);
  });

  it.each<[string, Reply]>([
    ['an unknown code', answer({ error: 'ai_pending' }, 409)],
    ['an unreadable body', new Response('<html>bad gateway</html>', { status: 502 })],
    ['a body without a code', answer({ message: 'oops' }, 500)],
    ['a reply without result', answer({ ok: true })],
    ['a result that is no object', answer({ result: 'done' })],
  ])('%s keeps the same request for a retry', async (_, reply) => {
    const network = new AiNetwork();
    const replies = [reply, answer({ result: RESULT })];
    network.functions.set(ASSIST_FUNCTION, () => replies.shift() ?? answer({}));
    const { onDone } = setup(network);
    await send('  12 pallets Novi Sad to Munich ');
    expect(await screen.findByText(t.pending)).toBeTruthy();
    expect(network.storage.getItem(aiPendingKey(TEXT_SCOPE))).not.toBeNull();
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).disabled).toBe(true);

    await send('');
    expect(await screen.findByText('Tiles on 12 pallets')).toBeTruthy();
    const [first, second] = network.bodies(ASSIST_FUNCTION);
    expect(first).toEqual({
      orgId: ORG,
      requestId: '00000000-0000-4000-8000-000000000001',
      operation: 'extract_text',
      text: '12 pallets Novi Sad to Munich',
      language: 'en',
    });
    expect(second).toEqual(first);
    expect(network.storage.getItem(aiPendingKey(TEXT_SCOPE))).toBeNull();
    expect(onDone).toHaveBeenCalledTimes(2);
  });

  it('shows the photo error when a photo cannot be prepared, and sends nothing', async () => {
    const network = new AiNetwork();
    network.photo = null;
    setup(network);
    const file = new File([new Uint8Array([1])], 'scan.gif', { type: 'image/gif' });
    await userEvent.upload(screen.getByLabelText(t.photo), file, { applyAccept: false });
    expect(await screen.findByText(photoCopy.en.error)).toBeTruthy();
    expect(screen.getByRole('button', { name: account.analyze })).toBeTruthy();
    expect(network.bodies(ASSIST_FUNCTION)).toEqual([]);
  });

  it('enters retry mode when the connection drops', async () => {
    const network = new AiNetwork();
    network.functions.set(ASSIST_FUNCTION, () => {
      throw new TypeError('Failed to fetch');
    });
    setup(network);
    await send('Beograd to Graz');
    expect(await screen.findByText(t.pending)).toBeTruthy();
    expect(screen.getByRole('button', { name: t.retry })).toBeTruthy();
    // The reminder and the way out show beside the retry.
    expect(screen.getByText(pending.hint)).toBeTruthy();
    expect(screen.getByRole('button', { name: pending.discard })).toBeTruthy();
  });
});

describe('ListingAssistant after a lost reply and a reload', () => {
  it('sends the same request for the same text and refuses another text', async () => {
    const network = new AiNetwork();
    network.functions.set(ASSIST_FUNCTION, () => {
      throw new TypeError('Failed to fetch');
    });
    const first = setup(network);
    await send('Beograd to Graz, 3 t');
    await screen.findByText(t.pending);
    first.view.unmount();

    // The page is reloaded: only the stored entry remains.
    network.functions.set(ASSIST_FUNCTION, () => answer({ result: RESULT }));
    setup(network);
    expect(await screen.findByText(pending.hint)).toBeTruthy();
    await send('Beograd to Graz, 4 t');
    expect(await screen.findByText(pending.hint)).toBeTruthy();
    expect(network.bodies(ASSIST_FUNCTION)).toHaveLength(1);

    await send('Beograd to Graz, 3 t');
    await screen.findByText('Tiles on 12 pallets');
    const bodies = network.bodies(ASSIST_FUNCTION);
    expect(bodies).toHaveLength(2);
    expect(bodies[1]?.requestId).toBe(bodies[0]?.requestId);
  });

  it('discards the reminder, after which a new request gets a new id', async () => {
    const network = new AiNetwork();
    network.storage.setItem(
      aiPendingKey(TEXT_SCOPE),
      JSON.stringify({
        version: 1,
        ...TEXT_SCOPE,
        requestId: '99999999-9999-4999-8999-999999999999',
        hash: '0'.repeat(64),
        createdAt: NOW - 900_000,
      }),
    );
    network.functions.set(ASSIST_FUNCTION, () => answer({ result: RESULT }));
    setup(network);
    // Expired: the storage text shows until the user discards the reminder.
    expect(await screen.findByText(pending.storage)).toBeTruthy();
    network.storage.refuse = true;
    await userEvent.click(screen.getByRole('button', { name: pending.discard }));
    expect(network.storage.length).toBe(1);
    network.storage.refuse = false;
    await userEvent.click(screen.getByRole('button', { name: pending.discard }));
    expect(network.storage.length).toBe(0);
    expect(screen.queryByText(pending.storage)).toBeNull();

    await send('Beograd to Graz');
    await screen.findByText('Tiles on 12 pallets');
    expect(network.bodies(ASSIST_FUNCTION)[0]?.requestId).toBe(
      '00000000-0000-4000-8000-000000000001',
    );
  });
});

describe('ListingAssistant result', () => {
  it('shows the suggestion and fills a listing draft once', async () => {
    const network = new AiNetwork();
    network.functions.set(ASSIST_FUNCTION, () =>
      answer({ result: { ...RESULT, kg: null, destination: 7, questions: [] } }),
    );
    setup(network, { language: 'sr' });
    await send('Novi Sad – Minhen, 12 paleta');
    const sr = AI_ASSIST_TEXTS.sr;
    await screen.findByText('Tiles on 12 pallets');
    const shown = [...document.querySelectorAll('.ai-result dd')].map((item) => item.textContent);
    expect(shown).toEqual([
      'Novi Sad',
      accountTexts.sr.unknown,
      sr.category_pallets,
      accountTexts.sr.unknown,
      '12',
      'Tiles on 12 pallets',
      accountTexts.sr.unknown,
    ]);
    await userEvent.click(screen.getByRole('button', { name: sr.useDraft }));
    expect(window.location.hash).toBe('#/market');
    expect(readListingPrefill()).toMatchObject({
      title: 'Tiles on 12 pallets',
      origin: { place: 'Novi Sad', country: '', kind: 'address' },
      destination: { place: '' },
      categories: ['pallets'],
      kg: null,
      pallets: 12,
      photos: [],
    });
  });

  it('sends a chosen photo as a photo request and carries it into the draft', async () => {
    const network = new AiNetwork();
    network.functions.set(ASSIST_FUNCTION, () => answer({ result: RESULT }));
    setup(network);
    const file = new File([new Uint8Array([1, 2, 3])], 'note.png', { type: 'image/png' });
    await userEvent.upload(screen.getByLabelText(t.photo), file);
    await userEvent.click(await screen.findByRole('button', { name: t.analyzePhoto }));
    await screen.findByText('Tiles on 12 pallets');
    expect(network.bodies(ASSIST_FUNCTION)[0]).toMatchObject({
      operation: 'extract_photo',
      text: '',
      image: network.photo?.dataUrl,
    });
    await userEvent.click(screen.getByRole('button', { name: t.useDraft }));
    expect(readListingPrefill()?.photos).toEqual([network.photo]);
  });
});

describe('ListingAssistant and the organisation', () => {
  it('drops a late answer after the organisation changed', async () => {
    const network = new AiNetwork();
    const late = deferred<Reply>();
    network.functions.set(ASSIST_FUNCTION, () => late.promise);
    const { onDone, view, props } = setup(network);
    await send('Beograd to Graz');
    await waitFor(() => expect(network.bodies(ASSIST_FUNCTION)).toHaveLength(1));
    view.rerender(<ListingAssistant {...props} orgId={OTHER_ORG} />);
    await act(async () => {
      late.resolve(answer({ result: RESULT }));
      await late.promise;
    });
    await new Promise((resolve) => setTimeout(resolve, 50));
    expect(screen.queryByText('Tiles on 12 pallets')).toBeNull();
    expect(onDone).not.toHaveBeenCalled();
    expect((screen.getByRole('textbox') as HTMLTextAreaElement).value).toBe('');
    // The old organisation's reminder stays for when the user comes back.
    expect(network.storage.getItem(aiPendingKey(TEXT_SCOPE))).not.toBeNull();
  });

  it('without a seat shows why and sends nothing', async () => {
    const network = new AiNetwork();
    setup(network, { enabled: false });
    expect(screen.getByText(account.noAi)).toBeTruthy();
    expect(
      (screen.getByRole('button', { name: account.analyze }) as HTMLButtonElement).disabled,
    ).toBe(true);
  });
});

describe('ListingAssistant processing texts', () => {
  it.each<[string, unknown, string, RegExp]>([
    ['local', { assist: 'local', photo: 'local', match: 'local' }, t.titleLocal, /no AI is used/],
    [
      'model',
      [{ assist: 'model', photo: 'off', match: 'model' }],
      t.titleModel,
      /AI model service/,
    ],
    ['unknown', null, t.titleOff, /platform's server\./],
  ])('%s', async (_, setting, title, consent) => {
    const network = new AiNetwork();
    network.rpcs.set('lq_ai_processing', () => answer(setting));
    setup(network);
    expect(await screen.findByRole('heading', { name: title })).toBeTruthy();
    expect(screen.getByText(consent)).toBeTruthy();
    expect(screen.queryByText(/Gemini/)).toBeNull();
  });
});
