import { Field } from './Field';

interface ChoiceFieldCommon<T extends string> {
  label: string;
  /** The form field the choice is read from; a held choice may go without one. */
  name?: string;
  /** The values in the order they are offered. */
  options: readonly T[];
  /** What a value is shown as. */
  text: (option: T) => string;
  help?: string;
  wide?: boolean;
  required?: boolean;
  disabled?: boolean;
  'aria-label'?: string;
  'aria-describedby'?: string;
}

/** A choice the form reads on submit: it starts at `defaultValue`. */
interface FormChoice<T extends string> extends ChoiceFieldCommon<T> {
  defaultValue?: T;
  value?: never;
  onChange?: never;
}

/** A choice the caller holds: it shows `value` and reports every new one. */
interface HeldChoice<T extends string> extends ChoiceFieldCommon<T> {
  value: T;
  onChange: (value: T) => void;
  defaultValue?: never;
}

export type ChoiceFieldProps<T extends string> = FormChoice<T> | HeldChoice<T>;

/** A labelled select over a fixed list of values, each shown by its own text. */
export function ChoiceField<T extends string>(props: ChoiceFieldProps<T>) {
  const { label, name, options, text, help, wide, required, disabled, onChange } = props;
  return (
    <Field label={label} help={help} wide={wide}>
      <select
        name={name}
        required={required}
        value={props.value}
        defaultValue={props.defaultValue}
        disabled={disabled}
        // The select offers only `options`, so what it reports is one of them.
        onChange={onChange && ((event) => onChange(event.currentTarget.value as T))}
        aria-label={props['aria-label']}
        aria-describedby={props['aria-describedby']}
      >
        {options.map((option) => (
          <option key={option} value={option}>
            {text(option)}
          </option>
        ))}
      </select>
    </Field>
  );
}
