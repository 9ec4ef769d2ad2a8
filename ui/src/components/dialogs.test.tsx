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
    render(
      <Modal open onClose={onClose} title="Title" className="modal-import-conflicts">
        <span>inside</span>
      </Modal>,
    );
    const content = document.querySelector('.modal-content')!;
    expect(content.className).toBe('modal-content modal-import-conflicts');
    fireEvent.click(screen.getByText('inside'));
    fireEvent.click(content);
    expect(onClose).not.toHaveBeenCalled();
    fireEvent.click(document.querySelector('.modal-overlay')!);
    expect(onClose).toHaveBeenCalledTimes(1);
    fireEvent.click(document.querySelector('.modal-close')!);
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(document.querySelector('.modal-close path')!.getAttribute('d')).toBe('M18 6L6 18M6 6l12 12');
  });
});

describe('ConfirmModal', () => {
  it('uses the default texts and style, and runs the confirm action before closing', () => {
    const order: string[] = [];
    render(
      <ConfirmModal
        open
        onClose={() => order.push('close')}
        onConfirm={() => order.push('confirm')}
        title="Delete?"
        message="Really?"
      />,
    );
    expect(document.querySelector('.modal-content')!.className).toBe('modal-content modal-confirm');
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
  it('defaults to "OK", the info look and the dialog role', () => {
    const onClose = vi.fn();
    render(<AlertModal open onClose={onClose} title="Note" message={'a\nb'} />);
    expect(screen.getByRole('dialog', { name: 'Note' })).toBe(document.querySelector('.modal-content'));
    expect(document.querySelector('.modal-content')!.className).toBe('modal-content modal-alert modal-alert-info');
    expect(document.querySelector('.modal-message')!.textContent).toBe('a\nb');
    fireEvent.click(screen.getByText('OK'));
    expect(onClose).toHaveBeenCalledTimes(1);
  });

  it('takes a type and a button text', () => {
    render(<AlertModal open onClose={() => {}} title="x" message="y" type="error" buttonText="Close" />);
    expect(document.querySelector('.modal-content')!.className).toBe('modal-content modal-alert modal-alert-error');
    expect(screen.getByText('Close').className).toBe('modal-button modal-button-primary');
  });
});

describe('a dialog holds the keyboard and the pointer', () => {
  // A page with controls behind the dialog, and an opener button that gets
  // the focus back once the dialog closes.
  function Page({ open, onClose, escape = true }: { open: boolean; onClose: () => void; escape?: boolean }) {
    return (
      <div>
        <button id="opener">open</button>
        <section id="behind">
          <input id="field" />
          <a href="#x" id="link">link</a>
        </section>
        <div id="host">
          <AlertModal open={open} onClose={onClose} title="Heads up" message="Read me" closeOnEscape={escape} role="alertdialog" />
        </div>
      </div>
    );
  }

  function openPage(escape = true) {
    const onClose = vi.fn();
    const opener = () => document.getElementById('opener') as HTMLButtonElement;
    const view = render(<Page open={false} onClose={onClose} escape={escape} />);
    opener().focus();
    view.rerender(<Page open onClose={onClose} escape={escape} />);
    return { onClose, view, opener, rerender: (open: boolean) => view.rerender(<Page open={open} onClose={onClose} escape={escape} />) };
  }

  it('makes the page behind inert, names itself by its title, and moves the focus in', () => {
    openPage();
    const box = document.querySelector('.modal-content')!;
    expect(box.getAttribute('role')).toBe('alertdialog');
    expect(box.getAttribute('aria-modal')).toBe('true');
    const title = document.getElementById(box.getAttribute('aria-labelledby')!)!;
    expect(title.className).toBe('modal-title');
    expect(title.textContent).toBe('Heads up');
    expect(document.activeElement!.textContent).toBe('OK');
    for (const id of ['opener', 'behind', 'field', 'host']) expect(document.getElementById(id)!.closest('[inert]')).not.toBeNull();
    expect(box.closest('[inert]')).toBeNull();
  });

  it('is drawn at the page\'s root, outside the screen that opens it', () => {
    openPage();
    const overlay = document.querySelector('.modal-overlay')!;
    expect(overlay.parentElement).toBe(document.body);
    expect(document.getElementById('host')!.contains(overlay)).toBe(false);
  });

  it('keeps Tab and Shift+Tab inside, both ways round', () => {
    openPage();
    const close = document.querySelector('.modal-close') as HTMLElement;
    const ok = screen.getByText('OK');
    const order: string[] = [];
    for (let i = 0; i < 3; i += 1) {
      fireEvent.keyDown(document.activeElement!, { key: 'Tab' });
      order.push(document.activeElement === close ? 'close' : document.activeElement === ok ? 'ok' : 'outside');
    }
    fireEvent.keyDown(document.activeElement!, { key: 'Tab', shiftKey: true });
    order.push(document.activeElement === close ? 'close' : document.activeElement === ok ? 'ok' : 'outside');
    expect(order).toEqual(['close', 'ok', 'close', 'ok']);
  });

  it('pulls focus that lands behind it back inside', () => {
    openPage();
    (document.getElementById('field') as HTMLInputElement).focus();
    expect(document.querySelector('.modal-content')!.contains(document.activeElement)).toBe(true);
  });

  it('closes on Escape, and gives the page and the focus back', () => {
    const { onClose, rerender, opener } = openPage();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(onClose).toHaveBeenCalledTimes(1);
    rerender(false);
    expect(document.querySelectorAll('[inert]')).toHaveLength(0);
    expect(document.activeElement).toBe(opener());
  });

  it('ignores Escape when the dialog says so', () => {
    const { onClose } = openPage(false);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(onClose).not.toHaveBeenCalled();
    expect(document.querySelector('.modal-overlay')).not.toBeNull();
  });

  it.each([
    ['press and release on the surroundings', '.modal-overlay', '.modal-overlay', 1],
    ['press inside the box, release on the surroundings', '.modal-message', '.modal-overlay', 0],
    ['press on the surroundings, release inside the box', '.modal-overlay', '.modal-message', 0],
  ])('%s', (_name, down, up, closes) => {
    const { onClose } = openPage();
    const overlay = document.querySelector('.modal-overlay')!;
    fireEvent.mouseDown(document.querySelector(down)!);
    fireEvent.mouseUp(document.querySelector(up)!);
    // The browser sends the click to the nearest element both ends share.
    fireEvent.click(down === up ? document.querySelector(down)! : overlay);
    expect(onClose).toHaveBeenCalledTimes(closes);
  });

  it('a dialog over a dialog: only the top one takes Escape, and each gives back what it took', () => {
    const outer = vi.fn();
    const inner = vi.fn();
    const Two = ({ second }: { second: boolean }) => (
      <div>
        <button id="behind-two">behind</button>
        <Modal open onClose={outer} title="Outer">
          <button id="outer-button">outer</button>
          <ConfirmModal open={second} onClose={inner} onConfirm={() => {}} title="Inner" message="sure?" />
        </Modal>
      </div>
    );
    const view = render(<Two second={false} />);
    const outerButton = document.getElementById('outer-button')!;
    expect(document.activeElement).toBe(outerButton);
    view.rerender(<Two second />);
    expect(document.activeElement!.textContent).toBe('Cancel');
    expect(outerButton.closest('[inert]')).not.toBeNull();
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(inner).toHaveBeenCalledTimes(1);
    expect(outer).not.toHaveBeenCalled();
    view.rerender(<Two second={false} />);
    expect(outerButton.closest('[inert]')).toBeNull();
    expect(document.getElementById('behind-two')!.closest('[inert]')).not.toBeNull();
    expect(document.activeElement).toBe(outerButton);
    fireEvent.keyDown(document.activeElement!, { key: 'Escape' });
    expect(outer).toHaveBeenCalledTimes(1);
  });
});
