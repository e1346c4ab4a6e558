/**
 * The collapsed "Publish a saved draft" section: the choice of a local draft, what the public
 * sees of it, and the publication itself. A publication is kept (with its `p_id`) from the first
 * attempt until the backend answers for good, also across a reload: while one is kept the form is
 * locked and the button checks that publication again instead of making a new one.
 */
import { useMemo, useState, type FormEvent } from 'react';
import type { Listing, ListingPhoto } from '../../domain';
import { vehicleLabel } from '../../i18n/domain-texts';
import type { UiLanguage } from '../../i18n/language';
import { memberTypeTexts } from '../../account/member-texts';
import type { AccountType } from '../../account/organization';
import { ChoiceField, Field } from '../../shell/ui';
import { POSTAL_CODE_TEXTS } from '../board';
import { PhotoGallery } from '../photos';
import { SERVICE_BASES, SERVICE_PRICINGS, StandingKindChoice } from '../standing';
import {
  buildPublishRequest,
  defaultVehicleType,
  draftChoices,
  linkedVehicleType,
  MAX_DRAFT_FILTER,
  MAX_PUBLIC_DESCRIPTION,
  MAX_PUBLIC_PLACE,
  MAX_PUBLIC_POSTAL,
  publishFunction,
  publishRequestStore,
  vehicleChoices,
  type PublishForm,
  type PublishRequest,
  type PublishRequestOptions,
  type VehicleTypes,
} from './publish';
import { PUBLISHED_EXCHANGE_TEXTS } from './texts';
import type { ServiceBasis, ServicePricing } from './types';

/** The postal pattern of the listing form, as the browser checks it. */
const POSTAL_PATTERN = '[A-Za-z0-9][A-Za-z0-9 \\-]*';

export interface PublishOutcome {
  listingId: string;
  /** Some photo of the draft was not stored or recorded. */
  photoFailed: boolean;
}

export interface PublishSectionProps {
  userId: string;
  orgId: string;
  accountType: AccountType;
  language: UiLanguage;
  drafts: readonly Listing[];
  vehicles: VehicleTypes;
  busy: boolean;
  /** Runs one action of the exchange (one at a time, with its error and status lines). */
  run: (action: () => Promise<unknown>) => Promise<void>;
  /** Sends the kept arguments (with the kept `p_id`) and answers the new listing's id. */
  send: (name: string, args: Record<string, unknown>) => Promise<unknown>;
  upload: (listingId: string, photo: ListingPhoto) => Promise<void>;
  /** After a publication: refresh the board, open the listing; answers the status text. */
  onPublished: (outcome: PublishOutcome) => Promise<string>;
  storage?: PublishRequestOptions;
}

function emptyForm(): PublishForm {
  return {
    vehicleType: '',
    publicOrigin: '',
    publicDestination: '',
    originPostalCode: '',
    destinationPostalCode: '',
    description: '',
    standing: null,
  };
}

function formOf(draft: Listing, vehicles: VehicleTypes, accountType: AccountType): PublishForm {
  return {
    ...emptyForm(),
    vehicleType: defaultVehicleType(draft, vehicles, accountType),
    originPostalCode: draft.origin.postalCode ?? '',
    destinationPostalCode: draft.destination.postalCode ?? '',
  };
}

/** The form as a kept publication shows it (locked). */
function formOfKept(request: PublishRequest): PublishForm {
  const { args } = request;
  return {
    vehicleType: args.p_public.vehicleType,
    publicOrigin: args.p_origin,
    publicDestination: args.p_destination,
    originPostalCode: args.p_public.originPostalCode,
    destinationPostalCode: args.p_public.destinationPostalCode,
    description: args.p_public.description,
    standing:
      args.p_basis && args.p_pricing ? { basis: args.p_basis, pricing: args.p_pricing } : null,
  };
}

function standingOf(form: HTMLFormElement): PublishForm['standing'] {
  const data = new FormData(form);
  if (data.get('standing') !== 'yes') return null;
  const basis = data.get('service_basis');
  const pricing = data.get('service_pricing');
  return {
    basis: (SERVICE_BASES as readonly string[]).includes(String(basis))
      ? (basis as ServiceBasis)
      : 'total',
    pricing: (SERVICE_PRICINGS as readonly string[]).includes(String(pricing))
      ? (pricing as ServicePricing)
      : 'on_request',
  };
}

