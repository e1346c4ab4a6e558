/**
 * Stand-ins at the edges of the workspace client's tests: a worker port that the test drives, an
 * in-memory worker call that keeps pending changes and the cloud mirror's key and revision by the
 * worker's rules, and a backend client with the members, organisations, workspace read and edge
 * function that the cloud workspace uses. Only tests import this module.
 */
import { FunctionsFetchError, FunctionsHttpError } from '@supabase/supabase-js';
import { DomainError, emptyWorkspace, type WorkspaceDocument } from '../../domain';
import type { BackendClient } from '../../shell/backend';
import type {
  CloudSnapshot,
  PendingCloudOperation,
  WorkerCall,
  WorkspaceWorkerMessage,
} from './protocol';
import type { WorkspaceWorkerPort } from './workspace-client';

/** A worker whose replies and failures the test sends by hand. */
export class FakeWorkerPort implements WorkspaceWorkerPort {
  readonly posted: Array<Record<string, unknown>> = [];
  terminated = false;
  refusePost = false;
  private readonly listeners = new Map<string, Array<(event: Event) => void>>();

  postMessage(message: unknown): void {
    if (this.refusePost) throw new DOMException('could not be cloned', 'DataCloneError');
    this.posted.push(message as Record<string, unknown>);
  }

  terminate(): void {
    this.terminated = true;
  }

  addEventListener(type: string, listener: (event: Event) => void): void {
    this.listeners.set(type, [...(this.listeners.get(type) ?? []), listener]);
  }

  emit(type: 'error' | 'messageerror'): void {
    for (const listener of this.listeners.get(type) ?? []) listener(new Event(type));
  }

  reply(data: unknown): void {
    const event = new MessageEvent('message', { data });
    for (const listener of this.listeners.get('message') ?? []) listener(event);
  }
}

function documentAt(revision: number): WorkspaceDocument {
  return { ...emptyWorkspace('2026-03-01T10:00:00.000Z'), revision };
}

function requestIdOf(json: string): string {
  return (JSON.parse(json) as PendingCloudOperation).requestId;
}

/**
 * The worker's pending store and cloud mirror in memory, by the worker's rules: one pending change
 * per key (another request id is `cloud_pending`), a clear deletes only its own id, and the mirror
 * accepts a command or a patch only for its key at the right revision.
 */
export class FakeWorkspaceWorker {
  readonly pending = new Map<string, string>();
  mirror: { key: string; revision: number } | null = null;
  readonly messages: WorkspaceWorkerMessage[] = [];
  /** Failure of the next `cloud-validate` (a command the mirror refuses). */
  validationFailure: DomainError | null = null;
  /** Failure of every call of these types (the page database refusing). */
  readonly failing = new Set<WorkspaceWorkerMessage['type']>();
  local: WorkspaceDocument = documentAt(0);
  demo: WorkspaceDocument = documentAt(0);

  readonly call: WorkerCall = ((message: WorkspaceWorkerMessage) =>
    this.handle(message)) as WorkerCall;

  types(): string[] {
    return this.messages.map((message) => message.type);
  }

  storedChange(key: string): PendingCloudOperation | null {
    const text = this.pending.get(key);
    return text === undefined ? null : (JSON.parse(text) as PendingCloudOperation);
  }

  private checkMirror(key: string, revision: number): void {
    if (this.mirror?.key !== key || this.mirror.revision !== revision) {
      throw new DomainError('storage_conflict');
    }
  }

  private async handle(message: WorkspaceWorkerMessage): Promise<unknown> {
    this.messages.push(message);
    await Promise.resolve();
    if (this.failing.has(message.type)) throw new DomainError('storage_unavailable');
    switch (message.type) {
      case 'pending-read':
        return this.pending.get(message.key) ?? null;
      case 'pending-write': {
        const stored = this.pending.get(message.key);
        if (stored !== undefined && requestIdOf(stored) !== requestIdOf(message.json)) {
          throw new DomainError('cloud_pending');
        }
        this.pending.set(message.key, message.json);
        return message.json;
      }
      case 'pending-clear': {
        const stored = this.pending.get(message.key);
        if (stored !== undefined && requestIdOf(stored) === message.requestId) {
          this.pending.delete(message.key);
        }
        return this.pending.get(message.key) ?? null;
      }
      case 'cloud-clear':
        this.mirror = null;
        return null;
      case 'cloud-load':
        this.mirror = { key: message.key, revision: message.revision };
        return documentAt(message.revision);
      case 'cloud-validate': {
        this.checkMirror(message.key, message.revision);
        const failure = this.validationFailure;
        this.validationFailure = null;
        if (failure) throw failure;
        return null;
      }
      case 'cloud-patch':
        this.checkMirror(message.key, message.revision - 1);
        this.mirror = { key: message.key, revision: message.revision };
        return documentAt(message.revision);
      case 'cloud-export':
        if (this.mirror?.key !== message.key) throw new DomainError('storage_conflict');
        return JSON.stringify(documentAt(this.mirror.revision));
      case 'read':
        return this.local;
      case 'export':
        return JSON.stringify(this.local);
      case 'read-demo':
        return this.demo;
      case 'export-demo':
        return JSON.stringify(this.demo);
      case 'commit-demo':
        if (message.revision !== this.demo.revision) throw new DomainError('storage_conflict');
        this.demo = documentAt(message.revision + 1);
        return this.demo;
      default:
        throw new Error(`unexpected message ${message.type}`);
    }
  }
}

