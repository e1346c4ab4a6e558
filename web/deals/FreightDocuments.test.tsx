import { configure, fireEvent, render, screen, waitFor } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AccountEnvironmentContext } from '../account/environment';
import { freightDocumentTexts } from '../i18n/deal-texts';
import { FreightDocuments } from './FreightDocuments';
import { uploadRecordKey } from './documents';
import { DealsBackend, dealsEnvironment, refused, type Answer } from './test-backend';
import { HEAVY_TEST_TIMEOUT_MS, HEAVY_WAIT_TIMEOUT_MS } from '../domain/test-support';

// Whole components through rounds of loads: the longer limits of a busy machine.
configure({ asyncUtilTimeout: HEAVY_WAIT_TIMEOUT_MS });
vi.setConfig({ testTimeout: HEAVY_TEST_TIMEOUT_MS });

const T = freightDocumentTexts.en;
const KEY = uploadRecordKey('user-a', 'org-owner', 'thread-1');
const FIRST_ID = '00000000-0000-4000-8000-000000000001';

function pdf(name = 'a/b', size = 64): File {
  const body = new Uint8Array(size);
  body.set(new TextEncoder().encode('%PDF-1.7'));
  return new File([body], name, { type: 'application/pdf' });
}

/** Records documents in the thread's table unless `answer` says otherwise. */
function backendWith(answer?: () => Answer | null) {
  const backend = new DealsBackend();
  backend.functions.set('lq_add_freight_document', (args) => {
    const given = answer?.();
    if (given) return given;
    const rows = backend.rows('lq_freight_documents');
    if (!rows.some((row) => row.id === args.p_id)) {
      rows.push({
        id: args.p_id,
        thread_id: args.p_thread,
        owner_org: args.p_org,
        filename: args.p_filename,
        kind: args.p_kind,
        path: args.p_path,
        size: args.p_size,
        previous_id: args.p_previous,
        created_at: '2026-03-15T11:00:00.000Z',
      });
    }
    return { data: null, error: null };
  });
  return backend;
}

function show(backend: DealsBackend, writable = true, canEdit = true) {
  return render(
    <AccountEnvironmentContext.Provider value={dealsEnvironment(backend)}>
      <FreightDocuments
        threadId="thread-1"
        orgId="org-owner"
        userId="user-a"
        language="en"
        writable={writable}
        canEdit={canEdit}
      />
    </AccountEnvironmentContext.Provider>,
  );
}

/**
 * Chooses `file` and submits the form. The submit event is sent directly: jsdom does not see a
 * file chosen this way as filling the required input, so a click would stop at its check.
 */
async function choose(file: File) {
  await userEvent.upload(screen.getByLabelText(T.file), file, { applyAccept: false });
  fireEvent.submit(screen.getByRole('button', { name: T.send }));
}

beforeEach(() => localStorage.clear());
afterEach(() => localStorage.clear());

