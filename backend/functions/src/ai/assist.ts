// lornav-assist: suggested listing fields from a free text (`extract_text`, 1 credit) or a cargo
// photo with an optional text (`extract_photo`, 3 credits), read by the operator's model or by
// the server's own parser and OCR, charged through the AI ledger (charged.ts).
import { isRecord, own } from '../../../../web/domain/validate';
import { MAX_PHOTO_DATA_URL, MAX_PHOTO_SIDE } from '../../../../web/domain/listing';
import { imageSize } from '../../../../web/shell/photos/photo-preparation';
import { extractListingFacts, readPhotoText, type AssistLanguage } from '../assist';
import type { Database } from '../db';
import type { Caller } from '../jwt';
import type { FunctionReply } from '../workspace';
import {
  LANGUAGES,
  Refused,
  UUID,
  inputHash,
  runCharged,
  type AiOperation,
  type Processed,
} from './charged';
import { checkAssistResult, modelAssist, type AssistResult } from './model';
import type { AiSettings } from './settings';

export const MAX_ASSIST_TEXT = 6000;
/** The body: the photo's data URL and the text, escaped, with room for the envelope. */
export const ASSIST_BODY_LIMIT = MAX_PHOTO_DATA_URL + 6 * MAX_ASSIST_TEXT + 4096;

const JPEG_PREFIX = 'data:image/jpeg;base64,';

export interface AssistInput {
  orgId: string | null;
  requestId: string | null;
  operation: AiOperation;
  text: string;
  image: string | null;
  language: string;
  /** The first refusal of the input, checked after the seat. */
  problem: 'invalid_input' | 'invalid_image' | null;
}

/** The JPEG bytes of a photo data URL, or null when it is not one within the photo limits. */
export function photoBytes(image: string): Buffer | null {
  if (image.length > MAX_PHOTO_DATA_URL || !image.startsWith(JPEG_PREFIX)) return null;
  const data = image.slice(JPEG_PREFIX.length);
  if (data.length === 0 || data.length % 4 !== 0 || !/^[A-Za-z0-9+/]*={0,2}$/.test(data)) {
    return null;
  }
  const bytes = Buffer.from(data, 'base64');
  if (bytes.length < 4 || bytes[0] !== 0xff || bytes[1] !== 0xd8 || bytes[2] !== 0xff) return null;
  const size = imageSize(bytes);
  if (
    size === null ||
    size.width < 1 ||
    size.height < 1 ||
    size.width > MAX_PHOTO_SIDE ||
    size.height > MAX_PHOTO_SIDE
  ) {
    return null;
  }
  return bytes;
}

/** The request as sent; `problem` names what the input checks refuse. */
export function readAssistBody(body: unknown): AssistInput {
  const record = isRecord(body) ? body : {};
  const orgId = own(record, 'orgId');
  const requestId = own(record, 'requestId');
  const operation = own(record, 'operation');
  const text = own(record, 'text') ?? '';
  const image = own(record, 'image');
  const language = own(record, 'language');
  const input: AssistInput = {
    orgId: typeof orgId === 'string' && UUID.test(orgId) ? orgId.toLowerCase() : null,
    requestId:
      typeof requestId === 'string' && UUID.test(requestId) ? requestId.toLowerCase() : null,
    operation: operation === 'extract_photo' ? 'extract_photo' : 'extract_text',
    text: typeof text === 'string' ? text.trim() : '',
    image: typeof image === 'string' ? image : null,
    language: typeof language === 'string' ? language : '',
    problem: null,
  };
  if (
    !isRecord(body) ||
    input.requestId === null ||
    (operation !== 'extract_text' && operation !== 'extract_photo') ||
    typeof text !== 'string' ||
    input.text.length > MAX_ASSIST_TEXT ||
    !LANGUAGES.includes(input.language) ||
    (image !== undefined && typeof image !== 'string') ||
    // A photo comes with extract_photo, and only with it; a text alone must say something.
    (operation === 'extract_photo') !== (image !== undefined) ||
    (image === undefined && input.text === '')
  ) {
    input.problem = 'invalid_input';
  } else if (input.image !== null && photoBytes(input.image) === null) {
    input.problem = 'invalid_image';
  }
  return input;
}

/** The server's own reading: the parser on the text, on the photo's text first for a photo. */
async function readLocally(input: AssistInput): Promise<AssistResult> {
  if (input.image === null) {
    return checkAssistResult(extractListingFacts(input.text, input.language as AssistLanguage));
  }
  const bytes = photoBytes(input.image);
  if (bytes === null) throw new Error('the photo did not pass its checks');
  const photoText = await readPhotoText(bytes);
  const text = [input.text, photoText].filter((part) => part.trim() !== '').join('\n');
  const facts = checkAssistResult(extractListingFacts(text, input.language as AssistLanguage));
  // OCR cannot tell what kind of goods a photo shows.
  return { ...facts, category: null };
}

export function lornavAssist(settings: AiSettings, log: (line: string) => void) {
  return (db: Database, caller: Caller, body: unknown): Promise<FunctionReply> => {
    const input = readAssistBody(body);
    const processor = input.operation === 'extract_photo' ? settings.photo : settings.assist;
    return runCharged(db, caller, {
      orgId: input.orgId,
      requestId: input.requestId,
      operation: input.operation,
      hash: inputHash([input.operation, input.text, input.image, input.language]),
      processor,
      log,
      check:
        input.problem === null
          ? undefined
          : (): Promise<void> => Promise.reject(new Refused(input.problem ?? 'invalid_input')),
      process: async (signal): Promise<Processed> => {
        const result =
          processor === 'model' && settings.endpoint !== null
            ? await modelAssist({ endpoint: settings.endpoint, signal }, input)
            : await readLocally(input);
        return { result: { ...result }, charge: true };
      },
    });
  };
}
