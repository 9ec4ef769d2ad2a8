import { describe, expect, it } from 'vitest';
import { justifyRows } from './justify';

const widths = (rows: ReturnType<typeof justifyRows>) => rows.map((r) => r.widths);

describe('justifyRows', () => {
  it('lays three 3:2 frames into a 1000 px pane as two frames, then one, held at 1.2', () => {
    const rows = justifyRows([1.5, 1.5, 1.5], 1000);
    expect(rows.map((r) => r.items)).toEqual([[0, 1], [2]]);
    expect(widths(rows)).toEqual([[396, 396], [396]]);
  });

  it.each<[string, number[], number, number[][]]>([
    // 952 available: 330 + 8 + 330 + 8 + 147 = 823 fits, scaled by (952 - 16) / 807.
    ['a row is stretched to fill', [1.5, 1.5, 2 / 3], 1000, [[383, 383, 170]]],
    // One frame wider than the pane sits alone, shrunk to fit but not below 0.9.
    ['a frame too wide for the pane sits alone at 0.9', [1.5, 10, 1.5], 1000, [[396], [1980], [396]]],
    ['a frame a little too wide shrinks to fit', [4.5], 1000, [[952]]],
    ['no width at all keeps the smallest scale', [1.5], 0, [[297]]],
    ['no frames, no rows', [], 1000, []],
  ])('%s', (_name, aspects, container, expected) => {
    expect(widths(justifyRows(aspects, container))).toEqual(expected);
  });

  it('never lets a row of several frames overflow before scaling', () => {
    const aspects = Array.from({ length: 40 }, (_, i) => [1.5, 0.67, 1, 2.2][i % 4]);
    for (const w of [500, 800, 1234, 1900]) {
      const rows = justifyRows(aspects, w);
      expect(rows.flatMap((r) => r.items)).toEqual(aspects.map((_, i) => i));
      for (const r of rows.slice(0, -1)) {
        const natural = r.items.reduce((s, i) => s + 220 * aspects[i], 0) + 8 * (r.items.length - 1);
        if (r.items.length > 1) expect(natural).toBeLessThanOrEqual(w - 48);
      }
    }
  });
});
