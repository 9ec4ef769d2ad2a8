import { describe, expect, it } from 'vitest';
import { ROW_PITCH } from './strip-geometry';
import { rowsInView, rowsToDraw, stripMove } from './strip-window';

describe('rowsInView', () => {
  it.each([
    // rows, top, height, margin (the lengths in rows' pitches), expected
    ['no rows', 0, 0, 800, 0, { first: 0, end: 0 }],
    ['the top of a long roll', 1000, 0, 2.5 * ROW_PITCH, 0, { first: 0, end: 3 }],
    ['a view that ends on a row boundary', 1000, 0, 2 * ROW_PITCH, 0, { first: 0, end: 2 }],
    ['a view within one row', 1000, ROW_PITCH + 10, ROW_PITCH / 2, 0, { first: 1, end: 2 }],
    ['the margin on both sides', 1000, 10 * ROW_PITCH, 2 * ROW_PITCH, ROW_PITCH, { first: 9, end: 13 }],
    ['the end of the roll', 20, 19 * ROW_PITCH, 2.5 * ROW_PITCH, 3 * ROW_PITCH, { first: 16, end: 20 }],
    ['a view scrolled past the end', 5, 100 * ROW_PITCH, 2.5 * ROW_PITCH, 0, { first: 4, end: 5 }],
    ['a view not laid out yet', 50, 0, 0, 3 * ROW_PITCH, { first: 0, end: 3 }],
  ])('%s', (_name, rows, top, height, margin, expected) => {
    expect(rowsInView(rows, top, height, margin)).toEqual(expected);
  });
});

describe('rowsToDraw', () => {
  it('adds the row of the focused frame before or after the span, once', () => {
    expect(rowsToDraw({ first: 4, end: 7 }, null)).toEqual([4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 5)).toEqual([4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 1)).toEqual([1, 4, 5, 6]);
    expect(rowsToDraw({ first: 4, end: 7 }, 30)).toEqual([4, 5, 6, 30]);
  });
});

describe('stripMove', () => {
  // Rows of frames of other widths, 8 px apart: the middles are at 150, 458
  // and 766; 250 and 708; 100.
  const rows = [
    { items: [0, 1, 2], widths: [300, 300, 300] },
    { items: [3, 4], widths: [500, 400] },
    { items: [5], widths: [200] },
  ];
  it.each([
    ['ArrowRight', 2, 3, 'across the end of a row'],
    ['ArrowLeft', 3, 2, 'back across it'],
    ['ArrowLeft', 0, 0, 'at the first frame'],
    ['ArrowRight', 5, 5, 'at the last frame'],
    ['ArrowDown', 0, 3, 'to the frame under its middle'],
    ['ArrowDown', 2, 4, 'to the nearest middle of a row with fewer frames'],
    ['ArrowDown', 4, 5, 'to a row of one'],
    ['ArrowDown', 5, 5, 'on the last row'],
    ['ArrowUp', 5, 3, 'up from a row of one'],
    ['ArrowUp', 1, 1, 'on the first row'],
    ['Home', 4, 0, 'to the first frame'],
    ['End', 1, 5, 'to the last frame'],
  ] as const)('%s from %i goes to %i (%s)', (key, from, to, _what) => {
    expect(stripMove(rows, 6, from, key, 8)).toBe(to);
  });
});
