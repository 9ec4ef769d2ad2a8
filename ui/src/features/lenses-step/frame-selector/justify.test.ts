import { describe, expect, it } from 'vitest';
import { justifyRows, MAX_SCALE, MIN_SCALE, relayout, rowHolding } from './justify';
import { FRAME_BASIS_PX, FRAME_GAP_PX, SIDE_PADDING_PX } from './strip-geometry';

const widths = (rows: ReturnType<typeof justifyRows>) => rows.map((r) => r.widths);
/** A frame's width before its row is scaled. */
const natural = (aspect: number) => FRAME_BASIS_PX * aspect;
/** The pane that leaves `available` px to the frames of a row. */
const paneFor = (available: number) => available + SIDE_PADDING_PX;
const landscape = natural(1.5);

describe('justifyRows', () => {
  it('lays three 3:2 frames where two fit as two, then one, each row held at the largest scale', () => {
    // Short of room for the third by one gap: the first row would be
    // stretched by 3 / 2, more than the largest scale allows.
    const rows = justifyRows([1.5, 1.5, 1.5], paneFor(3 * landscape + FRAME_GAP_PX));
    expect(rows.map((r) => r.items)).toEqual([[0, 1], [2]]);
    const held = Math.round(landscape * MAX_SCALE);
    expect(widths(rows)).toEqual([[held, held], [held]]);
  });

  it('stretches a row to fill the pane, frames and gaps', () => {
    const aspects = [1.5, 1.5, 2 / 3];
    const stretch = (MIN_SCALE + MAX_SCALE) / 2;
    const available = Math.round(stretch * aspects.reduce((s, a) => s + natural(a), 0)) + 2 * FRAME_GAP_PX;
    const [row, ...more] = justifyRows(aspects, paneFor(available));
    expect(more).toEqual([]);
    const scale = (available - 2 * FRAME_GAP_PX) / aspects.reduce((s, a) => s + natural(a), 0);
    expect(row.widths).toEqual(aspects.map((a) => Math.round(natural(a) * scale)));
    expect(Math.abs(row.widths.reduce((s, w) => s + w, 0) + 2 * FRAME_GAP_PX - available)).toBeLessThanOrEqual(1.5);
  });

  const shrunk = Math.round(natural(4.5) * (1 + MIN_SCALE) / 2);
  it.each<[string, number[], number, number[][]]>([
    // One frame wider than the pane sits alone, shrunk to fit but not below the smallest scale.
    ['a frame too wide for the pane sits alone at the smallest scale', [1.5, 10, 1.5], paneFor(2 * landscape),
      [[Math.round(landscape * MAX_SCALE)], [Math.round(natural(10) * MIN_SCALE)], [Math.round(landscape * MAX_SCALE)]]],
    ['a frame a little too wide shrinks to fit', [4.5], paneFor(shrunk), [[shrunk]]],
    ['no width at all keeps the smallest scale', [1.5], 0, [[Math.round(landscape * MIN_SCALE)]]],
    ['no frames, no rows', [], paneFor(landscape), []],
  ])('%s', (_name, aspects, container, expected) => {
    expect(widths(justifyRows(aspects, container))).toEqual(expected);
  });

  it('never lets a row of several frames overflow before scaling', () => {
    const aspects = Array.from({ length: 40 }, (_, i) => [1.5, 0.67, 1, 2.2][i % 4]);
    for (const w of [500, 800, 1234, 1900]) {
      const rows = justifyRows(aspects, w);
      expect(rows.flatMap((r) => r.items)).toEqual(aspects.map((_, i) => i));
      for (const r of rows.slice(0, -1)) {
        const used = r.items.reduce((s, i) => s + natural(aspects[i]), 0) + FRAME_GAP_PX * (r.items.length - 1);
        if (r.items.length > 1) expect(used).toBeLessThanOrEqual(w - SIDE_PADDING_PX);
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
    const rows = [[0, 1], [2], [3], [4]].map((items) => ({ items, widths: items.map(() => landscape) }));
    expect([0, 1, 2, 3, 4, 5, -1].map((p) => rowHolding(rows, p))).toEqual([0, 0, 1, 2, 3, -1, -1]);
    expect(rowHolding([], 0)).toBe(-1);
  });
});
