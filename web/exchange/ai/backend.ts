/**
 * The pages' side of the two AI edge functions and of the processing setting: calling a function
 * and reading its reply, and reading how the platform processes each AI operation.
 */
import type { BackendClient } from '../../shell/backend';

export const ASSIST_FUNCTION = 'lornav-assist';
export const MATCH_FUNCTION = 'lornav-match';

/** What an AI function answered. */
export type AiReply =
  /** A 2xx reply; `result` is undefined when the body had none. */
  | { kind: 'result'; result: unknown }
  /** A failure; `code` is the body's error code, or null when none could be read. */
  | { kind: 'error'; code: string | null };

function isRecord(value: unknown): value is Record<string, unknown> {
  return value !== null && typeof value === 'object' && !Array.isArray(value);
}

async function errorCode(error: unknown): Promise<string | null> {
  const answer = isRecord(error) ? error.context : null;
  if (isRecord(answer) && typeof answer.json === 'function') {
    try {
      const body: unknown = await (answer as { json(): Promise<unknown> }).json();
      if (isRecord(body) && typeof body.error === 'string' && body.error !== '') return body.error;
    } catch {
      // An unreadable body says nothing about the outcome.
    }
  }
  return null;
}

/** Calls an AI function with `body`; never throws. */
export async function invokeAi(
  client: BackendClient,
  name: string,
  body: Record<string, unknown>,
): Promise<AiReply> {
  let outcome: { data: unknown; error: unknown };
  try {
    outcome = await client.functions.invoke(name, { body });
  } catch {
    return { kind: 'error', code: null };
  }
  if (outcome.error) return { kind: 'error', code: await errorCode(outcome.error) };
  const data = outcome.data;
  return { kind: 'result', result: isRecord(data) ? data.result : undefined };
}

export type AiProcessor = 'model' | 'local' | 'off';

/** How each AI operation is processed; null where the setting is not known. */
export interface AiProcessing {
  assist: AiProcessor | null;
  photo: AiProcessor | null;
  match: AiProcessor | null;
}

export const UNKNOWN_PROCESSING: AiProcessing = Object.freeze({
  assist: null,
  photo: null,
  match: null,
});

function processor(value: unknown): AiProcessor | null {
  return value === 'model' || value === 'local' || value === 'off' ? value : null;
}

/** Reads the answer of `lq_ai_processing`: an object, or a one-row list of one. */
export function readAiProcessing(data: unknown): AiProcessing {
  const row = Array.isArray(data) ? data[0] : data;
  if (!isRecord(row)) return UNKNOWN_PROCESSING;
  return {
    assist: processor(row.assist),
    photo: processor(row.photo),
    match: processor(row.match),
  };
}

/** The platform's processing setting; unknown when it cannot be read. */
export async function loadAiProcessing(client: BackendClient | null): Promise<AiProcessing> {
  if (!client) return UNKNOWN_PROCESSING;
  try {
    const { data, error } = await client.rpc('lq_ai_processing');
    return error ? UNKNOWN_PROCESSING : readAiProcessing(data);
  } catch {
    return UNKNOWN_PROCESSING;
  }
}
