import type { ReactNode } from 'react';

export interface CollapsibleProps {
  summary: ReactNode;
  open: boolean;
  onOpen: (open: boolean) => void;
  className?: string;
  children?: ReactNode;
}

/**
 * A section that folds under its summary, open or closed as the page's view state says. The
 * summary asks for the change instead of letting the element flip itself, so the state stays the
 * one source of truth.
 */
export function Collapsible({ summary, open, onOpen, className, children }: CollapsibleProps) {
  return (
    <details className={className} open={open}>
      <summary
        onClick={(event) => {
          event.preventDefault();
          onOpen(!open);
        }}
      >
        {summary}
      </summary>
      {children}
    </details>
  );
}
