// What the keyboard needs beyond the browser's own: cards and frames that act
// like buttons, and screens that hand the focus to their heading.
import { useEffect, useRef, type KeyboardEvent } from 'react';

/**
 * An onKeyDown for an element that a click picks: Enter or Space on the
 * element itself runs `action`. Keys on a control inside it (a card's pin, a
 * row's icon button) are that control's own, so they never reach `action`.
 */
export function activateOnKey<E extends HTMLElement>(action: (e: KeyboardEvent<E>) => void) {
  return (e: KeyboardEvent<E>) => {
    if (e.target !== e.currentTarget) return;
    if (e.key !== 'Enter' && e.key !== ' ') return;
    // Space would scroll the list the element sits in.
    e.preventDefault();
    action(e);
  };
}

/**
 * A ref for a screen's heading (give it tabIndex -1): when the screen comes
 * up, and again whenever `key` changes, the focus goes to the heading, so the
 * keyboard starts at the top of the new screen instead of on the page's body
 * (the control that led here has gone with the old screen). A dialog that
 * holds the focus keeps it.
 */
export function useFocusOnShow<T extends HTMLElement>(key?: unknown) {
  const ref = useRef<T>(null);
  useEffect(() => {
    const el = ref.current;
    if (!el) return;
    const current = document.activeElement;
    if (current instanceof HTMLElement && current.closest('[role="dialog"], [role="alertdialog"]')) return;
    el.focus({ preventScroll: true });
  }, [key]);
  return ref;
}

/**
 * The props of an element that a click picks and that the keyboard reaches
 * as a button: a tab stop, Enter and Space as the click, and its state.
 */
export function pickable(pick: () => void, pressed?: boolean) {
  return {
    role: 'button',
    tabIndex: 0,
    'aria-pressed': pressed,
    onClick: pick,
    onKeyDown: activateOnKey(pick),
  } as const;
}
