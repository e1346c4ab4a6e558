/**
 * Verification documents and AI credits: the file rules of an upload, the object path, the
 * status a request shows, the review's validity instant and the month's spending.
 */
import type { BackendClient } from '../shell/backend';
import type { AccountTextKey } from './texts';

export const VERIFICATION_BUCKET = 'lornav-verification';
export const VERIFICATION_COLUMNS =
  'id,org_id,applicant,kind,subject,path,status,reason,valid_until';
export const VERIFICATION_KINDS = [
  'identity',
  'company',
  'vehicle_registration',
  'vehicle_photo',
] as const;
export type VerificationKind = (typeof VERIFICATION_KINDS)[number];
export type VerificationStatus = 'pending' | 'approved' | 'rejected' | 'revoked';
export type ReviewFilter = 'pending' | 'approved';

export interface VerificationRequest {
  id: string;
  org_id: string;
  applicant: string;
  kind: VerificationKind;
  subject: string;
  path: string;
  status: VerificationStatus;
  reason: string | null;
  valid_until: string | null;
}

export interface VerificationSummary {
  verified: boolean;
  score?: number | null;
}

export interface AiWallet {
  balance: number;
  monthly_limit: number;
  spent: number;
  /** First day of the month `spent` belongs to, YYYY-MM-01. */
  month: string;
}

export const MAX_DOCUMENT_BYTES = 8_388_608;
export const MAX_AI_LIMIT = 100_000;

const SIGNATURES: Readonly<Record<string, readonly number[]>> = {
  'application/pdf': [0x25, 0x50, 0x44, 0x46, 0x2d],
  'image/png': [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a],
  'image/jpeg': [0xff, 0xd8],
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
 * Refuses with `invalid_file` anything but a PDF, PNG or JPEG of 1 byte to 8 MiB whose first
 * bytes are those of its declared type: a renamed file never reaches the bucket.
 */
export async function checkVerificationFile(file: File | null | undefined): Promise<void> {
  if (!file || file.size < 1 || file.size > MAX_DOCUMENT_BYTES) throw new Error('invalid_file');
  const signature = Object.hasOwn(SIGNATURES, file.type) ? SIGNATURES[file.type] : undefined;
  if (!signature) throw new Error('invalid_file');
  const head = await leadingBytes(file, 8);
  if (!signature.every((byte, index) => head[index] === byte)) throw new Error('invalid_file');
}

/** The object path of a new document: own id, organisation, a fresh id and the type's extension. */
export function verificationPath(userId: string, orgId: string, type: string, id: string): string {
  const extension = type === 'application/pdf' ? 'pdf' : type === 'image/png' ? 'png' : 'jpg';
  return `${userId}/${orgId}/${id}.${extension}`;
}

/** The kinds an organisation may submit; an individual has no company registration. */
export function offeredKinds(individual: boolean): VerificationKind[] {
  return VERIFICATION_KINDS.filter((kind) => !individual || kind !== 'company');
}

/** The label of a request's state: an approval whose validity has ended shows as expired. */
export function requestStatusKey(request: VerificationRequest, now: number): AccountTextKey {
  if (request.status === 'approved' && request.valid_until) {
    const end = Date.parse(request.valid_until);
    if (!Number.isNaN(end) && end <= now) return 'expired';
  }
  return request.status;
}

/** The end of the chosen day in UTC, or null without a date. */
export function validUntilInstant(day: string): string | null {
  return /^\d{4}-\d{2}-\d{2}$/.test(day) ? `${day}T23:59:59.000Z` : null;
}

/** Credits spent in the current UTC month: a figure of an earlier month counts as none. */
export function spentThisMonth(wallet: AiWallet, now: Date): number {
  const month = `${now.getUTCFullYear()}-${String(now.getUTCMonth() + 1).padStart(2, '0')}-01`;
  return wallet.month === month ? wallet.spent : 0;
}

export interface SubmitInput {
  userId: string;
  orgId: string;
  kind: VerificationKind;
  subject: string;
  file: File | null;
  newId: () => string;
}

/** Checks the file, stores it without overwriting and records the request. */
export async function submitVerification(client: BackendClient, input: SubmitInput): Promise<void> {
  await checkVerificationFile(input.file);
  const file = input.file as File;
  const path = verificationPath(input.userId, input.orgId, file.type, input.newId());
  const stored = await client.storage
    .from(VERIFICATION_BUCKET)
    .upload(path, file, { contentType: file.type, upsert: false });
  if (stored.error) throw stored.error;
  const { error } = await client.rpc('lq_verification_submit', {
    p_org: input.orgId,
    p_kind: input.kind,
    p_subject: input.subject.trim(),
    p_path: path,
  });
  if (error) throw error;
}

/** Saves a request's document as `verification-<id>.<extension>`. */
export async function downloadVerificationDocument(
  client: BackendClient,
  request: VerificationRequest,
): Promise<void> {
  const { data, error } = await client.storage.from(VERIFICATION_BUCKET).download(request.path);
  if (error) throw error;
  const dot = request.path.lastIndexOf('.');
  const address = URL.createObjectURL(data);
  const link = document.createElement('a');
  link.href = address;
  link.download = `verification-${request.id}.${dot < 0 ? '' : request.path.slice(dot + 1)}`;
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(address), 1000);
}

/** The reviewer queue for a status, oldest first. */
export async function loadReviewQueue(
  client: BackendClient,
  status: ReviewFilter,
): Promise<VerificationRequest[]> {
  const { data, error } = await client
    .from('lq_verification_requests')
    .select(VERIFICATION_COLUMNS)
    .eq('status', status)
    .order('created_at', { ascending: true })
    .limit(50);
  if (error) throw error;
  return (data ?? []) as VerificationRequest[];
}
