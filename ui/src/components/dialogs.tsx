// The page's three dialogs. Screens decide when to open them and what they
// say; the look comes from the stylesheet's "modal-" classes.
//
// An open dialog is modal in earnest: the page behind it is inert (no
// pointer, no focus, hidden from assistive technology), the focus moves
// into the dialog and stays there, Escape closes it unless the dialog says
// otherwise, and the focus goes back where it was once it closes.
//
// A dialog is drawn at the page's root (a portal into the body), whichever
// screen opens it: an ancestor's transform (a step pane's entry animation),
// overflow or content-visibility would otherwise become the overlay's
// containing block or clip, and the overlay would cover only that pane.
import { useEffect, useId, useRef, useState, type MouseEvent, type ReactNode } from 'react';
import { createPortal } from 'react-dom';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  className?: string;
  /** A class of the screen's own for the overlay, beside "modal-overlay". */
  overlayClassName?: string;
  /** False for a dialog that Escape must not close (one whose closing has consequences). */
  closeOnEscape?: boolean;
  /** The accessibility role: "alertdialog" for one that interrupts what the user was doing. */
  role?: 'dialog' | 'alertdialog';
}

const FOCUSABLE = [
  'a[href]',
  'area[href]',
  'button:not([disabled])',
  'input:not([disabled]):not([type="hidden"])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  'iframe',
  '[contenteditable]:not([contenteditable="false"])',
  '[tabindex]',
].join(',');

/** The elements inside `root` that Tab can reach, in document order. */
export function tabbableIn(root: Element): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter(
    (el) => el.tabIndex >= 0 && !el.closest('[inert]') && !el.hidden,
  );
}

// Several dialogs may be open at once (a confirmation over a manager's
// dialog); an element stays inert while any of them needs it so, and gets
// its own earlier state back when the last one lets go.
const inertHolds = new Map<Element, { count: number; wasInert: boolean }>();

function holdInert(el: Element) {
  const hold = inertHolds.get(el);
  if (hold) {
    hold.count += 1;
    return;
  }
  inertHolds.set(el, { count: 1, wasInert: el.hasAttribute('inert') });
  el.setAttribute('inert', '');
}

function releaseInert(el: Element) {
  const hold = inertHolds.get(el);
  if (!hold) return;
  hold.count -= 1;
  if (hold.count > 0) return;
  inertHolds.delete(el);
  if (!hold.wasInert) el.removeAttribute('inert');
}

/**
 * Makes everything but `keep` and its ancestors inert: every sibling of
 * `keep` and of each ancestor up to the body. Returns the undo.
 */
function isolate(keep: Element): () => void {
  const held: Element[] = [];
  for (let node: Element | null = keep; node && node !== document.body; node = node.parentElement) {
    const parent: Element | null = node.parentElement;
    if (!parent) break;
    for (const sibling of parent.children) {
      if (sibling === node || sibling.tagName === 'SCRIPT' || sibling.tagName === 'STYLE') continue;
      holdInert(sibling);
      held.push(sibling);
    }
  }
  return () => held.forEach(releaseInert);
}

// The dialogs open now, the last opened on top; only the top one handles
// the keyboard and pulls stray focus back.
const openDialogs: HTMLElement[] = [];

export function Modal({ open, onClose, title, children, className, overlayClassName, closeOnEscape = true, role = 'dialog' }: ModalProps) {
  if (!open) return null;
  return (
    <OpenModal
      onClose={onClose}
      title={title}
      className={className}
      overlayClassName={overlayClassName}
      closeOnEscape={closeOnEscape}
      role={role}
    >
      {children}
    </OpenModal>
  );
}

