// The keys that move the keyboard within a grid that is one Tab stop (the
// frame selector's strips, the Assign Dates tiles): Left and Right to the
// entry before and after, across the ends of rows; Up and Down to the row
// above and below; Home and End to the first and the last entry.

export type GridKey = 'ArrowLeft' | 'ArrowRight' | 'ArrowUp' | 'ArrowDown' | 'Home' | 'End';
const GRID_KEYS: ReadonlySet<string> = new Set<GridKey>(['ArrowLeft', 'ArrowRight', 'ArrowUp', 'ArrowDown', 'Home', 'End']);

export function isGridKey(key: string): key is GridKey {
  return GRID_KEYS.has(key);
}

/**
 * Where `key` moves the keyboard from entry `at` of `count`; `vertical(at,
 * step)` gives the entry a row up (step -1) or down (+1), or `at` itself at
 * the top or bottom row. At an edge the keyboard stays where it is.
 */
export function gridMove(key: GridKey, at: number, count: number, vertical: (at: number, step: -1 | 1) => number): number {
  if (count <= 0) return at;
  switch (key) {
    case 'ArrowLeft':
      return Math.max(0, at - 1);
    case 'ArrowRight':
      return Math.min(count - 1, at + 1);
    case 'Home':
      return 0;
    case 'End':
      return count - 1;
    case 'ArrowUp':
      return vertical(at, -1);
    case 'ArrowDown':
      return vertical(at, 1);
  }
}
