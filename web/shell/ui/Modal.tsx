import { X } from 'lucide-react';
import { useEffect, useLayoutEffect, useRef, type ReactNode } from 'react';

// Made once: the dialog's content renders again with every change of the form it holds.
const CLOSE_ICON = <X aria-hidden="true" size={18} />;

export interface ModalProps {
  title: string;
  /** Accessible name of the close button. */
  closeLabel: string;
  children?: ReactNode;
  /**
   * An operation of the dialog runs: its close button is disabled like every action button. A
   * focus left on it then moves away while the operation runs, not when the dialog is removed.
   */
  busy?: boolean;
  /** Asks the parent to remove the dialog; the dialog never closes itself. */
  onClose: () => void;
}

/**
 * The one dialog shape: a native modal dialog opened on mount and closed on unmount. Escape
 * (the dialog's cancel event) is prevented and reported through `onClose`. The heading id is
 * fixed, so only one dialog is open at a time.
 */
export function Modal({ title, closeLabel, children, busy = false, onClose }: ModalProps) {
  const dialogRef = useRef<HTMLDialogElement>(null);
  const onCloseRef = useRef(onClose);

  // Taken before the browser hands the page its next event: a close clicked right after a
  // render (a refused save ending busy) must reach that render's handler, not the one before.
  useLayoutEffect(() => {
    onCloseRef.current = onClose;
  }, [onClose]);

  useEffect(() => {
    const dialog = dialogRef.current;
    if (!dialog) return undefined;
    const cancel = (event: Event) => {
      event.preventDefault();
      onCloseRef.current();
    };
    dialog.addEventListener('cancel', cancel);
    if (!dialog.open) {
      if (typeof dialog.showModal === 'function') dialog.showModal();
      else dialog.setAttribute('open', '');
    }
    return () => {
      dialog.removeEventListener('cancel', cancel);
      if (typeof dialog.close === 'function') dialog.close();
      else dialog.removeAttribute('open');
    };
  }, []);

  return (
    <dialog ref={dialogRef} className="modal" aria-labelledby="dialog-title">
      <div className="modal-heading">
        <h2 id="dialog-title">{title}</h2>
        <button
          type="button"
          className="icon-button"
          aria-label={closeLabel}
          title={closeLabel}
          disabled={busy}
          onClick={() => onCloseRef.current()}
        >
          {CLOSE_ICON}
        </button>
      </div>
      {children}
    </dialog>
  );
}
