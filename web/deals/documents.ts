/**
 * Freight documents of a thread: the kinds, the file rules, the stored name and object path of a
 * new document, the pending record kept until the backend has recorded it, and which listed
 * documents are current.
 */
import { FORWARDING_DOCUMENTS } from '../domain';

export const FREIGHT_BUCKET = 'lornav-freight-documents';
export const DOCUMENT_COLUMNS = 'id,owner_org,filename,kind,path,size,previous_id,created_at';
export const MAX_DOCUMENT_BYTES = 5_242_880;
/** Documents per thread, versions included. */
export const MAX_THREAD_DOCUMENTS = 40;
export const DOCUMENT_KINDS: readonly string[] = [...FORWARDING_DOCUMENTS, 'other'];
export const FIRST_DOCUMENT_KIND = 'packing_list';
export const DOCUMENT_UPLOAD_PREFIX = 'lornav-document-upload:';
/** Longest stored record taken back. */
export const MAX_UPLOAD_RECORD_LENGTH = 4_096;

/** The declared types a document may have, with the extension its object gets. */
export const DOCUMENT_TYPES: Readonly<Record<string, string>> = {
  'application/pdf': 'pdf',
  'image/jpeg': 'jpg',
  'image/png': 'png',
  'image/webp': 'webp',
};

export interface FreightDocument {
  id: string;
  owner_org: string;
  filename: string;
  kind: string;
  path: string;
  size: number;
  previous_id: string | null;
  created_at: string;
}

/** The arguments of `lq_add_freight_document`, stored before the upload. */
export interface UploadRecord {
  p_id: string;
  p_thread: string;
  p_org: string;
  p_kind: string;
  p_filename: string;
  p_path: string;
  p_size: number;
  p_previous: string | null;
}

/** The extension of a file the rules accept, or null: 1 byte to 5 MiB of a listed type. */
export function documentExtension(file: Pick<File, 'size' | 'type'>): string | null {
  if (!Number.isInteger(file.size) || file.size < 1 || file.size > MAX_DOCUMENT_BYTES) return null;
  return Object.hasOwn(DOCUMENT_TYPES, file.type) ? (DOCUMENT_TYPES[file.type] ?? null) : null;
}

const SIGNATURES: Readonly<Record<string, ReadonlyArray<readonly [number, number[]]>>> = {
  pdf: [[0, [0x25, 0x50, 0x44, 0x46, 0x2d]]],
  jpg: [[0, [0xff, 0xd8, 0xff]]],
  png: [[0, [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]]],
  webp: [
    [0, [0x52, 0x49, 0x46, 0x46]],
    [8, [0x57, 0x45, 0x42, 0x50]],
  ],
};

async function leadingBytes(file: Blob, count: number): Promise<Uint8Array> {
  const part = file.slice(0, count);
  const buffer =
    typeof part.arrayBuffer === 'function'
      ? await part.arrayBuffer()
      : await new Response(part).arrayBuffer();
  return new Uint8Array(buffer);
}

/**
 * The extension of a file that may be sent: the rules hold and its first bytes are those of its
 * declared type (the bucket checks the same, so a renamed file is refused before any request).
 */
export async function checkDocumentFile(file: File | null | undefined): Promise<string> {
  const extension = file ? documentExtension(file) : null;
  if (!file || !extension) throw new Error('invalid_file');
  const head = await leadingBytes(file, 12);
  const signature = SIGNATURES[extension] ?? [];
  const matches = signature.every(([offset, bytes]) =>
    bytes.every((byte, index) => head[offset + index] === byte),
  );
  if (!matches) throw new Error('invalid_file');
  return extension;
}

const KNOWN_EXTENSION = /\.(pdf|jpe?g|png|webp)$/i;

/**
 * The name a document is stored under: slashes and backslashes become underscores; a name
 * without a known extension is cut to 160 characters and gets the declared type's.
 */
export function storedDocumentName(name: string, extension: string): string {
  const safe = name.replace(/[/\\]/g, '_');
  if (KNOWN_EXTENSION.test(safe)) return safe.slice(0, 170);
  return `${safe.slice(0, 160)}.${extension}`;
}

export function documentPath(threadId: string, documentId: string, extension: string): string {
  return `${threadId}/${documentId}.${extension}`;
}

export function uploadRecordKey(userId: string, orgId: string, threadId: string): string {
  return `${DOCUMENT_UPLOAD_PREFIX}${userId}:${orgId}:${threadId}`;
}

/** Whether a stored value is an upload record of this thread and organisation. */
export function isUploadRecordFor(threadId: string, orgId: string) {
  return (value: unknown): value is UploadRecord => {
    if (value === null || typeof value !== 'object' || Array.isArray(value)) return false;
    const record = value as Record<string, unknown>;
    return (
      record.p_thread === threadId &&
      record.p_org === orgId &&
      typeof record.p_id === 'string' &&
      typeof record.p_kind === 'string' &&
      typeof record.p_filename === 'string' &&
      typeof record.p_path === 'string' &&
      Number.isInteger(record.p_size) &&
      (record.p_previous === null || typeof record.p_previous === 'string')
    );
  };
}

/** The listed documents that no other row replaces, and those that are replaced. */
export function splitDocuments(rows: readonly FreightDocument[]): {
  current: FreightDocument[];
  superseded: FreightDocument[];
} {
  const replaced = new Set(rows.map((row) => row.previous_id).filter((id) => id !== null));
  return {
    current: rows.filter((row) => !replaced.has(row.id)),
    superseded: rows.filter((row) => replaced.has(row.id)),
  };
}

/** Bytes as whole kilobytes, rounded up. */
export function kilobytes(size: number): number {
  return Math.ceil(size / 1024);
}
