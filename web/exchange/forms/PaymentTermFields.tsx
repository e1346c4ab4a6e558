import {
  PAYMENT_METHODS,
  PAYMENT_TRIGGERS,
  TAX_OPTIONS,
  type PaymentMethod,
  type PaymentTrigger,
  type TaxOption,
} from '../../domain';
import { Field } from '../../shell/ui/Field';
import type { ExchangeTexts } from '../presentation/text';

/** The tax choice of both offer forms, read from the form by `name`. */
export function TaxField({ name, value, m }: { name: string; value: TaxOption; m: ExchangeTexts }) {
  return (
    <Field label={m.tax}>
      <select name={name} defaultValue={value}>
        {TAX_OPTIONS.map((tax) => (
          <option key={tax} value={tax}>
            {m[tax]}
          </option>
        ))}
      </select>
    </Field>
  );
}

/** The payment method of both offer forms; the form shows the cash fields by it, so it is held. */
export function PaymentMethodField(props: {
  value: PaymentMethod;
  onChange: (method: PaymentMethod) => void;
  m: ExchangeTexts;
}) {
  const { value, onChange, m } = props;
  return (
    <Field label={m.method}>
      <select
        value={value}
        onChange={(event) => onChange(event.currentTarget.value as PaymentMethod)}
      >
        {PAYMENT_METHODS.map((method) => (
          <option key={method} value={method}>
            {m[method]}
          </option>
        ))}
      </select>
    </Field>
  );
}

/** What starts the payment deadline, read from the form by `name`. */
export function PaymentTriggerField(props: {
  name: string;
  value: PaymentTrigger;
  m: ExchangeTexts;
}) {
  const { name, value, m } = props;
  return (
    <Field label={m.trigger}>
      <select name={name} defaultValue={value}>
        {PAYMENT_TRIGGERS.map((trigger) => (
          <option key={trigger} value={trigger}>
            {m[trigger]}
          </option>
        ))}
      </select>
    </Field>
  );
}
