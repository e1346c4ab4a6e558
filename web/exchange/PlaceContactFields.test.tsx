import { fireEvent, render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { EXCHANGE_TEXTS } from '../i18n/exchange-texts';
import { WORKSPACE_TEXTS } from '../i18n/workspace-texts';
import { PlaceContactFields, type PlaceContactFieldsProps } from './PlaceContactFields';

const m = EXCHANGE_TEXTS.en;
const t = WORKSPACE_TEXTS.en;

describe('PlaceContactFields', () => {
  // The two places that use the group, each with the names its reader expects.
  it.each<[string, Omit<PlaceContactFieldsProps, 'value'>, string[]]>([
    [
      'a listing place',
      {
        prefix: 'origin_',
        phoneName: 'phone',
        labels: { contactName: m.name, phone: m.phone, reference: m.reference },
      },
      ['origin_contactName', 'origin_phone', 'origin_reference'],
    ],
    [
      'a trip stop',
      {
        prefix: 'pickup_',
        phoneName: 'contactPhone',
        labels: { contactName: t.contactName, phone: t.contactPhone, reference: t.reference },
      },
      ['pickup_contactName', 'pickup_contactPhone', 'pickup_reference'],
    ],
  ])('labels, pre-fills and submits the contact of %s', (_, props, names) => {
    const { container } = render(
      <form>
        <PlaceContactFields
          {...props}
          value={{ contactName: 'Dora', phone: '+381 11 222 333', reference: 'REF-9' }}
        />
      </form>,
    );
    const inputs = [props.labels.contactName, props.labels.phone, props.labels.reference].map(
      (label) => screen.getByLabelText<HTMLInputElement>(label),
    );
    expect(inputs.map((input) => input.name)).toEqual(names);
    expect(inputs.map((input) => input.value)).toEqual(['Dora', '+381 11 222 333', 'REF-9']);
    expect(inputs.map((input) => input.required)).toEqual([false, false, false]);
    expect(inputs[1]!.type).toBe('tel');

    fireEvent.change(inputs[2]!, { target: { value: 'REF-10' } });
    const form = new FormData(container.querySelector('form')!);
    expect(names.map((name) => form.get(name))).toEqual(['Dora', '+381 11 222 333', 'REF-10']);
  });

  it('starts empty for a new place', () => {
    const { container } = render(
      <form>
        <PlaceContactFields
          prefix="delivery_"
          phoneName="contactPhone"
          labels={{ contactName: t.contactName, phone: t.contactPhone, reference: t.reference }}
          value={undefined}
        />
      </form>,
    );
    const form = new FormData(container.querySelector('form')!);
    expect([...form.entries()]).toEqual([
      ['delivery_contactName', ''],
      ['delivery_contactPhone', ''],
      ['delivery_reference', ''],
    ]);
  });
});
