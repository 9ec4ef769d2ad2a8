// The film strips' layout and the window of rows drawn: the shown frames in
// justified rows for the right pane's width, and of those rows only the ones
// in view, a margin, and the row of the frame the keyboard is on.
import { useCallback, useEffect, useLayoutEffect, useMemo, useRef, useState, type RefObject } from 'react';
import { filmstripLog as log } from './filmstrip-log';
import { DEFAULT_ASPECT, relayout, rowHolding, type JustifiedRow, type StripLayout } from './justify';
import { STRIPS_PAD_PX } from './strip-geometry';
import { rowsInView, rowsToDraw, type RowSpan } from './strip-window';
import { usePaneWidth } from './use-pane-width';

/** What the strips' box shows: a message, the plain grid (no width yet) or the strips. */
export type RenderState = 'loading' | 'empty' | 'grid' | 'strips';

export interface StripWindowInputs {
  /** The frames shown, by number; `everyFrame` when no filter is on. */
  shown: readonly number[];
  everyFrame: readonly number[];
  /** Each frame's ratio, changed in place; `aspectsChanged` counts the changes. */
  frameAspects: RefObject<Float64Array>;
  aspectsChanged: number;
  loadStarted: boolean;
  /** The strips' Tab stop: the frame the keyboard was on last (else the first), or null. */
  tabStop: number | null;
  /** The keyboard is in the strips, on the Tab stop: its row is drawn wherever the view is. */
  keepTabStop: boolean;
}

export function useStripWindow({ shown, everyFrame, frameAspects, aspectsChanged, loadStarted, tabStop, keepTabStop }: StripWindowInputs) {
  const rightPane = useRef<HTMLDivElement>(null);
  const grid = useRef<HTMLDivElement>(null);
  const width = usePaneWidth(rightPane, grid);

  const layout = useRef<StripLayout | null>(null);
  const rows = useMemo((): JustifiedRow[] | null => {
    if (shown.length === 0 || !width) return null;
    const all = frameAspects.current;
    const aspects = shown === everyFrame && all.length === shown.length ? all : Float64Array.from(shown, (i) => all[i] ?? DEFAULT_ASPECT);
    layout.current = relayout(layout.current, aspects, width);
    return layout.current.rows;
    // aspectsChanged counts the changes of frameAspects.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [shown, everyFrame, width, aspectsChanged]);

  const renderState: RenderState = !loadStarted ? 'loading' : shown.length === 0 ? 'empty' : !width ? 'grid' : 'strips';
  useEffect(() => {
    if (renderState === 'empty' && loadStarted) log('No filtered photos available for justification.');
    if (renderState === 'grid') {
      log('Container width is zero; skipping justified layout.');
      log('Falling back to the plain grid.');
    }
    log(`Render state: ${renderState}, frames=${shown.length}.`);
  }, [renderState, shown.length, loadStarted]);
  useEffect(() => {
    if (rows) log(`Computed ${rows.length} justified rows.`);
  }, [rows]);

  // The part of the strips in view: only its rows, and a margin, are drawn.
  // Until the grid is laid out its height is taken to be the window's.
  const rowCount = rows?.length ?? 0;
  const spanFor = useCallback((count: number): RowSpan => {
    const g = grid.current;
    const top = g ? Math.max(0, g.scrollTop - STRIPS_PAD_PX) : 0;
    const height = g && g.clientHeight > 0 ? g.clientHeight : window.innerHeight;
    return rowsInView(count, top, height);
  }, []);
  const [span, setSpan] = useState<RowSpan>({ first: 0, end: 0 });
  const rowCountRef = useRef(rowCount);
  rowCountRef.current = rowCount;
  const updateSpan = useCallback(() => {
    const next = spanFor(rowCountRef.current);
    setSpan((old) => (old.first === next.first && old.end === next.end ? old : next));
  }, [spanFor]);
  useLayoutEffect(updateSpan, [rowCount, updateSpan]);
  useEffect(() => {
    const g = grid.current;
    if (!g || typeof ResizeObserver === 'undefined') return;
    const observer = new ResizeObserver(() => updateSpan());
    observer.observe(g);
    return () => observer.disconnect();
  }, [updateSpan]);

  // Scroll position of the strips, for the log.
  const scrollTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const onGridScroll = () => {
    updateSpan();
    if (scrollTimer.current) clearTimeout(scrollTimer.current);
    scrollTimer.current = setTimeout(() => log(`Grid scrolled to ${Math.round(grid.current?.scrollTop ?? 0)}.`), 250);
  };

  // The row that holds the keyboard's frame, wherever the view is, so the
  // focus is never dropped with an undrawn row.
  let drawn: number[] = [];
  // Whether the Tab stop is drawn, for Tab to find it.
  let tabStopDrawn = true;
  if (rows) {
    let row = -1;
    if (tabStop !== null) {
      const at = shown === everyFrame ? tabStop : shown.indexOf(tabStop);
      row = at >= 0 ? rowHolding(rows, at) : -1;
    }
    drawn = rowsToDraw({ first: Math.min(span.first, rows.length), end: Math.min(span.end, rows.length) }, keepTabStop && row >= 0 ? row : null);
    tabStopDrawn = row < 0 || drawn.includes(row);
  }

  return { rightPane, grid, rows, renderState, drawn, tabStopDrawn, onGridScroll };
}
