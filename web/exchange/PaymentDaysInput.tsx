import { useState } from 'react';
import { PAYMENT_DAYS_INPUT } from './input-limits';

/** The usual payment terms offered as one-press choices. */
export const PAYMENT_DAY_SHORTCUTS = [0, 15, 30, 60, 90] as const;

export interface PaymentDaysInputProps {
  /** Name under which the form submits the days. */
  name: string;
  /** The days to start with; none leaves the field empty. */
  value?: number | null;
  required?: boolean;
  /** Accessible name of the input when no label wraps it. */
  label?: string;
}

/** Payment days (0 to 365) with shortcut buttons; the form reads the field under `name`. */
export function PaymentDaysInput({ name, value, required = false, label }: PaymentDaysInputProps) {
  const [text, setText] = useState(typeof value === 'number' ? String(value) : '');
  return (
    <span className="payment-days">
      <input
        type="number"
        name={name}
        inputMode="numeric"
        placeholder="30 / 60"
        {...PAYMENT_DAYS_INPUT}
        required={required}
        aria-label={label}
        value={text}
        onChange={(event) => setText(event.target.value)}
      />
      {PAYMENT_DAY_SHORTCUTS.map((days) => (
        <button
          key={days}
          type="button"
          className="payment-days-shortcut"
          aria-pressed={text === String(days)}
          onClick={() => setText(String(days))}
        >
          {days}
        </button>
      ))}
    </span>
  );
}
