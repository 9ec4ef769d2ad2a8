// Which film-strip rows the frame selector draws: those in view and a margin
// on either side. Rows are all the same height, so a row's place follows
// from its number and the rest of the roll costs nothing but its height.
// The rows drawn around the keyboard's are the page's one row window
// (lib/row-window.ts).
import { gridMove, type GridKey } from '../../../lib/grid-keys';
import type { RowSpan } from '../../../lib/row-window';
import { rowHolding, type JustifiedRow } from './justify';
import { ROW_PITCH } from './strip-geometry';

export type { RowSpan };
export { rowsToDraw } from '../../../lib/row-window';

/**
 * Drawn beyond each edge of the view: a wheel's turn or a Tab to the next
 * frame finds its row drawn already, and its thumbnails loaded.
 */
export const MARGIN_PX = 3 * ROW_PITCH;

/**
 * The rows that meet the view, which starts `top` px from the top of the rows
 * and is `height` px high, widened by `margin` on either side.
 */
export function rowsInView(rowCount: number, top: number, height: number, margin: number = MARGIN_PX): RowSpan {
  if (rowCount <= 0) return { first: 0, end: 0 };
  const from = Math.max(0, top - margin);
  const to = Math.max(from, top + Math.max(0, height) + margin);
  const first = Math.min(rowCount - 1, Math.floor(from / ROW_PITCH));
  const end = Math.min(rowCount, Math.max(first + 1, Math.ceil(to / ROW_PITCH)));
  return { first, end };
}

/** The middle of each frame of a row, from the row's left edge. */
function middles(row: JustifiedRow, gap: number): number[] {
  const out: number[] = [];
  let left = 0;
  for (const w of row.widths) {
    out.push(left + w / 2);
    left += w + gap;
  }
  return out;
}

/**
 * Where a key moves the keyboard from position `at` of the `count` frames
 * shown, laid out in `rows` (lib/grid-keys.ts): Up and Down go to the frame
 * of the row above or below that stands nearest under the middle of this
 * one.
 */
export function stripMove(rows: readonly JustifiedRow[], count: number, at: number, key: GridKey, gap: number): number {
  return gridMove(key, at, count, (from, step) => {
    const r = rowHolding(rows, from);
    const to = r < 0 ? -1 : r + step;
    if (to < 0 || to >= rows.length) return from;
    const x = middles(rows[r], gap)[from - rows[r].items[0]];
    const there = middles(rows[to], gap);
    let best = 0;
    for (let k = 1; k < there.length; k += 1) if (Math.abs(there[k] - x) < Math.abs(there[best] - x)) best = k;
    return rows[to].items[best];
  });
}
