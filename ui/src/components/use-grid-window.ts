// A long list laid out by the stylesheet as a grid (as many columns as fit,
// an entry such as a section header taking a row to itself), of which only
// the rows near the view are drawn (lib/row-window.ts). Rows are measured
// as they are drawn, and the rows never drawn count at the height of the
// first row of their kind that was: a list of thousands costs what the view
// shows, on opening, on each key of a search and on each turn of the wheel.
import { useCallback, useLayoutEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode, type RefObject } from 'react';
import { blockHeight, lastAtMost, rowOffsets, rowPieces, rowsMeeting, rowsToDraw, type RowSpan } from '../lib/row-window';

/** Drawn beyond each edge of the view: a turn of the wheel finds its rows drawn already. */
export const GRID_MARGIN_PX = 320;
/** Rows drawn either side of the keyboard's: Tab and Shift+Tab find the next and the previous entry. */
const AROUND_FOCUS = 1;

export interface GridEntries {
  /** Each entry's key: a measured height follows the entry that starts its row. */
  keys: readonly string[];
  /** Whether each entry takes a row to itself. */
  fullRow: readonly boolean[];
}

export interface GridWindowOptions extends GridEntries {
  /** A row's height before any row of its kind was measured. */
  estimate: { row: number; fullRow: number };
  /** A list of at most this many entries is drawn whole. */
  wholeUpTo: number;
  /**
   * An entry whose row is drawn wherever the view is (the selected card),
   * so that the keyboard can be handed to it.
   */
  keepKey?: string | null;
}

/** What the grid holds, in order: entries `from` to `to`, or a block that stands for undrawn rows. */
export type GridPiece = { kind: 'entries'; from: number; to: number } | { kind: 'block'; key: string; height: number };

export interface GridWindow {
  gridRef: RefObject<HTMLDivElement | null>;
  pieces: GridPiece[];
  onFocus: (e: FocusEvent<HTMLElement>) => void;
  onBlur: (e: FocusEvent<HTMLElement>) => void;
}

/**
 * The grid's children for its pieces, in order: `entry(i)` for each drawn
 * entry, `block(key, height)` for each run of undrawn rows.
 */
export function drawPieces(
  pieces: readonly GridPiece[],
  entry: (i: number) => ReactNode,
  block: (key: string, height: number) => ReactNode,
): ReactNode[] {
  const out: ReactNode[] = [];
  for (const piece of pieces) {
    if (piece.kind === 'block') out.push(block(piece.key, piece.height));
    else for (let i = piece.from; i < piece.to; i += 1) out.push(entry(i));
  }
  return out;
}

/** The first entry of each row, and, last, the number of entries. */
export function gridRows(fullRow: readonly boolean[], columns: number): number[] {
  const starts: number[] = [];
  let inRow = 0;
  for (let i = 0; i < fullRow.length; i += 1) {
    if (fullRow[i]) {
      starts.push(i);
      inRow = columns;
    } else if (inRow === 0 || inRow >= columns) {
      starts.push(i);
      inRow = 1;
    } else {
      inRow += 1;
    }
  }
  starts.push(fullRow.length);
  return starts;
}

/** The row that holds entry `i`. */
const rowOfEntry = (starts: readonly number[], i: number) => lastAtMost(starts, starts.length - 1, i);

/** The nearest box that scrolls the grid: the grid itself or an ancestor. */
function scrollerOf(el: HTMLElement): HTMLElement | null {
  for (let p: HTMLElement | null = el; p; p = p.parentElement) {
    const y = getComputedStyle(p).overflowY;
    if (y === 'auto' || y === 'scroll') return p;
  }
  return null;
}

const px = (v: string) => {
  const n = parseFloat(v);
  return Number.isFinite(n) ? n : 0;
};

/** The number of columns the stylesheet gives the grid. */
function columnsOf(grid: HTMLElement): number {
  const tracks = getComputedStyle(grid).gridTemplateColumns.trim();
  return tracks && tracks !== 'none' ? Math.max(1, tracks.split(/\s+/).length) : 1;
}

interface View {
  top: number;
  height: number;
}

