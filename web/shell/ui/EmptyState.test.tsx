import { render, screen } from '@testing-library/react';
import { describe, expect, it } from 'vitest';
import { EmptyState } from './EmptyState';

describe('EmptyState', () => {
  it.each([
    ['with an action', <button type="button">Add vehicle</button>, 1],
    ['without one', undefined, 0],
  ])('shows the title as a heading and the text, %s', (_name, action, buttons) => {
    const { container } = render(
      <EmptyState
        icon={<svg data-testid="icon" />}
        title="No vehicles yet"
        text="Add the first vehicle of the fleet."
        action={action}
      />,
    );
    const block = container.firstElementChild as HTMLElement;
    expect(block).toHaveClass('empty');
    expect(screen.getByRole('heading', { level: 2, name: 'No vehicles yet' })).toBeInTheDocument();
    expect(screen.getByText('Add the first vehicle of the fleet.').tagName).toBe('P');
    // The icon is decoration: hidden from assistive technology, in its own styled box.
    const icon = screen.getByTestId('icon').parentElement as HTMLElement;
    expect(icon).toHaveClass('empty-icon');
    expect(icon).toHaveAttribute('aria-hidden', 'true');
    expect(screen.queryAllByRole('button')).toHaveLength(buttons);
    if (buttons > 0) expect(block.lastElementChild).toBe(screen.getByRole('button'));
  });
});