export function PublishSection(props: PublishSectionProps) {
  const { drafts, vehicles, accountType, language, busy, userId, orgId } = props;
  const t = PUBLISHED_EXCHANGE_TEXTS[language];
  const [filter, setFilter] = useState('');
  // The draft the user chose ('' for none); null until a choice is made.
  const [chosen, setChosen] = useState<string | null>(null);
  // What the user typed, for the draft it was typed for.
  const [typed, setTyped] = useState<{ draftId: string; form: PublishForm } | null>(null);
  // Bumped after each attempt: the kept publication is read again.
  const [attempts, setAttempts] = useState(0);
  const storeOptions = props.storage;

  // Until the user chooses, a publication kept from an earlier visit (its answer was lost)
  // shows first.
  const waitingId = useMemo(
    () =>
      drafts.find(
        (listing) =>
          publishRequestStore(userId, orgId, listing.id, storeOptions).pending() !== null,
      )?.id ?? '',
    [drafts, userId, orgId, storeOptions],
  );
  const draftId = chosen ?? waitingId;
  const draft = drafts.find((listing) => listing.id === draftId) ?? null;
  const store = useMemo(
    () => (draftId ? publishRequestStore(userId, orgId, draftId, storeOptions) : null),
    [userId, orgId, draftId, storeOptions],
  );
  const kept = useMemo(
    () => store?.pending()?.args ?? null,
    // The stored entry is read again after each attempt.
    // eslint-disable-next-line react-hooks/exhaustive-deps
    [store, attempts],
  );
  let form: PublishForm;
  if (kept) form = formOfKept(kept);
  else if (typed && typed.draftId === draftId) form = typed.form;
  else form = draft ? formOf(draft, vehicles, accountType) : emptyForm();

  if (drafts.length === 0) {
    return (
      <details className="publish-section">
        <summary>{t.publish}</summary>
        <p>{t.noDrafts}</p>
        <a href="#/market">{t.openDrafts}</a>
      </details>
    );
  }

  const locked = busy || kept !== null;
  const choices = draftChoices(drafts, filter, draftId);
  const linked = draft ? linkedVehicleType(draft, vehicles) : null;
  const types = vehicleChoices(accountType);
  const set = (change: Partial<PublishForm>) => setTyped({ draftId, form: { ...form, ...change } });

  function submit(event: FormEvent<HTMLFormElement>) {
    event.preventDefault();
    if (!draft || !store || busy) return;
    const element = event.currentTarget;
    if (!kept && (!form.publicOrigin.trim() || !form.publicDestination.trim())) return;
    void props.run(async () => {
      const entry = store.pending();
      const request =
        entry?.args ??
        buildPublishRequest(draft, { ...form, standing: standingOf(element) }, vehicles, orgId);
      let outcome;
      try {
        outcome = await store.run(request, (args, requestId) =>
          props.send(publishFunction(args), { ...args.args, p_id: requestId }),
        );
      } finally {
        setAttempts((count) => count + 1);
      }
      if (outcome.status === 'ignored') return;
      const listingId = String(outcome.result);
      let photoFailed = false;
      for (const id of request.photoIds) {
        const photo = draft.photos.find((candidate) => candidate.id === id);
        try {
          if (!photo) throw new Error('photo_failed');
          await props.upload(listingId, photo);
        } catch {
          photoFailed = true;
        }
      }
      setChosen('');
      setTyped(null);
      return props.onPublished({ listingId, photoFailed });
    });
  }

  return (
    <details className="publish-section" open={kept !== null || undefined}>
      <summary>{t.publish}</summary>
      <form className="publish-form" onSubmit={submit}>
        <Field label={t.search}>
          <input
            type="search"
            value={filter}
            maxLength={MAX_DRAFT_FILTER}
            disabled={locked}
            onChange={(event) => setFilter(event.target.value)}
          />
        </Field>
        <Field label={t.draft}>
          <select
            name="draft"
            required
            value={draftId}
            disabled={locked}
            onChange={(event) => setChosen(event.target.value)}
          >
            <option value="">{t.choose}</option>
            {choices.map((choice) => (
              <option key={choice.id} value={choice.id}>
                {choice.title}
              </option>
            ))}
          </select>
        </Field>
        {draft && (
          <>
            {draft.kind === 'capacity' && (
              <StandingKindChoice key={draft.id} language={language} disabled={locked} />
            )}
            <ChoiceField
              label={memberTypeTexts[language].vehicle}
              name="vehicleType"
              options={types}
              text={(type) =>
                type === '' ? memberTypeTexts[language].unspecified : vehicleLabel(type, language)
              }
              value={linked ?? form.vehicleType}
              disabled={locked || linked !== null}
              onChange={(vehicleType) => set({ vehicleType })}
            />
            <Field label={t.publicFrom}>
              <input
                name="publicOrigin"
                required
                maxLength={MAX_PUBLIC_PLACE}
                value={form.publicOrigin}
                disabled={locked}
                onChange={(event) => set({ publicOrigin: event.target.value })}
              />
            </Field>
            <Field label={t.publicTo}>
              <input
                name="publicDestination"
                required
                maxLength={MAX_PUBLIC_PLACE}
                value={form.publicDestination}
                disabled={locked}
                onChange={(event) => set({ publicDestination: event.target.value })}
              />
            </Field>
            <Field label={POSTAL_CODE_TEXTS[language].origin}>
              <input
                name="originPostalCode"
                maxLength={MAX_PUBLIC_POSTAL}
                pattern={POSTAL_PATTERN}
                autoComplete="postal-code"
                value={form.originPostalCode}
                disabled={locked}
                onChange={(event) => set({ originPostalCode: event.target.value })}
              />
            </Field>
            <Field label={POSTAL_CODE_TEXTS[language].destination}>
              <input
                name="destinationPostalCode"
                maxLength={MAX_PUBLIC_POSTAL}
                pattern={POSTAL_PATTERN}
                autoComplete="postal-code"
                value={form.destinationPostalCode}
                disabled={locked}
                onChange={(event) => set({ destinationPostalCode: event.target.value })}
              />
            </Field>
            <Field label={t.publicText} wide>
              <textarea
                name="description"
                rows={3}
                maxLength={MAX_PUBLIC_DESCRIPTION}
                value={form.description}
                disabled={locked}
                onChange={(event) => set({ description: event.target.value })}
              />
            </Field>
            <p className="hint">{t.publicHint}</p>
            {draft.photos.length > 0 && <PhotoGallery photos={draft.photos} language={language} />}
          </>
        )}
        {kept && <p className="hint warning">{t.retryHint}</p>}
        <button type="submit" disabled={busy || !draft}>
          {kept ? t.retryPublish : t.publishButton}
        </button>
      </form>
    </details>
  );
}
