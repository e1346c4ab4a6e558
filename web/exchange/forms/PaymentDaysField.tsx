import { useId } from 'react';
import { PaymentDaysInput } from '../PaymentDaysInput';
import type { ExchangeTexts } from '../presentation/text';

export interface PaymentDaysFieldProps {
  name: string;
  value: number | null;
  required?: boolean;
  m: ExchangeTexts;
}

/**
 * The payment days of both forms under the label "Deadline (days)" and the hint that 0 means
 * immediately. Not a `label` element: the shortcut buttons sit beside the input.
 */
export function PaymentDaysField({ name, value, required = false, m }: PaymentDaysFieldProps) {
  const helpId = useId();
  const label = `${m.deadline} (${m.days})`;
  return (
    <div className="field" role="group" aria-label={label} aria-describedby={helpId}>
      <span>{label}</span>
      <PaymentDaysInput name={name} value={value} required={required} label={label} />
      <small id={helpId}>{`${m.immediately} = 0`}</small>
    </div>
  );
}
