/**
 * A stand-in for the desktop shell's injected bridge object, for tests: records commands,
 * answers them from a table and delivers native events to the page's listeners.
 */
import { vi } from 'vitest';
import type { BridgeEvent, DesktopBridge } from './platform';

type Answer = unknown | ((args: unknown) => unknown);

export interface FakeBridge {
  bridge: DesktopBridge;
  calls: Array<{ cmd: string; args: unknown }>;
  /** Sets how a command answers: a value, or a function (a thrown value rejects). */
  answer(cmd: string, value: Answer): void;
  emit(event: string, payload: unknown): void;
  listeners(event: string): number;
  install(): void;
  remove(): void;
}

export function fakeBridge(): FakeBridge {
  const answers = new Map<string, Answer>();
  const handlers = new Map<number, { event: string; handler: (e: BridgeEvent) => void }>();
  const calls: FakeBridge['calls'] = [];
  let nextId = 1;

  const invoke = vi.fn(async (cmd: string, args?: unknown) => {
    calls.push({ cmd, args });
    if (!answers.has(cmd)) return null;
    const answer = answers.get(cmd);
    return typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer;
  });

  const bridge: DesktopBridge = Object.freeze({
    invoke,
    listen: vi.fn(async (event: string, handler: (e: BridgeEvent) => void) => {
      const id = nextId++;
      handlers.set(id, { event, handler });
      return async () => void handlers.delete(id);
    }),
    unlisten: vi.fn(async (_event: string, id: number) => void handlers.delete(id)),
  });

  return {
    bridge,
    calls,
    answer: (cmd, value) => void answers.set(cmd, value),
    emit(event, payload) {
      for (const [id, entry] of [...handlers]) {
        if (entry.event === event) entry.handler({ event, id, payload });
      }
    },
    listeners: (event) => [...handlers.values()].filter((entry) => entry.event === event).length,
    install() {
      Object.defineProperty(window, '__LORNAVI__', { value: bridge, configurable: true });
    },
    remove() {
      delete (window as { __LORNAVI__?: DesktopBridge }).__LORNAVI__;
    },
  };
}
