// The frame selector's film-strip layout: frames in rows whose widths fill
// the strip, like a justified photo gallery. The figures in pixels are the
// strips' geometry (strip-geometry.ts).
import { FRAME_BASIS_PX, FRAME_GAP_PX, SIDE_PADDING_PX } from './strip-geometry';

export const MIN_SCALE = 0.9;
export const MAX_SCALE = 1.2;
/** A thumbnail's ratio until it has been measured. */
export const DEFAULT_ASPECT = 3 / 2;

export interface JustifiedRow {
  /** Positions in the list of frames handed in. */
  items: number[];
  /** The width of each frame of the row, in the same order. */
  widths: number[];
}

/** One row of frames `start` up to `end`, its widths scaled to fill `available`. */
function rowOf(aspects: ArrayLike<number>, start: number, end: number, available: number): JustifiedRow {
  const count = end - start;
  const items = new Array<number>(count);
  const widths = new Array<number>(count);
  let sum = 0;
  for (let k = 0; k < count; k += 1) sum += FRAME_BASIS_PX * aspects[start + k];
  const gaps = FRAME_GAP_PX * (count - 1);
  const raw = sum > 0 ? (available - gaps) / sum : MAX_SCALE;
  const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, raw));
  for (let k = 0; k < count; k += 1) {
    items[k] = start + k;
    widths[k] = Math.round(FRAME_BASIS_PX * aspects[start + k] * scale);
  }
  return { items, widths };
}

/**
 * Rows from frame `from` on, which starts a row. A row takes frames while
 * their natural widths and gaps fit; `stop(start)` may end the work at the
 * start of a row (the rows from there on are known), and the frame it
 * stopped at is returned.
 */
function breakRows(
  aspects: ArrayLike<number>,
  from: number,
  available: number,
  out: JustifiedRow[],
  stop: (start: number) => boolean = () => false,
): number {
  const n = aspects.length;
  let start = from;
  while (start < n) {
    if (start > from && stop(start)) return start;
    let used = FRAME_BASIS_PX * aspects[start];
    let end = start + 1;
    while (end < n) {
      const next = used + FRAME_GAP_PX + FRAME_BASIS_PX * aspects[end];
      if (next > available) break;
      used = next;
      end += 1;
    }
    out.push(rowOf(aspects, start, end, available));
    start = end;
  }
  return n;
}

/** Rows for frames of the given width / height ratios in a container `containerWidth` wide. */
export function justifyRows(aspects: ArrayLike<number>, containerWidth: number): JustifiedRow[] {
  const out: JustifiedRow[] = [];
  breakRows(aspects, 0, Math.max(0, containerWidth - SIDE_PADDING_PX), out);
  return out;
}

/** Rows together with what they were laid out from, so the next layout can start from them. */
export interface StripLayout {
  rows: JustifiedRow[];
  aspects: Float64Array;
  width: number;
}

/** The row holding frame `position` (rows in order, each starting where the last ended). */
export function rowHolding(rows: readonly JustifiedRow[], position: number): number {
  let lo = 0;
  let hi = rows.length - 1;
  if (hi < 0) return -1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rows[mid].items[0] <= position) lo = mid;
    else hi = mid - 1;
  }
  const row = rows[lo];
  return position >= row.items[0] && position < row.items[0] + row.items.length ? lo : -1;
}

/**
 * `justifyRows` of `aspects`, worked out from the last layout: the rows
 * before the one ahead of the first frame whose ratio changed stay, and once a new row starts
 * where an old one did, past the last change, the old rows from there on
 * stay too. On a roll of thousands, a few frames measured cost a few rows.
 * The same rows (the same layout) come back when nothing changed.
 */
export function relayout(last: StripLayout | null, aspects: ArrayLike<number>, containerWidth: number): StripLayout {
  const n = aspects.length;
  const copy = Float64Array.from(aspects);
  if (!last || last.width !== containerWidth || last.aspects.length !== n) {
    return { rows: justifyRows(copy, containerWidth), aspects: copy, width: containerWidth };
  }
  const old = last.aspects;
  let first = 0;
  while (first < n && old[first] === copy[first]) first += 1;
  if (first === n) return last;
  let lastChange = n - 1;
  while (old[lastChange] === copy[lastChange]) lastChange -= 1;
  // A frame that became narrower may now fit at the end of the row before.
  const from = Math.max(0, rowHolding(last.rows, first) - 1);
  const rows = last.rows.slice(0, from);
  // Old rows by the frame they start at, from the changed one on.
  const oldRowAt = new Map<number, number>();
  for (let r = from; r < last.rows.length; r += 1) oldRowAt.set(last.rows[r].items[0], r);
  let resumeAt = -1;
  const startedAt = breakRows(copy, last.rows[from].items[0], Math.max(0, containerWidth - SIDE_PADDING_PX), rows, (start) => {
    if (start <= lastChange) return false;
    const r = oldRowAt.get(start);
    if (r === undefined) return false;
    resumeAt = r;
    return true;
  });
  if (resumeAt >= 0 && startedAt < n) {
    for (let r = resumeAt; r < last.rows.length; r += 1) rows.push(last.rows[r]);
  }
  return { rows, aspects: copy, width: containerWidth };
}
