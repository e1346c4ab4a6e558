// The AI settings of the function service: which processor serves each operation and, for
// `model`, the operator's model endpoint. From flags or the environment:
//   --ai-endpoint URL        LORNAVI_AI_ENDPOINT   an https address (plain http only to a loopback
//                                                  host: a model server on this machine)
//   --ai-model NAME          LORNAVI_AI_MODEL      the model name sent with each request
//   --ai-key-file PATH       LORNAVI_AI_KEY_FILE   a file whose first line is the API key
//   (no flag)                LORNAVI_AI_KEY        the key itself (command lines are visible to
//                                                  every user of the machine)
//   --ai-assist, --ai-photo, --ai-match  LORNAVI_AI_ASSIST, LORNAVI_AI_PHOTO, LORNAVI_AI_MATCH
//                            `model`, `local` or `off` for text reading, photo reading and
//                            ranking; default `model` when an endpoint is set, else `local`.
// The key is never logged, and only ever sent to the endpoint.
import { readFileSync } from 'node:fs';

export type Processor = 'model' | 'local' | 'off';

export interface ModelEndpoint {
  url: URL;
  model: string;
  /** Empty: the endpoint takes no key. */
  key: string;
}

export interface AiSettings {
  assist: Processor;
  photo: Processor;
  match: Processor;
  endpoint: ModelEndpoint | null;
}

const PROCESSORS: readonly string[] = ['model', 'local', 'off'];
const LOOPBACK = new Set(['127.0.0.1', 'localhost', '[::1]']);

/** The value of `--name value` / `--name=value` in `argv`, else the environment's `variable`. */
function setting(argv: readonly string[], name: string, variable: string, env: NodeJS.ProcessEnv) {
  for (let i = 0; i < argv.length; i += 1) {
    const arg = argv[i] ?? '';
    if (arg === name) return argv[i + 1] ?? '';
    if (arg.startsWith(`${name}=`)) return arg.slice(name.length + 1);
  }
  return env[variable] ?? '';
}

/** The settings, or a message naming what is wrong (the service does not start with it). */
export function readAiSettings(
  argv: readonly string[],
  env: NodeJS.ProcessEnv,
  readFile: (path: string) => string = (path) => readFileSync(path, 'utf8'),
): AiSettings | string {
  const endpointText = setting(argv, '--ai-endpoint', 'LORNAVI_AI_ENDPOINT', env).trim();
  let endpoint: ModelEndpoint | null = null;
  if (endpointText !== '') {
    let url: URL;
    try {
      url = new URL(endpointText);
    } catch {
      return '--ai-endpoint is not an address';
    }
    if (url.username !== '' || url.password !== '') {
      return '--ai-endpoint must not hold credentials (use --ai-key-file or LORNAVI_AI_KEY)';
    }
    if (url.protocol !== 'https:' && !(url.protocol === 'http:' && LOOPBACK.has(url.hostname))) {
      return '--ai-endpoint must be https (plain http only to a loopback host)';
    }
    const model = setting(argv, '--ai-model', 'LORNAVI_AI_MODEL', env).trim();
    if (!/^[\w.:/@-]{1,200}$/.test(model)) return '--ai-model is required with --ai-endpoint';
    const keyFile = setting(argv, '--ai-key-file', 'LORNAVI_AI_KEY_FILE', env);
    let key = env.LORNAVI_AI_KEY ?? '';
    if (keyFile !== '') {
      try {
        key = (readFile(keyFile).split('\n')[0] ?? '').trim();
      } catch {
        return `the AI key file ${keyFile} is not readable`;
      }
    }
    if (/[^\x21-\x7e]/.test(key)) return 'the AI key holds characters a header cannot carry';
    endpoint = { url, model, key };
  }
  const fallback: Processor = endpoint === null ? 'local' : 'model';
  const processors: Processor[] = [];
  for (const [flag, variable] of [
    ['--ai-assist', 'LORNAVI_AI_ASSIST'],
    ['--ai-photo', 'LORNAVI_AI_PHOTO'],
    ['--ai-match', 'LORNAVI_AI_MATCH'],
  ] as const) {
    const value = setting(argv, flag, variable, env).trim() || fallback;
    if (!PROCESSORS.includes(value)) return `${flag} must be model, local or off`;
    if (value === 'model' && endpoint === null) return `${flag} model needs --ai-endpoint`;
    processors.push(value as Processor);
  }
  const [assist = 'off', photo = 'off', match = 'off'] = processors;
  return { assist, photo, match, endpoint };
}
