import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { useState } from 'react';
import { ALL_TILES_UP_TO, AssignDatesScreen, tileMove, tileRange } from './AssignDatesScreen';
import type { PhotoDates } from './capture-dates';

// jsdom lays nothing out: the grid is given the size of a window's grid.
const WIDTH = 1000;
const HEIGHT = 800;
const saved = {
  w: Object.getOwnPropertyDescriptor(Element.prototype, 'clientWidth')!,
  h: Object.getOwnPropertyDescriptor(Element.prototype, 'clientHeight')!,
};
beforeEach(() => {
  Object.defineProperty(Element.prototype, 'clientWidth', { configurable: true, get: () => WIDTH });
  Object.defineProperty(Element.prototype, 'clientHeight', { configurable: true, get: () => HEIGHT });
});
afterEach(() => {
  cleanup();
  Object.defineProperty(Element.prototype, 'clientWidth', saved.w);
  Object.defineProperty(Element.prototype, 'clientHeight', saved.h);
});

function Screen({ photos }: { photos: string[] }) {
  const [frameDates, setFrameDates] = useState<PhotoDates>({});
  return (
    <AssignDatesScreen
      photos={photos}
      thumbnails={{}}
      frameDates={frameDates}
      fallbackDate="2024-05-01"
      onChange={setFrameDates}
      onDone={() => {}}
    />
  );
}

const tiles = () => [...document.querySelectorAll('.frame-dates__tile')].map((e) => Number(e.getAttribute('data-index')));
const tile = (i: number) => document.querySelector(`.frame-dates__tile[data-index="${i}"]`)!;
const grid = () => document.querySelector<HTMLElement>('.frame-dates__grid')!;
const nextFrame = () => act(() => new Promise<void>((resolve) => requestAnimationFrame(() => resolve())));

async function scrollTo(top: number) {
  Object.defineProperty(grid(), 'scrollTop', { configurable: true, get: () => top });
  fireEvent.scroll(grid());
  await nextFrame();
}

describe('tileRange', () => {
  // 5 columns of 180 + 12 in a 1000-pixel grid with 20 pixels of padding.
  it.each([
    ['a short roll: every tile', 36, 0, { first: 0, end: 36, columns: 5, rows: 8 }],
    ['the longest short roll', ALL_TILES_UP_TO, 5000, { first: 0, end: ALL_TILES_UP_TO }],
    ['a long roll at the top: the rows in view and three more', 2000, 0, { first: 0, end: 40, firstRow: 0, endRow: 8 }],
    ['a long roll at row 100', 2000, 100 * 192, { first: 480, end: 540, firstRow: 96, endRow: 108 }],
    ['a long roll at its end', 2001, 1e9, { end: 2001, endRow: 401, rows: 401 }],
  ])('%s', (_, count, top, want) => {
    expect(tileRange(count, WIDTH, HEIGHT, top)).toMatchObject(want);
  });

  it('keeps one column in a narrow grid', () => {
    expect(tileRange(1000, 100, HEIGHT, 0).columns).toBe(1);
  });
});

