// The frame selector's keys and focus: which frame the pointer is over and
// which one the keyboard is on, and Space and Escape for the enlarged view.
import { useCallback, useEffect, useRef, useState, type FocusEvent as ReactFocusEvent, type RefObject } from 'react';

// Inputs that take no typed text.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

function isTextTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type);
}

/** The index of the frame that holds the focus, or null. */
export function focusedFrame(el: Element | null): number | null {
  const frame = el instanceof HTMLElement ? el.closest<HTMLElement>('[data-frame-index]') : null;
  return frame ? Number(frame.dataset.frameIndex) : null;
}

// What Space presses, ticks or types into when it has the focus.
const SPACE_CONTROLS =
  'button, input, select, textarea, a[href], summary, [contenteditable=""], [contenteditable="true"], ' +
  '[role="button"], [role="checkbox"], [role="switch"], [role="radio"], [role="tab"], [role="option"], [role="combobox"], [role="menuitem"]';

/**
 * Space belongs to the enlarged view while the focus is on a frame, on the
 * strips or on no control at all (the page, the screen's heading). On a
 * control that the keyboard went to, Space presses that control. One that a
 * click left the focus on (a lens of the list, the "Invert Previews" switch,
 * a filter) gives way to the frame under the pointer, as the one pressing
 * Space works with that; with the pointer over no frame it is pressed.
 */
function spaceOpensView(el: Element | null, focusByKey: boolean, pointerOnFrame: boolean): boolean {
  if (!(el instanceof HTMLElement)) return true;
  if (focusedFrame(el) !== null) return true;
  if (!el.matches(SPACE_CONTROLS)) return true;
  return !focusByKey && pointerOnFrame;
}

const isSpace = (e: KeyboardEvent) => e.key === ' ' || e.code === 'Space';

export interface EnlargedViewControl {
  /** The frame shown enlarged, or null; current between renders. */
  shownRef: RefObject<number | null>;
  show: (index: number | null) => void;
}

export function useStripKeyboard({ shownRef, show }: EnlargedViewControl) {
  // The frame under the pointer, or the one the keyboard moved to last:
  // whichever came later is the one Space opens.
  const target = useRef<number | null>(null);
  // The frame under the pointer alone.
  const pointed = useRef<number | null>(null);
  const pointAt = useCallback((index: number | null) => {
    target.current = index;
    pointed.current = index;
  }, []);
  const focusTile = useCallback((index: number) => {
    target.current = index;
  }, []);

  // The frame the keyboard is on keeps its row drawn when the strips scroll
  // away from it, so the focus is never dropped with an undrawn row.
  const [focusedIndex, setFocusedIndex] = useState<number | null>(null);
  const focusFrame = useCallback((index: number) => {
    target.current = index;
    setFocusedIndex(index);
  }, []);
  const onGridBlur = (e: ReactFocusEvent<HTMLElement>) => {
    if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setFocusedIndex(null);
  };

  // Space opens the frame (or closes the view); Escape closes it.
  useEffect(() => {
    // How the focus got where it is: by a key, or by a press of the pointer.
    // (The browser's own :focus-visible cannot tell: a key pressed on a
    // control the pointer focused turns it on before any listener runs.)
    let lastInput: 'key' | 'pointer' = 'key';
    let focusByKey = true;
    // A Space the view took: its release must not press the focused control
    // either (a button presses on the release of Space).
    let taken = false;
    const onPress = () => {
      lastInput = 'pointer';
    };
    const onFocusIn = () => {
      focusByKey = lastInput === 'key';
    };
    // Before anything below the window sees the key: a Space the view takes
    // never reaches the focused control's own handlers.
    const onKeyDown = (e: KeyboardEvent) => {
      lastInput = 'key';
      if (!isSpace(e)) return;
      if (isTextTarget(e.target) || isTextTarget(document.activeElement)) return;
      const open = shownRef.current !== null;
      const el = e.target instanceof Element ? e.target : document.activeElement;
      if (!open && !spaceOpensView(el, focusByKey, pointed.current !== null)) return;
      e.preventDefault();
      e.stopPropagation();
      taken = true;
      show(open ? null : (target.current ?? focusedFrame(document.activeElement)));
    };
    const onKeyUp = (e: KeyboardEvent) => {
      if (!taken || !isSpace(e)) return;
      taken = false;
      e.preventDefault();
      e.stopPropagation();
    };
    const onEscape = (e: KeyboardEvent) => {
      if (e.key === 'Escape' && shownRef.current !== null) show(null);
    };
    window.addEventListener('keydown', onKeyDown, true);
    window.addEventListener('keyup', onKeyUp, true);
    document.addEventListener('mousedown', onPress, true);
    document.addEventListener('focusin', onFocusIn);
    window.addEventListener('keydown', onEscape);
    return () => {
      window.removeEventListener('keydown', onKeyDown, true);
      window.removeEventListener('keyup', onKeyUp, true);
      document.removeEventListener('mousedown', onPress, true);
      document.removeEventListener('focusin', onFocusIn);
      window.removeEventListener('keydown', onEscape);
    };
  }, [shownRef, show]);

  return { focusedIndex, pointAt, focusFrame, focusTile, onGridBlur };
}