/** The view over the grid's rows: where it starts below the first row, and its height. */
function readView(grid: HTMLElement, scroller: HTMLElement): View {
  const padTop = px(getComputedStyle(grid).paddingTop);
  if (scroller === grid) return { top: grid.scrollTop - padTop, height: grid.clientHeight };
  const top = scroller.getBoundingClientRect().top + scroller.clientTop - grid.getBoundingClientRect().top - padTop;
  return { top, height: scroller.clientHeight };
}

/** The height of a row as the grid lays it out: the tallest of its entries, margins included. */
function rowHeight(children: HTMLCollection, from: number, to: number): number {
  let h = 0;
  for (let c = from; c < to; c += 1) {
    const el = children[c] as HTMLElement;
    const s = getComputedStyle(el);
    h = Math.max(h, el.offsetHeight + px(s.marginTop) + px(s.marginBottom));
  }
  return h;
}

export function useGridWindow({ keys, fullRow, estimate, wholeUpTo, keepKey = null }: GridWindowOptions): GridWindow {
  const gridRef = useRef<HTMLDivElement>(null);
  const count = keys.length;
  // Without a way to see the grid's size change, every entry is drawn.
  const windowed = count > wholeUpTo && typeof ResizeObserver !== 'undefined';
  const [columns, setColumns] = useState(1);
  const [gap, setGap] = useState(0);
  const [view, setView] = useState<View>(() => ({ top: 0, height: typeof window === 'undefined' ? 0 : window.innerHeight }));
  const [focusKey, setFocusKey] = useState<string | null>(null);
  const [, setLearnt] = useState(0);
  // Measured heights by the key of the entry that starts the row, for the
  // columns they were measured at; and the first measured height of each kind.
  const measured = useRef({ columns: 1, heights: new Map<string, number>(), row: 0, fullRow: 0 });
  if (measured.current.columns !== columns) measured.current = { columns, heights: new Map(), row: 0, fullRow: 0 };

  const starts = useMemo(() => (windowed ? gridRows(fullRow, columns) : [0, count]), [windowed, fullRow, columns, count]);
  const rowCount = starts.length - 1;
  const m = measured.current;
  const heights = new Float64Array(rowCount);
  for (let r = 0; r < rowCount; r += 1) {
    const first = starts[r];
    const full = fullRow[first] ?? false;
    heights[r] = m.heights.get(keys[first]) ?? (full ? m.fullRow || estimate.fullRow : m.row || estimate.row);
  }
  const offsets = rowOffsets(heights, gap);
  const span: RowSpan = windowed ? rowsMeeting(offsets, view.top, view.height, GRID_MARGIN_PX) : { first: 0, end: rowCount };

  const focusEntry = windowed && focusKey !== null ? keys.indexOf(focusKey) : -1;
  const keep = focusEntry >= 0 ? rowOfEntry(starts, focusEntry) : null;
  const drawn = windowed ? rowsToDraw(span, keep, AROUND_FOCUS, rowCount) : [0];
  const keptEntry = windowed && keepKey !== null ? keys.indexOf(keepKey) : -1;
  if (keptEntry >= 0) {
    const row = rowOfEntry(starts, keptEntry);
    const at = drawn.findIndex((r) => r >= row);
    if (at < 0) drawn.push(row);
    else if (drawn[at] !== row) drawn.splice(at, 0, row);
  }

  const pieces: GridPiece[] = [];
  for (const p of windowed ? rowPieces(drawn, rowCount) : [{ rows: true, first: 0, end: 1 }]) {
    if (p.rows) pieces.push({ kind: 'entries', from: starts[p.first], to: starts[p.end] });
    else pieces.push({ kind: 'block', key: `block-${p.first}`, height: blockHeight(offsets, p.first, p.end, gap) });
  }

  // What the last render drew, for the measurements and the scroll handler.
  const rendered = useRef({ drawn, starts, heights, offsets, span, pieces });
  rendered.current = { drawn, starts, heights, offsets, span, pieces };

  const scrollerRef = useRef<HTMLElement | null>(null);
  const follow = useCallback(() => {
    const grid = gridRef.current;
    const scroller = scrollerRef.current;
    if (!grid || !scroller) return;
    const next = readView(grid, scroller);
    const r = rendered.current;
    const s = rowsMeeting(r.offsets, next.top, next.height, GRID_MARGIN_PX);
    if (s.first !== r.span.first || s.end !== r.span.end) setView(next);
  }, []);

  // The scroller, its size and the grid's columns.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    if (!windowed || !grid) return;
    const scroller = scrollerOf(grid);
    scrollerRef.current = scroller;
    const readGrid = () => {
      setColumns(columnsOf(grid));
      setGap(px(getComputedStyle(grid).rowGap));
      follow();
    };
    readGrid();
    const resized = new ResizeObserver(readGrid);
    resized.observe(grid);
    if (scroller && scroller !== grid) resized.observe(scroller);
    scroller?.addEventListener('scroll', follow, { passive: true });
    return () => {
      resized.disconnect();
      scroller?.removeEventListener('scroll', follow);
      scrollerRef.current = null;
    };
  }, [windowed, follow]);

  // A list that got shorter leaves the scroll position where it was: the web
  // view does not bring a position past the new end back within it, and the
  // list shows nothing until it is scrolled. Brought back to the end here.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    const scroller = grid && (scrollerRef.current ?? scrollerOf(grid));
    if (!scroller) return;
    const end = Math.max(0, scroller.scrollHeight - scroller.clientHeight);
    if (scroller.scrollTop > end) scroller.scrollTop = end;
  }, [keys]);

  // Each drawn row measured once it is laid out. A row above the view that
  // turns out taller or shorter than it was counted moves what is in view:
  // the scroll position moves with it, before the frame is drawn.
  useLayoutEffect(() => {
    const grid = gridRef.current;
    const scroller = scrollerRef.current;
    if (!windowed || !grid || !scroller) return;
    const r = rendered.current;
    const children = grid.children;
    const expected = r.pieces.reduce((n, p) => n + (p.kind === 'block' ? 1 : p.to - p.from), 0);
    if (children.length !== expected) return;
    const viewTop = readView(grid, scroller).top;
    const mm = measured.current;
    let child = 0;
    let shift = 0;
    let learnt = false;
    let d = 0;
    for (const p of r.pieces) {
      if (p.kind === 'block') {
        child += 1;
        continue;
      }
      while (d < r.drawn.length && r.starts[r.drawn[d]] < p.to) {
        const row = r.drawn[d];
        const from = child + r.starts[row] - p.from;
        const h = rowHeight(children, from, from + r.starts[row + 1] - r.starts[row]);
        d += 1;
        // A grid that is not laid out (a screen kept hidden) tells nothing.
        if (h <= 0) continue;
        const full = fullRow[r.starts[row]] ?? false;
        if (full ? !mm.fullRow : !mm.row) {
          if (full) mm.fullRow = h;
          else mm.row = h;
          learnt = true;
        }
        if (r.offsets[row + 1] <= viewTop) shift += h - r.heights[row];
        mm.heights.set(keys[r.starts[row]], h);
      }
      child += p.to - p.from;
    }
    if (shift !== 0 && scroller !== grid) scroller.scrollTop += shift;
    else if (shift !== 0) grid.scrollTop += shift;
    if (learnt) setLearnt((n) => n + 1);
    // A list that got shorter or longer may have moved the view.
    follow();
  });

  const entryOfChild = (child: number): number | null => {
    let c = 0;
    for (const p of rendered.current.pieces) {
      const n = p.kind === 'block' ? 1 : p.to - p.from;
      if (child < c + n) return p.kind === 'block' ? null : p.from + child - c;
      c += n;
    }
    return null;
  };
  const onFocus = (e: FocusEvent<HTMLElement>) => {
    if (!windowed) return;
    const grid = e.currentTarget;
    let el: Element | null = e.target;
    while (el && el.parentElement !== grid) el = el.parentElement;
    if (!el) return;
    const entry = entryOfChild(Array.prototype.indexOf.call(grid.children, el));
    if (entry !== null) setFocusKey(keys[entry]);
  };
  const onBlur = (e: FocusEvent<HTMLElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setFocusKey(null);
  };

  return { gridRef, pieces, onFocus, onBlur };
}
