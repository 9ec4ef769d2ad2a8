import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/react';
import { AlertModal, ConfirmModal, Modal } from './dialogs';

afterEach(cleanup);

describe('Modal', () => {
  it('renders nothing when closed', () => {
    const { container } = render(<Modal open={false} onClose={() => {}} title="T" />);
    expect(container.innerHTML).toBe('');
  });

  it('closes on the dimmed surroundings and the close mark, not on a click inside', () => {
    const onClose = vi.fn();
    const { container } = render(
      <Modal open onClose={onClose} title="Title" className="modal-import-conflicts">
        <span>inside</span>
      </Modal>,
    );
    const content = container.querySelector('.modal-content')!;
    expect(content.className).toBe('modal-content modal-import-conflicts');
    fireEvent.click(screen.getByText('inside'));
    fireEvent.click(content);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(container.querySelector('.modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(container.querySelector('.modal-close')!);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(container.querySelector('.modal-close path')!.getAttribute('d')).toBe('M18 6L6 18M6 6l12 12');
  });
});

describe('ConfirmModal', () => {
  it('uses the default texts and style, and runs the confirm action before closing', () => {
    const order: string[] = [];
    const { container } = render(
      <ConfirmModal
        open
        onClose={() => order.push('close')}
        onConfirm={() => order.push('confirm')}
        title="Delete?"
        message="Really?"
      />,
    );
    expect(container.querySelector('.modal-content')!.className).toBe('modal-content modal-confirm');
    const confirm = screen.getByText('Confirm');
    expect(confirm.className).toBe('modal-button modal-button-primary');
    expect(screen.getByText('Cancel').className).toBe('modal-button modal-button-secondary');
    fireEvent.click(confirm);
    expect(order).toEqual(['confirm', 'close']);
    fireEvent.click(screen.getByText('Cancel'));
    expect(order).toEqual(['confirm', 'close', 'close']);
  });

  it('takes its own texts and the danger style', () => {
    render(
      <ConfirmModal
        open
        onClose={() => {}}
        onConfirm={() => {}}
        title="t"
        message="m"
        confirmText="Delete"
        cancelText="Keep"
        confirmStyle="danger"
      />,
    );
    expect(screen.getByText('Delete').className).toBe('modal-button modal-button-danger');
    expect(screen.getByText('Keep')).toBeTruthy();
  });
});

describe('AlertModal', () => {
  it('defaults to "OK" and the info look', () => {
    const onClose = vi.fn();
    const { container } = render(<AlertModal open onClose={onClose} title="Note" message={'a\nb'} />);
    expect(container.querySelector('.modal-content')!.className).toBe('modal-content modal-alert modal-alert-info');
    expect(container.querySelector('.modal-message')!.textContent).toBe('a\nb');
    fireEvent.click(screen.getByText('OK'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('takes a type and a button text', () => {
    const { container } = render(<AlertModal open onClose={() => {}} title="x" message="y" type="error" buttonText="Close" />);
    expect(container.querySelector('.modal-content')!.className).toBe('modal-content modal-alert modal-alert-error');
    expect(screen.getByText('Close').className).toBe('modal-button modal-button-primary');
  });
});