function OpenModal({ onClose, title, children, className, overlayClassName, closeOnEscape, role }: Omit<ModalProps, 'open'>) {
  const titleId = useId();
  const overlayRef = useRef<HTMLDivElement>(null);
  const boxRef = useRef<HTMLDivElement>(null);
  // Where the pointer went down and came up; a press inside the box that
  // ends on the surroundings (selecting text, say) is no click on them.
  const pressTarget = useRef<EventTarget | null>(null);
  const releaseTarget = useRef<EventTarget | null>(null);
  const closeRef = useRef(onClose);
  closeRef.current = onClose;
  const escapeRef = useRef(closeOnEscape);
  escapeRef.current = closeOnEscape;
  // Taken while rendering, before anything inside the dialog (an autoFocus
  // field) can take the focus.
  const [returnFocus] = useState(() => (document.activeElement instanceof HTMLElement ? document.activeElement : null));

  useEffect(() => {
    const overlay = overlayRef.current!;
    const box = boxRef.current!;
    const undoInert = isolate(overlay);
    openDialogs.push(box);
    const onTop = () => openDialogs[openDialogs.length - 1] === box;

    if (!box.contains(document.activeElement)) {
      const first = tabbableIn(box.querySelector('.modal-body') ?? box)[0] ?? tabbableIn(box)[0] ?? box;
      first.focus();
    }

    // Focus that lands outside the top dialog (on a control the page made
    // after the dialog opened, say) is brought back in.
    const onFocusIn = (e: FocusEvent) => {
      if (onTop() && e.target instanceof Node && !box.contains(e.target)) (tabbableIn(box)[0] ?? box).focus();
    };
    // On the document, so that the keys work wherever the focus is, and a
    // control inside that handles Escape itself can keep it by stopping it.
    const onKeyDown = (e: globalThis.KeyboardEvent) => {
      if (!onTop() || e.defaultPrevented) return;
      if (e.key === 'Escape') {
        e.preventDefault();
        if (escapeRef.current) closeRef.current();
        return;
      }
      if (e.key !== 'Tab') return;
      e.preventDefault();
      const items = tabbableIn(box);
      if (items.length === 0) {
        box.focus();
        return;
      }
      // The next one round that takes the focus (one that is not shown
      // doesn't, and is passed over).
      const at = items.indexOf(document.activeElement as HTMLElement);
      const step = e.shiftKey ? -1 : 1;
      let i = at < 0 ? (e.shiftKey ? 0 : -1) : at;
      for (let tries = 0; tries < items.length; tries += 1) {
        i = (i + step + items.length) % items.length;
        items[i].focus();
        if (document.activeElement === items[i]) return;
      }
    };
    document.addEventListener('focusin', onFocusIn);
    document.addEventListener('keydown', onKeyDown);

    return () => {
      document.removeEventListener('focusin', onFocusIn);
      document.removeEventListener('keydown', onKeyDown);
      openDialogs.splice(openDialogs.indexOf(box), 1);
      undoInert();
      if (returnFocus && returnFocus.isConnected && !returnFocus.closest('[inert]')) returnFocus.focus();
    };
  }, [returnFocus]);

  const onOverlayClick = (e: MouseEvent<HTMLDivElement>) => {
    const overlay = e.currentTarget;
    const pressed = pressTarget.current;
    const released = releaseTarget.current;
    pressTarget.current = null;
    releaseTarget.current = null;
    if (e.target !== overlay) return;
    // A click made without a pointer (the keyboard, a script) has no press.
    if (pressed !== null && pressed !== overlay) return;
    if (released !== null && released !== overlay) return;
    closeRef.current();
  };

  return createPortal(
    <div
      ref={overlayRef}
      className={overlayClassName ? `modal-overlay ${overlayClassName}` : 'modal-overlay'}
      onMouseDown={(e) => {
        pressTarget.current = e.target;
        releaseTarget.current = null;
      }}
      onMouseUp={(e) => {
        releaseTarget.current = e.target;
      }}
      onClick={onOverlayClick}
    >
      <div
        ref={boxRef}
        className={className ? `modal-content ${className}` : 'modal-content'}
        role={role}
        aria-modal="true"
        aria-labelledby={titleId}
        tabIndex={-1}
      >
        <div className="modal-header">
          <h2 className="modal-title" id={titleId}>
            {title}
          </h2>
          <button type="button" className="modal-close" aria-label="Close" onClick={() => closeRef.current()}>
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" aria-hidden="true">
              <path d="M18 6L6 18M6 6l12 12" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </button>
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>,
    document.body,
  );
}

export type ConfirmStyle = 'primary' | 'secondary' | 'danger';

export interface ConfirmModalProps {
  open: boolean;
  onClose: () => void;
  onConfirm: () => void;
  title: ReactNode;
  message: ReactNode;
  confirmText?: string;
  cancelText?: string;
  confirmStyle?: ConfirmStyle;
}

export function ConfirmModal({
  open,
  onClose,
  onConfirm,
  title,
  message,
  confirmText = 'Confirm',
  cancelText = 'Cancel',
  confirmStyle = 'primary',
}: ConfirmModalProps) {
  return (
    <Modal open={open} onClose={onClose} title={title} className="modal-confirm">
      <p className="modal-message">{message}</p>
      <div className="modal-actions">
        <button type="button" className="modal-button modal-button-secondary" onClick={onClose}>
          {cancelText}
        </button>
        <button
          type="button"
          className={`modal-button modal-button-${confirmStyle}`}
          onClick={() => {
            onConfirm();
            onClose();
          }}
        >
          {confirmText}
        </button>
      </div>
    </Modal>
  );
}

export type AlertType = 'info' | 'success' | 'error' | 'warning';

export interface AlertModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  message: ReactNode;
  buttonText?: string;
  type?: AlertType;
  /** False for an alert whose closing has consequences, so that a stray Escape can't trigger it. */
  closeOnEscape?: boolean;
  /** "alertdialog" for an alert that interrupts what the user was doing. */
  role?: ModalProps['role'];
  /** A class of the screen's own for the dialog box, beside the alert's. */
  className?: string;
}

export function AlertModal({
  open,
  onClose,
  title,
  message,
  buttonText = 'OK',
  type = 'info',
  closeOnEscape = true,
  role = 'dialog',
  className,
}: AlertModalProps) {
  return (
    <Modal
      open={open}
      onClose={onClose}
      title={title}
      className={`modal-alert modal-alert-${type}${className ? ` ${className}` : ''}`}
      closeOnEscape={closeOnEscape}
      role={role}
    >
      <p className="modal-message">{message}</p>
      <div className="modal-actions">
        <button type="button" className="modal-button modal-button-primary" onClick={onClose}>
          {buttonText}
        </button>
      </div>
    </Modal>
  );
}
