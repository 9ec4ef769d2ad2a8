import { describe, expect, it } from 'vitest';
import { justifyRows, relayout, rowHolding } from './justify';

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

describe('relayout', () => {
  // A small generator of its own, so that a failure repeats.
  const random = (seed: number) => () => {
    seed = (seed * 1103515245 + 12345) % 2147483648;
    return seed / 2147483648;
  };
  const RATIOS = [1.5, 0.67, 1, 2.2, 1.5, 1.5, 10];

  it('comes out as a fresh layout would, whichever frames change', () => {
    const next = random(7);
    for (let round = 0; round < 60; round += 1) {
      const n = 1 + Math.floor(next() * 400);
      const width = [400, 1000, 1733][round % 3];
      let aspects = Array.from({ length: n }, () => RATIOS[Math.floor(next() * RATIOS.length)]);
      let layout = relayout(null, aspects, width);
      for (let step = 0; step < 8; step += 1) {
        aspects = [...aspects];
        // A run of frames measured (as previews arrive), or one anywhere.
        const at = Math.floor(next() * n);
        const run = step % 2 ? 1 : Math.floor(next() * 12);
        for (let k = at; k < Math.min(n, at + run); k += 1) aspects[k] = RATIOS[Math.floor(next() * RATIOS.length)];
        layout = relayout(layout, aspects, width);
        expect(layout.rows).toEqual(justifyRows(aspects, width));
      }
    }
  });

  it('keeps the rows before the change and after the layout meets the old one again', () => {
    const aspects = Array.from({ length: 3000 }, () => 1.5);
    const first = relayout(null, aspects, 1000);
    const changed = [...aspects];
    changed[1500] = 1.4;
    const second = relayout(first, changed, 1000);
    expect(second.rows).toEqual(justifyRows(changed, 1000));
    expect(second.rows[0]).toBe(first.rows[0]);
    expect(second.rows.at(-1)).toBe(first.rows.at(-1));
  });

  it('gives back the same layout when nothing changed, and a fresh one for another width or roll', () => {
    const aspects = [1.5, 1.5, 0.67, 1];
    const first = relayout(null, aspects, 1000);
    expect(relayout(first, [...aspects], 1000)).toBe(first);
    expect(relayout(first, aspects, 700).rows).toEqual(justifyRows(aspects, 700));
    expect(relayout(first, [...aspects, 1.5], 1000).rows).toEqual(justifyRows([...aspects, 1.5], 1000));
  });

  it('finds the row that holds a frame', () => {
    const rows = justifyRows([1.5, 1.5, 1.5, 10, 1.5], 1000);
    expect([0, 1, 2, 3, 4, 5, -1].map((p) => rowHolding(rows, p))).toEqual([0, 0, 1, 2, 3, -1, -1]);
    expect(rowHolding([], 0)).toBe(-1);
  });
});
