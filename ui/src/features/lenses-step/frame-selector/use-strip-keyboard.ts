// The frame selector's keys and focus: which frame the pointer is over and
// which one the keyboard is on, the strips as one Tab stop that the arrows,
// Home and End move within, and Space and Escape for the enlarged view.
import {
  useCallback,
  useEffect,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent as ReactFocusEvent,
  type KeyboardEvent as ReactKeyboardEvent,
  type RefObject,
} from 'react';
import { isTextTarget } from '../../../components/keyboard';
import { isGridKey } from '../../../lib/grid-keys';
import type { JustifiedRow } from './justify';
import { FRAME_GAP_PX } from './strip-geometry';
import { stripMove } from './strip-window';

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

  // The frame the keyboard was on last (null: none yet): the strips' one
  // Tab stop. While the focus is in the strips its row is drawn wherever
  // they are scrolled, so the focus is never dropped with an undrawn row.
  const [current, setCurrent] = useState<number | null>(null);
  const [inStrips, setInStrips] = useState(false);
  const focusFrame = useCallback((index: number) => {
    target.current = index;
    setCurrent(index);
    setInStrips(true);
  }, []);
  const onGridBlur = (e: ReactFocusEvent<HTMLElement>) => {
    if (!(e.relatedTarget instanceof Node) || !e.currentTarget.contains(e.relatedTarget)) setInStrips(false);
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

  return { current, inStrips, pointAt, focusFrame, onGridBlur };
}

/**
 * The frame that is the strips' Tab stop: the one the keyboard was on last
 * while it is shown, else the shown frame nearest to it (the next one, else
 * the one before), else the first shown. `shown` is in frame order.
 */
export function tabStopFrame(shown: readonly number[], current: number | null): number | null {
  if (shown.length === 0) return null;
  if (current === null) return shown[0];
  let lo = 0;
  let hi = shown.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (shown[mid] < current) lo = mid + 1;
    else hi = mid;
  }
  return lo < shown.length ? shown[lo] : shown[shown.length - 1];
}

/** The plain grid's tiles as rows, from where the stylesheet put them. */
function drawnRows(grid: HTMLElement, shown: readonly number[]): JustifiedRow[] {
  const at = new Map(shown.map((index, pos) => [index, pos]));
  const rows: { top: number; items: number[]; widths: number[] }[] = [];
  for (const el of grid.querySelectorAll<HTMLElement>('[data-frame-index]')) {
    const pos = at.get(Number(el.dataset.frameIndex));
    if (pos === undefined) continue;
    const last = rows[rows.length - 1];
    if (last && last.top === el.offsetTop) {
      last.items.push(pos);
      last.widths.push(el.offsetWidth);
    } else rows.push({ top: el.offsetTop, items: [pos], widths: [el.offsetWidth] });
  }
  return rows;
}

export interface StripNavigation {
  grid: RefObject<HTMLElement | null>;
  /** The frames shown, in frame order, and their rows (null: the plain grid, read from the page). */
  shown: readonly number[];
  rows: readonly JustifiedRow[] | null;
  /** Makes a frame the one the keyboard is on. */
  setCurrent: (index: number) => void;
}

/**
 * The arrows, Home and End on a frame: the keyboard moves to another frame,
 * whose row is drawn first if it was not, and which is scrolled into view.
 * `focusSoon` hands the keyboard to a frame that may not be drawn yet.
 */
export function useStripNavigation({ grid, shown, rows, setCurrent }: StripNavigation) {
  const pending = useRef<number | null>(null);
  const [, setMoves] = useState(0);
  useLayoutEffect(() => {
    const index = pending.current;
    const el = index === null ? null : grid.current?.querySelector<HTMLElement>(`[data-frame-index="${index}"]`);
    if (!el) return;
    pending.current = null;
    el.focus({ preventScroll: true });
    el.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  });
  const focusSoon = (index: number) => {
    pending.current = index;
    setCurrent(index);
    setMoves((n) => n + 1);
  };
  const onKeyDown = (e: ReactKeyboardEvent<HTMLElement>) => {
    if (!isGridKey(e.key) || e.altKey || e.metaKey || e.shiftKey) return;
    const frame = e.target instanceof HTMLElement ? e.target : null;
    if (!frame || frame.dataset.frameIndex === undefined || !grid.current) return;
    e.preventDefault();
    const at = shown.indexOf(Number(frame.dataset.frameIndex));
    if (at < 0) return;
    const to = shown[stripMove(rows ?? drawnRows(grid.current, shown), shown.length, at, e.key, FRAME_GAP_PX)];
    if (to !== Number(frame.dataset.frameIndex)) focusSoon(to);
  };
  return { onKeyDown, focusSoon };
}
