// What the keyboard needs beyond the browser's own: cards and frames that act
// like buttons, and screens that hand the focus to their heading.
import { useLayoutEffect, useRef, type KeyboardEvent } from 'react';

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
  // Before the screen is painted, so no key can reach the old focus.
  useLayoutEffect(() => {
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

/**
 * Runs `action`, which may take `el` off the page (a drawer row whose lens
 * joins the batch, a frame that a filter now hides). The focus would then
 * fall to the page's body, so it goes to the nearest element of the same
 * kind instead: `el` itself if it is drawn again, else the next one, else
 * the one before, else `fallback`. Elements are told apart by `keyAttr`, as
 * a list drawn anew may draw them as new elements.
 */
export function keepFocusNear(el: HTMLElement, selector: string, keyAttr: string, action: () => void, fallback?: () => HTMLElement | null) {
  const keys = [...document.querySelectorAll(selector)].map((e) => e.getAttribute(keyAttr) ?? '');
  const mine = el.getAttribute(keyAttr) ?? '';
  const at = keys.indexOf(mine);
  const order = at < 0 ? [mine] : [mine, ...keys.slice(at + 1), ...keys.slice(0, at).reverse()];
  action();
  requestAnimationFrame(() => {
    const now = document.activeElement;
    if (el.isConnected || (now && now !== document.body && now.isConnected)) return;
    const drawn = new Map([...document.querySelectorAll<HTMLElement>(selector)].map((e) => [e.getAttribute(keyAttr) ?? '', e]));
    const next = order.map((key) => drawn.get(key)).find((e) => e !== undefined) ?? fallback?.();
    next?.focus();
  });
}
