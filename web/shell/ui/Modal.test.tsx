import { render, screen } from '@testing-library/react';
import userEvent from '@testing-library/user-event';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { Modal } from './Modal';

// The test document's dialog element has no modal methods; give it the browser's behaviour.
beforeEach(() => {
  vi.spyOn(HTMLDialogElement.prototype, 'showModal').mockImplementation(function (
    this: HTMLDialogElement,
  ) {
    this.setAttribute('open', '');
  });
  vi.spyOn(HTMLDialogElement.prototype, 'close').mockImplementation(function (
    this: HTMLDialogElement,
  ) {
    this.removeAttribute('open');
  });
});

afterEach(() => {
  vi.restoreAllMocks();
});

if (!('showModal' in HTMLDialogElement.prototype)) {
  Object.assign(HTMLDialogElement.prototype, { showModal() {}, close() {} });
}

describe('Modal', () => {
  it('opens as a modal dialog labelled by its heading', () => {
    render(
      <Modal title="Nova tura" closeLabel="Zatvori" onClose={() => {}}>
        <p>Sadržaj</p>
      </Modal>,
    );
    const dialog = screen.getByRole('dialog', { name: 'Nova tura' });
    expect(dialog).toHaveAttribute('open');
    expect(dialog).toHaveClass('modal');
    expect(HTMLDialogElement.prototype.showModal).toHaveBeenCalledTimes(1);
    expect(screen.getByText('Sadržaj')).toBeInTheDocument();
  });

  it('reports Escape to the parent and stays open until removed', () => {
    const onClose = vi.fn();
    const { unmount } = render(<Modal title="Nova tura" closeLabel="Zatvori" onClose={onClose} />);
    const dialog = screen.getByRole('dialog');
    const cancel = new Event('cancel', { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    expect(onClose).toHaveBeenCalledTimes(1);
    expect(dialog).toHaveAttribute('open');
    expect(HTMLDialogElement.prototype.close).not.toHaveBeenCalled();
    unmount();
    expect(HTMLDialogElement.prototype.close).toHaveBeenCalledTimes(1);
  });

  it('calls the newest onClose from the close button', async () => {
    const first = vi.fn();
    const second = vi.fn();
    const { rerender } = render(<Modal title="T" closeLabel="Zatvori" onClose={first} />);
    rerender(<Modal title="T" closeLabel="Zatvori" onClose={second} />);
    await userEvent.click(screen.getByRole('button', { name: 'Zatvori' }));
    expect(first).not.toHaveBeenCalled();
    expect(second).toHaveBeenCalledTimes(1);
    expect(screen.getByRole('dialog')).toHaveAttribute('open');
  });
});
