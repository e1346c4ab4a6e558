import { useState, type FormEvent } from 'react';
import { isDomainError } from '../../domain/errors';
import { normalizeLoadSpace, type LoadSpace } from '../../domain/space';
import { errorText } from '../../i18n/domain-texts';
import type { UiLanguage } from '../../i18n/language';
import { Field } from '../../shell/ui/Field';
import { Modal } from '../../shell/ui/Modal';
import { LoadSpaceFields, readLoadSpaceForm } from '../LoadSpaceFields';
import type { PublishedListingRow } from '../published/types';
import { serviceInquiryKey } from './service';
import { SERVICE_OFFER_TEXTS } from './texts';
import { useDurableServiceRequest } from './useDurableServiceRequest';

export interface ServiceInquiryProps {
  row: Pick<PublishedListingRow, 'id' | 'title'>;
  /** The enquiring organisation. */
  orgId: string;
  language: UiLanguage;
  /** Receives the new negotiation thread. */
  onThread: (threadId: string) => unknown;
  onClose: () => void;
}

const DAY = /^\d{4}-\d{2}-\d{2}$/;
const QUANTITY = { min: '0.001', max: '1000000', step: 'any' } as const;
const MAX_DESCRIPTION = 3000;

/** Today's calendar date in UTC, the earliest pickup an enquiry may ask for. */
export function todayUtc(now: Date = new Date()): string {
  return now.toISOString().slice(0, 10);
}

/** A real calendar day written as YYYY-MM-DD. */
function isDay(text: string): boolean {
  if (!DAY.test(text)) return false;
  const date = new Date(`${text}T00:00:00Z`);
  return !Number.isNaN(date.getTime()) && date.toISOString().slice(0, 10) === text;
}

/**
 * Whether an enquiry's pickup window can be asked for: both real days, the first not before
 * `today` (UTC) and the last not before the first.
 */
export function inquiryDatesValid(from: string, until: string, today = todayUtc()): boolean {
  return isDay(from) && isDay(until) && from >= today && until >= from;
}

/** A blank optional quantity is null; a stated one must lie in [0.001, 1,000,000]. */
function quantity(entry: FormDataEntryValue | null): number | null | 'invalid' {
  const text = typeof entry === 'string' ? entry.trim() : '';
  if (text === '') return null;
  const value = Number(text);
  return Number.isFinite(value) && value >= 0.001 && value <= 1_000_000 ? value : 'invalid';
}

function text(value: unknown): string {
  return typeof value === 'string' ? value : '';
}

/** A stored enquiry's load space when it still passes the domain rules. */
function storedSpace(value: unknown): LoadSpace | null {
  if (value === null || value === undefined) return null;
  try {
    return normalizeLoadSpace(value);
  } catch {
    return null;
  }
}

function shownNumber(value: unknown): string {
  return typeof value === 'number' ? String(value) : '';
}

/**
 * The enquiry dialog of another organisation's standing offer: a description, the pickup window,
 * optional weight, volume and load space. Sending opens a private negotiation thread; the
 * enquiry is kept until the backend answers for good, and a pending one is only retried.
 */
export function ServiceInquiry({ row, orgId, language, onThread, onClose }: ServiceInquiryProps) {
  const texts = SERVICE_OFFER_TEXTS[language];
  const service = useDurableServiceRequest<unknown>(
    serviceInquiryKey(orgId, row.id),
    row.id,
    'lq_service_inquiry_space',
    async (threadId) => {
      await onThread(String(threadId));
      onClose();
    },
  );
  const [invalid, setInvalid] = useState<string | null>(null);
  const locked = service.busy || service.pending !== null;
  const pending = service.pending;
  const today = todayUtc();

  function close() {
    if (!service.busy) onClose();
  }

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (locked) return;
    setInvalid(null);
    const form = new FormData(event.currentTarget);
    const description = text(form.get('description')).trim();
    const from = text(form.get('from'));
    const until = text(form.get('until'));
    const kg = quantity(form.get('kg'));
    const volume = quantity(form.get('volume'));
    if (description === '' || description.length > MAX_DESCRIPTION) {
      setInvalid(errorText('required', language));
      return;
    }
    if (!inquiryDatesValid(from, until, todayUtc())) {
      setInvalid(errorText('invalid_dates', language));
      return;
    }
    if (kg === 'invalid' || volume === 'invalid') {
      setInvalid(errorText('invalid_number', language));
      return;
    }
    let space: LoadSpace | null;
    try {
      space = readLoadSpaceForm(form);
    } catch (error) {
      setInvalid(isDomainError(error) ? errorText(error, language) : texts.error);
      return;
    }
    void service.run({
      p_listing: row.id,
      p_org: orgId,
      p_request: crypto.randomUUID(),
      p_description: description,
      p_from: from,
      p_until: until,
      p_kg: kg,
      p_volume: volume,
      p_space: space,
    });
  }

  return (
    <Modal title={texts.newInquiry} closeLabel={texts.cancel} onClose={close}>
      <form className="service-inquiry" onSubmit={submit}>
        <p className="service-inquiry-title">{row.title}</p>
        <p className="service-hint">{texts.inquiryHint}</p>
        {service.error ? (
          <p className="service-error" role="alert">
            {texts.error}
          </p>
        ) : null}
        {invalid ? (
          <p className="service-error" role="alert">
            {invalid}
          </p>
        ) : null}
        {pending ? (
          <p className="service-pending" role="status">
            {texts.pending}{' '}
            <button type="button" disabled={service.busy} onClick={() => void service.run(pending)}>
              {texts.retry}
            </button>
          </p>
        ) : null}
        <fieldset disabled={locked}>
          <Field label={texts.description} wide>
            <textarea
              name="description"
              required
              maxLength={MAX_DESCRIPTION}
              defaultValue={text(pending?.p_description)}
            />
          </Field>
          <Field label={texts.fromDate}>
            <input
              type="date"
              name="from"
              required
              min={today}
              defaultValue={text(pending?.p_from) || today}
            />
          </Field>
          <Field label={texts.untilDate}>
            <input
              type="date"
              name="until"
              required
              min={today}
              defaultValue={text(pending?.p_until) || today}
            />
          </Field>
          <Field label={texts.kgInput}>
            <input
              type="number"
              name="kg"
              inputMode="decimal"
              {...QUANTITY}
              defaultValue={shownNumber(pending?.p_kg)}
            />
          </Field>
          <Field label={texts.volume}>
            <input
              type="number"
              name="volume"
              inputMode="decimal"
              {...QUANTITY}
              defaultValue={shownNumber(pending?.p_volume)}
            />
          </Field>
          <LoadSpaceFields
            value={storedSpace(pending?.p_space)}
            language={language}
            volumeField="volume"
          />
        </fieldset>
        <div className="service-actions">
          <button type="button" disabled={service.busy} onClick={close}>
            {texts.cancel}
          </button>
          <button type="submit" disabled={locked}>
            {texts.send}
          </button>
        </div>
      </form>
    </Modal>
  );
}
