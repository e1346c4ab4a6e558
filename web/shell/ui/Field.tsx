import { cloneElement, isValidElement, useId, type ReactElement, type ReactNode } from 'react';

export interface FieldProps {
  label: string;
  help?: string;
  children?: ReactNode;
  wide?: boolean;
  icon?: ReactNode;
}

type NativeControlProps = { 'aria-label'?: string; 'aria-describedby'?: string };

const NATIVE_CONTROLS = new Set(['input', 'select', 'textarea']);

function isNativeControl(node: ReactNode): node is ReactElement<NativeControlProps> {
  return isValidElement(node) && typeof node.type === 'string' && NATIVE_CONTROLS.has(node.type);
}

/**
 * A labelled form control. A native input, select or textarea child is named by the label
 * (unless it names itself) and described by the help text; any other child is left as it is.
 */
export function Field({ label, help, children, wide = false, icon }: FieldProps) {
  const helpId = useId();
  let control = children;
  if (isNativeControl(children)) {
    const own = children.props;
    const describedBy = [own['aria-describedby'], help ? helpId : undefined]
      .filter((part) => part !== undefined && part !== '')
      .join(' ');
    control = cloneElement(children, {
      'aria-label': own['aria-label'] || label,
      'aria-describedby': describedBy === '' ? undefined : describedBy,
    });
  }
  return (
    <label className={wide ? 'field wide' : 'field'}>
      <span className={icon ? 'field-label-icon' : undefined}>
        {icon ? (
          <span className="field-symbol" aria-hidden="true">
            {icon}
          </span>
        ) : null}
        {label}
      </span>
      {control}
      {help ? <small id={helpId}>{help}</small> : null}
    </label>
  );
}
