import { describe, expect, it } from 'vitest';
import { blockHeight, lastAtMost, rowOffsets, rowPieces, rowsMeeting, rowsToDraw } from './row-window';

describe('rowOffsets', () => {
  it('puts each row below the last and its gap; the last entry is the height of them all', () => {
    expect([...rowOffsets([100, 24, 100], 12)]).toEqual([0, 112, 148, 248]);
    expect([...rowOffsets([], 12)]).toEqual([0]);
  });
});

describe('lastAtMost', () => {
  it.each([
    [[0, 10, 20, 30], 4, 0, 0],
    [[0, 10, 20, 30], 4, 15, 1],
    [[0, 10, 20, 30], 4, 20, 2],
    [[0, 10, 20, 30], 4, 99, 3],
    [[0, 10, 20, 30], 3, 99, 2],
    [[5, 10], 2, 1, 0],
  ])('%j, first %i, at most %i: %i', (values, n, value, expected) => {
    expect(lastAtMost(values, n, value)).toBe(expected);
  });
});

describe('rowsMeeting', () => {
  // Ten rows of 100 px, no gap: row r from 100 r to 100 r + 100.
  const tens = rowOffsets(Array(10).fill(100), 0);
  it.each([
    ['the top, no margin', 0, 250, 0, { first: 0, end: 3 }],
    ['a view that ends on a row boundary', 0, 300, 0, { first: 0, end: 3 }],
    ['a margin on both sides', 450, 100, 100, { first: 3, end: 7 }],
    ['the end', 900, 500, 0, { first: 9, end: 10 }],
    ['past the end', 5000, 500, 0, { first: 9, end: 10 }],
    ['a view not laid out yet', 0, 0, 0, { first: 0, end: 1 }],
  ])('%s', (_name, top, height, margin, expected) => {
    expect(rowsMeeting(tens, top, height, margin)).toEqual(expected);
  });

  it('follows rows of their own heights', () => {
    // 24, 100, 100, 24, 100 with a gap of 12: tops 0, 36, 148, 260, 296.
    const mixed = rowOffsets([24, 100, 100, 24, 100], 12);
    expect(rowsMeeting(mixed, 150, 100, 0)).toEqual({ first: 2, end: 3 });
    expect(rowsMeeting(mixed, 150, 120, 0)).toEqual({ first: 2, end: 4 });
    expect(rowsMeeting(rowOffsets([], 12), 0, 500, 0)).toEqual({ first: 0, end: 0 });
  });
});

describe('rowsToDraw', () => {
  it('adds the keyboard\'s row and the rows around it, before or after the span, once each', () => {
    expect(rowsToDraw({ first: 4, end: 7 }, null, 1)).toEqual([4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 5, 1)).toEqual([4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 1, 1)).toEqual([0, 1, 2, 4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 3, 1)).toEqual([2, 3, 4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 7, 1, 8)).toEqual([4, 5, 6, 7]);
    expect(rowsToDraw({ first: 4, end: 7 }, 30, 1, 31)).toEqual([4, 5, 6, 29, 30]);
    expect(rowsToDraw({ first: 0, end: 2 }, 0, 1)).toEqual([0, 1]);
  });
});

describe('rowPieces and blockHeight', () => {
  it('stand for the undrawn runs with blocks as high as the rows they replace, less the gap the grid adds', () => {
    expect(rowPieces([2, 3, 7], 10)).toEqual([
      { rows: false, first: 0, end: 2 },
      { rows: true, first: 2, end: 4 },
      { rows: false, first: 4, end: 7 },
      { rows: true, first: 7, end: 8 },
      { rows: false, first: 8, end: 10 },
    ]);
    expect(rowPieces([0, 1], 2)).toEqual([{ rows: true, first: 0, end: 2 }]);
    const offsets = rowOffsets(Array(10).fill(100), 12);
    // Rows 0 and 1 with the gap between them; the gap after the block is the grid's.
    expect(blockHeight(offsets, 0, 2, 12)).toBe(212);
    // The last rows have no gap after them.
    expect(blockHeight(offsets, 8, 10, 12)).toBe(212);
    expect(offsets[10]).toBe(10 * 100 + 9 * 12);
  });
});
