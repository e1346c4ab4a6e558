import {
  PAYMENT_METHODS,
  PAYMENT_TRIGGERS,
  TAX_OPTIONS,
  type PaymentMethod,
  type PaymentTrigger,
  type TaxOption,
} from '../../domain';
import { ChoiceField } from '../../shell/ui';
import type { ExchangeTexts } from '../presentation/text';

/** The tax choice of both offer forms, read from the form by `name`. */
export function TaxField({ name, value, m }: { name: string; value: TaxOption; m: ExchangeTexts }) {
  return (
    <ChoiceField
      label={m.tax}
      name={name}
      options={TAX_OPTIONS}
      text={(tax) => m[tax]}
      defaultValue={value}
    />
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
    <ChoiceField
      label={m.method}
      options={PAYMENT_METHODS}
      text={(method) => m[method]}
      value={value}
      onChange={onChange}
    />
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
    <ChoiceField
      label={m.trigger}
      name={name}
      options={PAYMENT_TRIGGERS}
      text={(trigger) => m[trigger]}
      defaultValue={value}
    />
  );
}
