// The frame selector's film-strip layout: frames in rows whose widths fill
// the strip, like a justified photo gallery.

export const ROW_HEIGHT = 220;
export const FRAME_GAP = 8;
export const SIDE_PADDING = 48;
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

/** Rows for frames of the given width / height ratios in a container `containerWidth` wide. */
export function justifyRows(aspects: readonly number[], containerWidth: number): JustifiedRow[] {
  const available = Math.max(0, containerWidth - SIDE_PADDING);
  const rows: number[][] = [];
  let current: number[] = [];
  let used = 0;
  aspects.forEach((aspect, i) => {
    const natural = ROW_HEIGHT * aspect;
    const next = current.length === 0 ? natural : used + FRAME_GAP + natural;
    if (current.length > 0 && next > available) {
      rows.push(current);
      current = [i];
      used = natural;
    } else {
      current.push(i);
      used = next;
    }
  });
  if (current.length > 0) rows.push(current);

  return rows.map((items) => {
    const naturals = items.map((i) => ROW_HEIGHT * aspects[i]);
    const sum = naturals.reduce((a, b) => a + b, 0);
    const gaps = FRAME_GAP * (items.length - 1);
    const raw = sum > 0 ? (available - gaps) / sum : MAX_SCALE;
    const scale = Math.min(MAX_SCALE, Math.max(MIN_SCALE, raw));
    return { items, widths: naturals.map((w) => Math.round(w * scale)) };
  });
}