export interface MemberRow {
  user_id: string;
  org_id: string;
  role: string;
  active: boolean;
}

export interface OrganizationRow {
  id: string;
  name: string;
  country: string;
  account_type: string;
}

type AuthListener = (event: string, session: { user: { id: string } } | null) => void;

/** What the edge function answers: a success body, or an error as the client library gives it. */
export type EdgeAnswer = { data: unknown } | { status: number; body: string } | 'network';

/** A backend with the workspace's tables, its read function and its edge function. */
export class FakeBackend {
  user: { id: string; email?: string } | null = null;
  sessionFails = false;
  members: MemberRow[] = [];
  organizations: OrganizationRow[] = [];
  /** Tables whose reads fail. */
  readonly failingTables = new Set<string>();
  snapshot: unknown = { records: [], revision: 0, updatedAt: '2026-03-01T10:00:00Z' };
  snapshotError: unknown = null;
  /** Answers of the edge function in call order; the last one repeats. */
  answers: EdgeAnswer[] = [];
  /** Runs while the edge function is "on the wire", before it answers. */
  duringInvoke: (() => void) | null = null;
  readonly reads: string[] = [];
  readonly invoked: PendingCloudOperation[] = [];
  readonly authListeners: AuthListener[] = [];

  emitAuth(userId: string | null): void {
    const session = userId === null ? null : { user: { id: userId } };
    for (const listener of this.authListeners) listener('SIGNED_IN', session);
  }

  private select(table: string, filters: Record<string, unknown>, single: boolean) {
    this.reads.push(table);
    if (this.failingTables.has(table)) {
      return { data: null, error: { code: '08006', message: 'connection failure' } };
    }
    const source: Array<Record<string, unknown>> =
      table === 'lq_members'
        ? (this.members as unknown as Array<Record<string, unknown>>)
        : (this.organizations as unknown as Array<Record<string, unknown>>);
    const rows = source.filter((row) =>
      Object.entries(filters).every(([column, value]) => row[column] === value),
    );
    if (!single) return { data: rows, error: null };
    if (rows.length !== 1) {
      return { data: null, error: { code: 'PGRST116', message: 'not exactly one row' } };
    }
    return { data: rows[0], error: null };
  }

  private query(table: string) {
    const filters: Record<string, unknown> = {};
    const builder = {
      select: () => builder,
      eq: (column: string, value: unknown) => {
        filters[column] = value;
        return builder;
      },
      single: () => Promise.resolve(this.select(table, filters, true)),
      then: <T>(resolve: (value: unknown) => T, reject?: (error: unknown) => T) =>
        Promise.resolve(this.select(table, filters, false)).then(resolve, reject),
    };
    return builder;
  }

  private async invoke(name: string, options: { body: PendingCloudOperation }) {
    if (name !== 'lornav-workspace') throw new Error(`unexpected function ${name}`);
    // The body crosses the wire as JSON.
    this.invoked.push(JSON.parse(JSON.stringify(options.body)) as PendingCloudOperation);
    this.duringInvoke?.();
    const answer = this.answers.length > 1 ? this.answers.shift() : this.answers[0];
    if (answer === undefined) throw new Error('no answer prepared');
    if (answer === 'network') {
      return { data: null, error: new FunctionsFetchError(new TypeError('Failed to fetch')) };
    }
    if ('data' in answer) return { data: answer.data, error: null };
    const response = new Response(answer.body, {
      status: answer.status,
      headers: { 'Content-Type': 'application/json' },
    });
    return { data: null, error: new FunctionsHttpError(response) };
  }

  /** The backend as the page's client library presents it. */
  client(): BackendClient {
    const fake = {
      auth: {
        getSession: async () => {
          if (this.sessionFails) {
            return { data: { session: null }, error: new Error('session storage unreadable') };
          }
          return { data: { session: this.user ? { user: this.user } : null }, error: null };
        },
        onAuthStateChange: (listener: AuthListener) => {
          this.authListeners.push(listener);
          return { data: { subscription: { unsubscribe: () => undefined } } };
        },
      },
      from: (table: string) => this.query(table),
      rpc: async (name: string, params: Record<string, unknown>) => {
        this.reads.push(`${name}(${JSON.stringify(params)})`);
        if (this.snapshotError) return { data: null, error: this.snapshotError };
        return { data: this.snapshot, error: null };
      },
      functions: {
        invoke: (name: string, options: { body: PendingCloudOperation }) =>
          this.invoke(name, options),
      },
    };
    return fake as unknown as BackendClient;
  }
}

/** A snapshot answer of the edge function at `revision`. */
export function snapshotAnswer(revision: number): { data: { snapshot: CloudSnapshot } } {
  return { data: { snapshot: { records: [], revision, updatedAt: '2026-03-01T10:05:00Z' } } };
}

/** A patch answer of the edge function at `revision`. */
export function patchAnswer(revision: number): { data: Record<string, unknown> } {
  return { data: { revision, updatedAt: '2026-03-01T10:05:00Z', changes: [] } };
}

/** An error answer of the edge function with the JSON body {error: code}. */
export function errorAnswer(status: number, code: string): EdgeAnswer {
  return { status, body: JSON.stringify({ error: code }) };
}
