import type { ReactNode } from 'react';

export interface PageHeadingProps {
  title: string;
  text: string;
  /** An element shown beside the heading, usually the page's main button. */
  action?: ReactNode;
}

/** The heading of a workspace page: its title, one line of explanation and an optional action. */
export function PageHeading({ title, text, action }: PageHeadingProps) {
  return (
    <div className="page-heading">
      <div>
        <h1>{title}</h1>
        <p>{text}</p>
      </div>
      {action ? <div className="page-heading-action">{action}</div> : null}
    </div>
  );
}