describe('freight documents', () => {
  it('stores the file under the thread, records it once and lists it', async () => {
    const backend = backendWith();
    show(backend);
    await choose(pdf());
    expect(await screen.findByText(`${'Packing list'} · a_b.pdf`)).toBeInTheDocument();
    expect([...backend.objects.keys()]).toEqual([`thread-1/${FIRST_ID}.pdf`]);
    expect(backend.argsOf('lq_add_freight_document')).toEqual([
      {
        p_id: FIRST_ID,
        p_thread: 'thread-1',
        p_org: 'org-owner',
        p_kind: 'packing_list',
        p_filename: 'a_b.pdf',
        p_path: `thread-1/${FIRST_ID}.pdf`,
        p_size: 64,
        p_previous: null,
      },
    ]);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.getByLabelText(T.file)).toHaveValue('');
  });

  it('refuses a file against the rules without any request', async () => {
    const backend = backendWith();
    show(backend);
    await screen.findByText(`${T.title} (0)`);
    await choose(new File(['plain text'], 'notes.txt', { type: 'text/plain' }));
    expect(await screen.findByRole('alert')).toHaveTextContent(T.failure);
    expect(backend.calls.filter((call) => call.kind !== 'table')).toEqual([]);
  });

  it('confirms an upload whose recording answer was lost after a reload, recording it once', async () => {
    let lost = true;
    const backend = backendWith(() =>
      lost ? { data: null, error: { message: 'Failed to fetch' } } : null,
    );
    const first = show(backend);
    await choose(pdf('invoice.PDF'));
    expect(await screen.findByRole('alert')).toHaveTextContent(T.failure);
    expect(JSON.parse(localStorage.getItem(KEY) ?? 'null')).toMatchObject({ p_id: FIRST_ID });
    expect(screen.getByRole('button', { name: T.send })).toBeDisabled();
    first.unmount();

    lost = false;
    show(backend);
    await userEvent.click(await screen.findByRole('button', { name: T.retry }));
    expect(await screen.findByText('Packing list · invoice.PDF')).toBeInTheDocument();
    const [sent, again] = backend.argsOf('lq_add_freight_document');
    expect(again).toEqual(sent);
    expect(backend.calls.filter((call) => call.name === 'upload')).toHaveLength(1);
    expect(backend.rows('lq_freight_documents')).toHaveLength(1);
    expect(localStorage.getItem(KEY)).toBeNull();
  });

  it('removes the uploaded object and the record when the recording is refused, and says why', async () => {
    const backend = backendWith(() => refused('P0001', 'document_limit'));
    show(backend);
    await choose(pdf());
    expect(await screen.findByRole('alert')).toHaveTextContent(/already holds 40 documents/);
    await waitFor(() => expect(backend.objects.size).toBe(0));
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(screen.queryByRole('button', { name: T.retry })).toBeNull();
    // The chosen file stays for another try.
    expect((screen.getByLabelText(T.file) as HTMLInputElement).files?.[0]?.name).toBe('a/b');
  });

  it('counts an object the storage already holds as uploaded', async () => {
    const backend = backendWith();
    backend.uploadAnswers.push({ data: null, error: { statusCode: '409', message: 'exists' } });
    show(backend);
    await choose(pdf());
    expect(await screen.findByText('Packing list · a_b.pdf')).toBeInTheDocument();
  });

  it('fails before any request when the record cannot be stored', async () => {
    const backend = backendWith();
    show(backend);
    await screen.findByText(`${T.title} (0)`);
    const setItem = Storage.prototype.setItem;
    Storage.prototype.setItem = () => {
      throw new Error('QuotaExceededError');
    };
    try {
      await choose(pdf());
      expect(await screen.findByRole('alert')).toHaveTextContent(T.failure);
    } finally {
      Storage.prototype.setItem = setItem;
    }
    expect(backend.calls.filter((call) => call.kind !== 'table')).toEqual([]);
    expect(screen.queryByRole('button', { name: T.retry })).toBeNull();
  });

  it('lists replaced versions apart and offers only own current documents of the kind as versions', async () => {
    const backend = backendWith();
    const row = (id: string, owner: string, kind: string, previous: string | null) => ({
      id,
      thread_id: 'thread-1',
      owner_org: owner,
      filename: `${id}.pdf`,
      kind,
      path: `thread-1/${id}.pdf`,
      size: 2049,
      previous_id: previous,
      created_at: '2026-03-15T10:00:00.000Z',
    });
    backend
      .rows('lq_freight_documents')
      .push(
        row('list-2', 'org-owner', 'packing_list', 'list-1'),
        row('list-1', 'org-owner', 'packing_list', null),
        row('theirs', 'org-bidder', 'packing_list', null),
        row('bill', 'org-owner', 'invoice', null),
      );
    show(backend);
    expect(await screen.findByText(`${T.title} (4)`)).toBeInTheDocument();
    expect(screen.getAllByText(/3 KB/)).toHaveLength(4);
    const versions = screen.getByLabelText(T.previous);
    expect([...(versions as HTMLSelectElement).options].map((option) => option.text)).toEqual([
      T.new,
      'list-2.pdf',
    ]);
    expect(screen.getByText(T.history).closest('details')).toHaveTextContent('list-1.pdf');
  });

  it.each<[string, string, { count?: number; writable?: boolean; canEdit?: boolean }]>([
    ['40 listed documents', 'disabled', { count: 40 }],
    ['a closed thread without an agreement', 'closed', { writable: false }],
    ['a viewer', 'absent', { canEdit: false }],
  ])(
    'with %s the form is %s',
    async (_name, expected, { count = 0, writable = true, canEdit = true }) => {
      const backend = backendWith();
      for (let index = 0; index < count; index += 1) {
        backend.rows('lq_freight_documents').push({
          id: `d${index}`,
          thread_id: 'thread-1',
          owner_org: 'org-bidder',
          filename: `d${index}.pdf`,
          kind: 'invoice',
          path: `thread-1/d${index}.pdf`,
          size: 10,
          previous_id: index > 0 ? `d${index - 1}` : null,
          created_at: '2026-03-15T10:00:00.000Z',
        });
      }
      show(backend, writable, canEdit);
      await screen.findByText(`${T.title} (${count})`);
      const send = screen.queryByRole('button', { name: T.send });
      if (expected === 'disabled') expect(send).toBeDisabled();
      else expect(send).toBeNull();
      if (expected === 'closed') expect(screen.getByText(T.closed)).toBeInTheDocument();
      if (expected === 'absent') expect(screen.queryByText(T.closed)).toBeNull();
    },
  );
});
