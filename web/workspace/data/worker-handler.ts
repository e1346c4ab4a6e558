/**
 * What the workspace worker does with each message of the page: check the request, run it
 * against the page database or the in-memory cloud mirror, and answer with a reply that carries
 * the request's id. Messages are handled as they arrive, without waiting for earlier ones: every
 * write re-checks the stored revision inside its own transaction, so interleaved messages (or
 * the workers of other tabs) can only lose with `storage_conflict`, never overwrite each other.
 */
import { fail, isDomainError, type DomainErrorCode } from '../../domain/errors';
import { hasKey, isRecord, own, type JsonRecord } from '../../domain/validate';
import {
  MAX_WORKSPACE_REVISION,
  applyWorkspaceCommand,
  applyWorkspaceCommandToNormal,
  emptyWorkspace,
  parseWorkspaceBackup,
  type WorkspaceDocument,
} from '../../domain/workspace';
import { UI_LANGUAGES, type UiLanguage } from '../../i18n/language';
import { DEMO_REGISTRATION_NUMBER, buildDemoWorkspace } from './demo-data';
import {
  CURRENT_KEY,
  DEMO_KEY,
  type WorkspaceWorkerMessageType,
  type WorkspaceWorkerReply,
} from './protocol';
import { applyRecordChanges, recordsToDocument } from './records';
import { createWorkspaceStore, requireRevision, type WorkspaceStore } from './store';

export interface WorkspaceHandler {
  handle(message: unknown): Promise<WorkspaceWorkerReply>;
}

/** The organisation's cloud workspace as last loaded or patched, under its context key. */
interface CloudMirror {
  key: string;
  state: WorkspaceDocument;
}

/** Reads the fields of one request; a missing or mistyped field fails the request. */
class Fields {
  constructor(private readonly input: JsonRecord) {}

  private field(name: string): unknown {
    if (!hasKey(this.input, name)) fail('storage_unavailable');
    return own(this.input, name);
  }

  text(name: string): string {
    const value = this.field(name);
    if (typeof value !== 'string') fail('storage_unavailable');
    return value;
  }

  revision(name = 'revision'): number {
    const value = this.field(name);
    if (!Number.isSafeInteger(value) || (value as number) < 0) fail('storage_unavailable');
    return value as number;
  }

  flag(name: string): boolean {
    const value = this.field(name);
    if (typeof value !== 'boolean') fail('storage_unavailable');
    return value;
  }

  list(name: string): unknown[] {
    const value = this.field(name);
    if (!Array.isArray(value)) fail('storage_unavailable');
    return value;
  }

  language(): UiLanguage {
    const value = this.field('language');
    if (!(UI_LANGUAGES as readonly unknown[]).includes(value)) fail('invalid_choice');
    return value as UiLanguage;
  }

  /** A command is checked by the workspace rules themselves when it is applied. */
  command(): unknown {
    return this.field('command');
  }
}

function isDemoDocument(document: WorkspaceDocument): boolean {
  return document.company?.registrationNumber === DEMO_REGISTRATION_NUMBER;
}

function isEmptyDocument(document: WorkspaceDocument): boolean {
  return (
    document.company === null &&
    document.vehicles.length === 0 &&
    document.drivers.length === 0 &&
    document.trips.length === 0 &&
    document.market.listings.length === 0
  );
}

/** The next revision after `revision`, within the document's limit. */
function nextRevision(revision: number): number {
  if (revision >= MAX_WORKSPACE_REVISION) fail('invalid_number');
  return revision + 1;
}

/** A company command on the demo keeps the demo's registration number, whatever it sets. */
function demoCommand(command: unknown): unknown {
  if (!isRecord(command) || own(command, 'type') !== 'company') return command;
  const value = own(command, 'value');
  if (!isRecord(value)) return command;
  return { ...command, value: { ...value, registrationNumber: DEMO_REGISTRATION_NUMBER } };
}

type Action = (fields: Fields) => Promise<unknown> | unknown;

