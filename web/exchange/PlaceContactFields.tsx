import { Field } from '../shell/ui/Field';

/** Who to ask for at a place, as a listing's place or a trip's stop keeps it. */
export interface PlaceContact {
  contactName?: string;
  phone?: string;
  reference?: string;
}

export interface PlaceContactFieldsProps {
  /** Prefix of the field names, as `origin_` or `pickup_`. */
  prefix: string;
  /**
   * The phone input's name after the prefix: a listing's place calls it `phone`, a trip's stop
   * `contactPhone`, as their records do.
   */
  phoneName: 'phone' | 'contactPhone';
  labels: { contactName: string; phone: string; reference: string };
  /** The contact to pre-fill; none for a new place. */
  value: PlaceContact | undefined;
}

/**
 * The contact name, phone and collection reference of one place, in that order, none of them
 * required; for the listing form's places and the trip form's stops.
 */
export function PlaceContactFields({ prefix, phoneName, labels, value }: PlaceContactFieldsProps) {
  return (
    <>
      <Field label={labels.contactName}>
        <input
          name={`${prefix}contactName`}
          maxLength={500}
          defaultValue={value?.contactName ?? ''}
        />
      </Field>
      <Field label={labels.phone}>
        <input
          name={`${prefix}${phoneName}`}
          type="tel"
          maxLength={40}
          defaultValue={value?.phone ?? ''}
        />
      </Field>
      <Field label={labels.reference}>
        <input name={`${prefix}reference`} maxLength={500} defaultValue={value?.reference ?? ''} />
      </Field>
    </>
  );
}