describe('a long roll', () => {
  it('draws the rows in view, keeps the grid its full height, and selects across rows it does not draw', async () => {
    const photos = Array.from({ length: 2000 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Screen photos={photos} />);
    expect(tiles()).toEqual(Array.from({ length: 40 }, (_, i) => i));
    const spacers = () => [...document.querySelectorAll<HTMLElement>('.frame-dates__spacer')].map((s) => s.style.height);
    // 400 rows of 192 pixels less the last gap, 8 of them drawn.
    expect(spacers()).toEqual([`${(400 - 8) * 192 - 12}px`]);

    await act(async () => fireEvent.click(tile(0)));
    await scrollTo(100 * 192);
    expect(tiles()[0]).toBe(480);
    expect(tiles()).toHaveLength(60);
    expect(spacers()).toEqual([`${96 * 192 - 12}px`, `${(400 - 108) * 192 - 12}px`]);
    expect(document.querySelector('.frame-dates__tile[data-index="0"]')).toBeNull();

    await act(async () => fireEvent.click(tile(500), { shiftKey: true }));
    expect(screen.getByText('Assign to 501 frames')).toBeTruthy();
    expect(tile(500).getAttribute('aria-pressed')).toBe('true');
    await act(async () => fireEvent.click(screen.getByText('Assign to 501 frames')));
    expect(screen.getByText('Dates on this roll · 501/2000 set')).toBeTruthy();
    expect(tile(500).querySelector('.frame-dates__date.own')).toBeTruthy();
    expect(tile(501).querySelector('.frame-dates__date.inherited')).toBeTruthy();

    // Back at the top the first tiles are drawn again, with their dates.
    await scrollTo(0);
    expect(tiles()[0]).toBe(0);
    expect(tile(0).querySelector('.frame-dates__date.own')).toBeTruthy();
    // Keys still act on the drawn tiles.
    await act(async () => fireEvent.keyDown(tile(2), { key: 'Enter' }));
    expect(screen.getByText('Assign to 1 frame')).toBeTruthy();
  });

  it('keeps the tile with the focus drawn while the grid scrolls away from it, and lets it go with the focus', async () => {
    const photos = Array.from({ length: 2000 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Screen photos={photos} />);
    const spacers = () => [...document.querySelectorAll<HTMLElement>('.frame-dates__spacer')].map((s) => s.style.height);
    act(() => (tile(2) as HTMLElement).focus());
    await scrollTo(100 * 192);
    // Its row (the first) stays, then the rows out of view, then those in view.
    expect(tiles()).toEqual([...Array.from({ length: 5 }, (_, i) => i), ...Array.from({ length: 60 }, (_, i) => 480 + i)]);
    expect(spacers()).toEqual([`${(96 - 1) * 192 - 12}px`, `${(400 - 108) * 192 - 12}px`]);
    expect(document.activeElement).toBe(tile(2));
    await act(async () => fireEvent.keyDown(tile(2), { key: 'Enter' }));
    expect(screen.getByText('Assign to 1 frame')).toBeTruthy();

    // Tab to a tile in view: the first row is let go.
    act(() => (tile(481) as HTMLElement).focus());
    expect(tiles()[0]).toBe(480);
    expect(spacers()).toEqual([`${96 * 192 - 12}px`, `${(400 - 108) * 192 - 12}px`]);
    // A tile far below, focused, scrolled away from upwards.
    act(() => (tile(539) as HTMLElement).focus());
    await scrollTo(0);
    expect(tiles().slice(-5)).toEqual([535, 536, 537, 538, 539]);
    expect(spacers()).toEqual([`${(107 - 8) * 192 - 12}px`, `${(400 - 108) * 192 - 12}px`]);
    // The focus leaves the grid: only the rows in view stay.
    act(() => screen.getByRole('button', { name: 'Done' }).focus());
    expect(tiles()).toEqual(Array.from({ length: 40 }, (_, i) => i));
  });

  it('is one Tab stop that the arrows, Home and End move in, drawing the row they go to', async () => {
    const photos = Array.from({ length: 2000 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Screen photos={photos} />);
    const stops = () => [...document.querySelectorAll<HTMLElement>('.frame-dates__tile')].filter((t) => t.tabIndex === 0).map((t) => Number(t.dataset.index));
    expect(stops()).toEqual([0]);
    act(() => (tile(0) as HTMLElement).focus());
    const key = async (k: string, extra: object = {}) => {
      await act(async () => fireEvent.keyDown(document.activeElement!, { key: k, ...extra }));
      return Number((document.activeElement as HTMLElement).dataset.index);
    };
    // Five to a row: End draws the last row, far below the view.
    expect(document.querySelector('.frame-dates__tile[data-index="1999"]')).toBeNull();
    expect(await key('End')).toBe(1999);
    expect(stops()).toEqual([1999]);
    expect(await key('ArrowUp')).toBe(1994);
    expect(await key('ArrowLeft')).toBe(1993);
    expect(await key('ArrowDown')).toBe(1998);
    expect(await key('ArrowDown')).toBe(1998);
    expect(await key('Home')).toBe(0);
    expect(await key('ArrowRight')).toBe(1);
    expect(await key('ArrowDown')).toBe(6);
    // Enter and Space still pick, Shift widening from the anchor.
    await key('Enter');
    expect(await key('ArrowRight')).toBe(7);
    await key(' ', { shiftKey: true });
    expect(screen.getByText('Assign to 2 frames')).toBeTruthy();
    expect(await key('ArrowRight', { shiftKey: true })).toBe(7);

    // With the focus elsewhere and the tile's row scrolled away, the grid is
    // the Tab stop, and hands the keyboard on to the tile.
    act(() => screen.getByText('Done').focus());
    await scrollTo(100 * 192);
    expect(document.querySelector('.frame-dates__tile[data-index="7"]')).toBeNull();
    expect(grid().tabIndex).toBe(0);
    await act(async () => grid().focus());
    expect(document.activeElement).toBe(tile(7));
    expect(grid().tabIndex).toBe(-1);
  });

  it.each([
    // key, from, to: 21 tiles, 6 to a row; the last row's three stand
    // centred, under the columns 1.5 to 3.5.
    ['ArrowLeft', 6, 5],
    ['ArrowLeft', 0, 0],
    ['ArrowRight', 5, 6],
    ['ArrowRight', 20, 20],
    ['ArrowUp', 8, 2],
    ['ArrowUp', 3, 3],
    ['ArrowDown', 2, 8],
    ['ArrowDown', 12, 18],
    ['ArrowDown', 14, 19],
    ['ArrowDown', 17, 20],
    ['ArrowDown', 19, 19],
    ['ArrowUp', 18, 14],
    ['ArrowUp', 20, 16],
    ['Home', 11, 0],
    ['End', 3, 20],
    ['PageDown', 3, null],
  ])('%s from tile %i goes to %s', (key, from, to) => {
    expect(tileMove(key, from, 21, 6)).toBe(to);
  });

  it('hands the focus back to the tile it left once "Assign" or "Clear date" is pressed, even a tile scrolled away', async () => {
    const photos = Array.from({ length: 2000 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Screen photos={photos} />);
    act(() => (tile(3) as HTMLElement).focus());
    await act(async () => fireEvent.keyDown(tile(3), { key: 'Enter' }));
    const assign = screen.getByText('Assign to 1 frame');
    act(() => assign.focus());
    await scrollTo(100 * 192);
    await act(async () => fireEvent.click(assign));
    expect(document.activeElement).toBe(tile(3));
    expect(tile(3).querySelector('.frame-dates__date.own')).not.toBeNull();

    await act(async () => fireEvent.keyDown(tile(3), { key: 'Enter' }));
    const clear = screen.getByText('Clear date');
    act(() => clear.focus());
    await act(async () => fireEvent.click(clear));
    expect(document.activeElement).toBe(tile(3));
  });

  it('hands the focus to the first frame after "Select all" and "Assign" from the keys on a roll of 500,000 frames', async () => {
    // No tile had the keyboard: the first frame picked takes the focus. Found by
    // spreading the selection into a call's arguments, a long roll overflowed
    // the stack and the selection was never emptied (the web view's engine
    // gives way past 65,536 frames, the test runner's only on a roll this long).
    const photos = Array.from({ length: 500_000 }, (_, i) => `/scans/f${i + 1}.jpg`);
    render(<Screen photos={photos} />);
    const all = screen.getByText('Select all');
    act(() => all.focus());
    await act(async () => fireEvent.click(all));
    const assign = screen.getByText('Assign to 500000 frames');
    act(() => assign.focus());
    await act(async () => fireEvent.click(assign));
    expect(screen.getByText('Select frames to assign')).toBeTruthy();
    expect(screen.getByText('Dates on this roll · 500000/500000 set')).toBeTruthy();
    expect(document.activeElement).toBe(tile(0));
  }, 120_000);
});
