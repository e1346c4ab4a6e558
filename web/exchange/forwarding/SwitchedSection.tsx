import { useState, type ReactNode } from 'react';

export interface SwitchedSectionProps {
  /** The heading of the collapsible panel. */
  title: string;
  /** The form name of the switch, read as `1` while the section is on. */
  switchName: string;
  switchLabel: string;
  /** Whether the panel starts expanded. */
  initiallyOpen: boolean;
  /** Whether the switch starts on. */
  initiallyEnabled: boolean;
  /** What the section shows, and the form submits, while it is on. */
  children: ReactNode;
}

/**
 * A forwarding section of a form: a collapsible panel with its heading and the switch that takes
 * the section in or out of the form. Switching it off unmounts the fields, so none of them is
 * submitted; state the caller keeps (repeated rows) is found again when it is switched back on.
 */
export function SwitchedSection({
  title,
  switchName,
  switchLabel,
  initiallyOpen,
  initiallyEnabled,
  children,
}: SwitchedSectionProps) {
  const [open, setOpen] = useState(initiallyOpen);
  const [enabled, setEnabled] = useState(initiallyEnabled);
  return (
    <details
      className="forwarding-fields"
      open={open}
      onToggle={(event) => setOpen(event.currentTarget.open)}
    >
      <summary>{title}</summary>
      <label className="check">
        <input
          type="checkbox"
          name={switchName}
          value="1"
          checked={enabled}
          onChange={(event) => setEnabled(event.currentTarget.checked)}
        />
        <span>{switchLabel}</span>
      </label>
      {enabled && children}
    </details>
  );
}
