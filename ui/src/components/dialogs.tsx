// The page's three dialogs. Screens decide when to open them and what they
// say; the look comes from the stylesheet's "modal-" classes.
import type { ReactNode } from 'react';

export interface ModalProps {
  open: boolean;
  onClose: () => void;
  title: ReactNode;
  children?: ReactNode;
  className?: string;
}

export function Modal({ open, onClose, title, children, className }: ModalProps) {
  if (!open) return null;
  return (
    <div className="modal-overlay" onClick={onClose}>
      <div
        className={className ? `modal-content ${className}` : 'modal-content'}
        role="dialog"
        aria-modal="true"
        onClick={(e) => e.stopPropagation()}
      >
        <div className="modal-header">
          <h2 className="modal-title">{title}</h2>
          <button type="button" className="modal-close" aria-label="Close" onClick={onClose}>
            <svg width="16" height="16" viewBox="0 0 24 24" fill="none" aria-hidden="true">
              <path d="M18 6L6 18M6 6l12 12" stroke="currentColor" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
            </svg>
          </button>
        </div>
        <div className="modal-body">{children}</div>
      </div>
    </div>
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
}

export function AlertModal({ open, onClose, title, message, buttonText = 'OK', type = 'info' }: AlertModalProps) {
  return (
    <Modal open={open} onClose={onClose} title={title} className={`modal-alert modal-alert-${type}`}>
      <p className="modal-message">{message}</p>
      <div className="modal-actions">
        <button type="button" className="modal-button modal-button-primary" onClick={onClose}>
          {buttonText}
        </button>
      </div>
    </Modal>
  );
}
