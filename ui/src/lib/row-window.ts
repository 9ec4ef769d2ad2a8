// Which rows of a long list are drawn: the rows that meet the view, a margin
// on either side, and the rows around the one the keyboard is on, wherever
// the view is. The rest of the list stands as empty blocks of the height it
// would have, so that the scroll bar and the scroll position read as they
// would with every row there. Every long list of the page draws this way:
// the frame selector and the Assign Dates screen, whose rows all have one
// height, and the preset lists, whose rows are measured as they are drawn.

export interface RowSpan {
  /** First row drawn. */
  first: number;
  /** One past the last row drawn. */
  end: number;
}

/**
 * The top of each row and, last, the height of them all, for rows of the
 * given heights with `gap` below each but the last: `offsets[r]` is where
 * row `r` starts, `offsets[count]` where the list ends.
 */
export function rowOffsets(heights: ArrayLike<number>, gap: number): Float64Array {
  const out = new Float64Array(heights.length + 1);
  let at = 0;
  for (let r = 0; r < heights.length; r += 1) {
    out[r] = at;
    at += heights[r] + (r + 1 < heights.length ? gap : 0);
  }
  out[heights.length] = at;
  return out;
}

/**
 * The last of the first `n` values of `ascending` that is at most `value`
 * (0 when none is): the row whose top is at or above a point, the row that
 * holds an entry.
 */
export function lastAtMost(ascending: ArrayLike<number>, n: number, value: number): number {
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (ascending[mid] <= value) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The last row whose top is at or above `y` (0 for a `y` above the list). */
const rowAt = (offsets: Float64Array, y: number) => lastAtMost(offsets, offsets.length - 1, y);

/**
 * The rows that meet the view, which starts `top` px from the top of the
 * list and is `height` px high, widened by `margin` on either side.
 */
export function rowsMeeting(offsets: Float64Array, top: number, height: number, margin: number): RowSpan {
  const count = offsets.length - 1;
  if (count <= 0) return { first: 0, end: 0 };
  const from = Math.max(0, top - margin);
  const to = Math.max(from, top + Math.max(0, height) + margin);
  const first = rowAt(offsets, from);
  // The rows that start before the view's end, the row it ends in included.
  let end = rowAt(offsets, to) + 1;
  if (end > first + 1 && offsets[end - 1] >= to) end -= 1;
  return { first, end: Math.min(count, Math.max(first + 1, end)) };
}

/**
 * The row numbers to draw, in order: the span, and the row `keep` (the
 * keyboard's) with `around` rows either side of it, wherever the span is, so
 * that the focus is never dropped with an undrawn row and Tab and Shift+Tab
 * find the next and the previous entry drawn.
 */
export function rowsToDraw(span: RowSpan, keep: number | null, around = 0, count = Infinity): number[] {
  const out: number[] = [];
  const kFirst = keep === null ? 0 : Math.max(0, keep - around);
  const kEnd = keep === null ? 0 : Math.min(count, keep + around + 1);
  for (let r = kFirst; r < Math.min(kEnd, span.first); r += 1) out.push(r);
  for (let r = span.first; r < span.end; r += 1) out.push(r);
  for (let r = Math.max(kFirst, span.end); r < kEnd; r += 1) out.push(r);
  return out;
}

/** A run of drawn rows, or the empty block that stands for a run of undrawn ones. */
export type RowPiece = { rows: true; first: number; end: number } | { rows: false; first: number; end: number };

/** The drawn rows (ascending) as runs, with the undrawn runs between and around them, over `count` rows. */
export function rowPieces(drawn: readonly number[], count: number): RowPiece[] {
  const out: RowPiece[] = [];
  let next = 0;
  for (let i = 0; i < drawn.length; ) {
    const first = drawn[i];
    let end = first + 1;
    i += 1;
    while (i < drawn.length && drawn[i] === end) {
      end += 1;
      i += 1;
    }
    if (first > next) out.push({ rows: false, first: next, end: first });
    out.push({ rows: true, first, end });
    next = end;
  }
  if (count > next) out.push({ rows: false, first: next, end: count });
  return out;
}

/** The height of the block that stands for rows `first` to `end`, so that what follows it is where it would be. */
export function blockHeight(offsets: Float64Array, first: number, end: number, gap: number): number {
  const count = offsets.length - 1;
  const bottom = end >= count ? offsets[count] : offsets[end] - gap;
  return Math.max(0, bottom - offsets[first]);
}
