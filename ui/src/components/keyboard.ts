// What the keyboard needs beyond the browser's own: cards and frames that act
// like buttons, and screens that hand the focus to their heading.
import { useEffect, useLayoutEffect, useRef, type KeyboardEvent, type RefObject } from 'react';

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

// The input that came last, a key or the pointer: the page moves the focus
// on its own only for the keyboard, so what the pointer does stays as it was.
let lastInput: 'key' | 'pointer' = 'key';
let watching = false;

function watchInput() {
  if (watching || typeof window === 'undefined') return;
  watching = true;
  window.addEventListener('keydown', () => (lastInput = 'key'), true);
  window.addEventListener('pointerdown', () => (lastInput = 'pointer'), true);
  window.addEventListener('mousedown', () => (lastInput = 'pointer'), true);
}

watchInput();

/** Whether the last input was a key (as it is before any input). */
export function lastInputWasKey(): boolean {
  return lastInput === 'key';
}

/** A focused element that no longer holds the focus the keyboard gave it: gone from the page, or disabled. */
function dropped(el: HTMLElement): boolean {
  return !el.isConnected || el.matches(':disabled');
}

/**
 * Keeps the keyboard's place in a part of a screen whose controls come and
 * go: a save panel that closes once it saved, a form that closes once its
 * lens joined the list, a button that its own press disables. The web view
 * drops the focus on the page's body then, and the next Tab starts over at
 * the top. After each draw of the component that owns `region` (which stays
 * on the page), a control of the region that had the focus and was dropped
 * hands it to `target(dropped)`: the control that follows from what was
 * done. Only for the keyboard: after a press of the pointer the focus is
 * left where the web view puts it.
 */
export function useKeptFocus(region: RefObject<HTMLElement | null>, target: (dropped: HTMLElement) => HTMLElement | null | undefined) {
  const last = useRef<HTMLElement | null>(null);
  const latest = useRef(target);
  latest.current = target;
  // On the document, not the region's element: a screen may draw the region
  // anew (the review's bar after the Assign Dates screen).
  useEffect(() => {
    const inRegion = (node: EventTarget | null) => node instanceof Node && !!region.current?.contains(node);
    const onIn = (e: FocusEvent) => {
      if (e.target instanceof HTMLElement && inRegion(e.target)) last.current = e.target;
    };
    // Focus that moved elsewhere leaves nothing to keep; focus that fell
    // (no element takes it) is what this is for.
    const onOut = (e: FocusEvent) => {
      if (e.relatedTarget instanceof Node && !inRegion(e.relatedTarget)) last.current = null;
    };
    document.addEventListener('focusin', onIn);
    document.addEventListener('focusout', onOut);
    return () => {
      document.removeEventListener('focusin', onIn);
      document.removeEventListener('focusout', onOut);
    };
  }, [region]);
  useLayoutEffect(() => {
    const el = last.current;
    if (!el || !dropped(el)) return;
    last.current = null;
    const now = document.activeElement;
    if (now && now !== document.body && now !== el && now.isConnected) return;
    if (!lastInputWasKey()) return;
    const next = latest.current(el);
    if (next && next !== el && !dropped(next)) next.focus();
  });
}

// Inputs that take no typed text.
const NON_TEXT_INPUTS = new Set(['checkbox', 'radio', 'button', 'submit', 'reset', 'range', 'color', 'file', 'image']);

/** Whether typed keys go into `el` as text: a text field, a text area or an editable element. */
export function isTextTarget(el: EventTarget | null): boolean {
  if (!(el instanceof HTMLElement)) return false;
  if (el.isContentEditable || el.tagName === 'TEXTAREA') return true;
  return el instanceof HTMLInputElement && !NON_TEXT_INPUTS.has(el.type);
}

/**
 * An onKeyDown for the box of a form with one main action: Enter in one of
 * its one-line text fields does that action, as a form's Enter submits it
 * (when `enabled`; a disabled action takes the key and does nothing). A text
 * area keeps Enter for its line breaks, a button its own press; a key held
 * down, or Enter while an input method composes, does nothing.
 */
export function enterDoes<E extends HTMLElement>(action: () => void, enabled = true) {
  return (e: KeyboardEvent<E>) => {
    if (e.key !== 'Enter' || e.nativeEvent.defaultPrevented || e.nativeEvent.isComposing) return;
    if (e.altKey || e.ctrlKey || e.metaKey || e.shiftKey) return;
    const t = e.target;
    if (!(t instanceof HTMLInputElement) || !isTextTarget(t)) return;
    e.preventDefault();
    if (!e.repeat && enabled) action();
  };
}