export function createWorkspaceHandler(
  factory: IDBFactory,
  now: () => Date = () => new Date(),
): WorkspaceHandler {
  const store: WorkspaceStore = createWorkspaceStore(factory, now);
  let mirror: CloudMirror | null = null;
  const nowText = (): string => now().toISOString();

  const mirrorFor = (key: string, revision?: number): CloudMirror => {
    if (mirror === null || mirror.key !== key) fail('storage_conflict');
    if (revision !== undefined && mirror.state.revision !== revision) fail('storage_conflict');
    return mirror;
  };

  const commit = (key: string, fields: Fields, demo: boolean): Promise<WorkspaceDocument> => {
    const command = fields.command();
    const revision = fields.revision();
    // The text the size limit was checked on is the text stored.
    return store.updateDocumentText(key, (current) => {
      if (demo && !isDemoDocument(current)) fail('cloud_profile_required');
      requireRevision(current, revision);
      return applyWorkspaceCommandToNormal(
        current,
        demo ? demoCommand(command) : command,
        nowText(),
      );
    });
  };

  const demoTarget = (fields: Fields): string => (fields.flag('separate') ? DEMO_KEY : CURRENT_KEY);

  const actions: Record<WorkspaceWorkerMessageType, Action> = {
    read: () => store.readDocument(CURRENT_KEY),
    'read-demo': () => store.readDocument(DEMO_KEY),
    export: async () => JSON.stringify(await store.readDocument(CURRENT_KEY)),
    'export-demo': async () => JSON.stringify(await store.readDocument(DEMO_KEY)),
    commit: (fields) => commit(CURRENT_KEY, fields, false),
    'commit-demo': (fields) => commit(DEMO_KEY, fields, true),
    demo: (fields) => {
      const language = fields.language();
      const revision = fields.revision();
      return store.updateDocument(demoTarget(fields), (current) => {
        requireRevision(current, revision);
        if (!isEmptyDocument(current)) fail('storage_conflict');
        return buildDemoWorkspace(language, nextRevision(current.revision), now());
      });
    },
    'demo-reset': (fields) => {
      const revision = fields.revision();
      return store.updateDocument(demoTarget(fields), (current) => {
        requireRevision(current, revision);
        if (!isDemoDocument(current)) fail('storage_conflict');
        return { ...emptyWorkspace(nowText()), revision: nextRevision(current.revision) };
      });
    },
    'validate-backup': (fields) => {
      parseWorkspaceBackup(fields.text('json'));
      return null;
    },
    restore: (fields) => {
      const revision = fields.revision();
      const restored = parseWorkspaceBackup(fields.text('json'));
      const document = { ...restored, revision: nextRevision(revision), updatedAt: nowText() };
      return store.writeDocument(document, revision, CURRENT_KEY);
    },
    'pending-read': (fields) => store.pending(fields.text('key')),
    'pending-write': (fields) => store.pending(fields.text('key'), { json: fields.text('json') }),
    'pending-clear': (fields) =>
      store.pending(fields.text('key'), { clearId: fields.text('requestId') }),
    'cloud-clear': () => {
      mirror = null;
      return null;
    },
    'cloud-load': (fields) => {
      const key = fields.text('key');
      const state = recordsToDocument(
        fields.list('rows'),
        fields.revision(),
        fields.text('updatedAt'),
      );
      mirror = { key, state };
      return state;
    },
    'cloud-validate': (fields) => {
      const { state } = mirrorFor(fields.text('key'), fields.revision());
      applyWorkspaceCommand(state, fields.command(), nowText());
      return null;
    },
    'cloud-patch': (fields) => {
      const key = fields.text('key');
      const revision = fields.revision();
      const { state } = mirrorFor(key, revision - 1);
      const next = applyRecordChanges(
        state,
        fields.list('changes'),
        revision,
        fields.text('updatedAt'),
      );
      mirror = { key, state: next };
      return next;
    },
    'cloud-export': (fields) => JSON.stringify(mirrorFor(fields.text('key')).state),
  };

  const isMessageType = (value: unknown): value is WorkspaceWorkerMessageType =>
    typeof value === 'string' && hasKey(actions, value);

  const handle = async (message: unknown): Promise<WorkspaceWorkerReply> => {
    const rawId = isRecord(message) ? own(message, 'id') : undefined;
    // A reply to a request without a usable id still goes out, under an id no caller waits for.
    const id = Number.isSafeInteger(rawId) && (rawId as number) > 0 ? (rawId as number) : 0;
    try {
      if (id === 0 || !isRecord(message)) fail('storage_unavailable');
      const type = own(message, 'type');
      if (!isMessageType(type)) fail('storage_unavailable');
      const result = await actions[type](new Fields(message));
      return { id, ok: true, result };
    } catch (error) {
      const code: DomainErrorCode = isDomainError(error) ? error.code : 'storage_unavailable';
      return { id, ok: false, code };
    }
  };

  return { handle };
}
