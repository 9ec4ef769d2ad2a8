import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { act, cleanup, fireEvent, render, screen } from '@testing-library/react';
import { installMockBridge, removeMockBridge, type MockBridge } from '../../../test/mock-bridge';
import type { LensPreset } from '../../../types/backend';
import type { BatchLens, LensAssignments } from '../../../types/wizard';
import { ASSIGNMENTS_STORAGE_KEY } from '../assignments';
import { FilmstripPage, type FilmstripPageProps } from './FilmstripPage';
import { DEFAULT_ASPECT, justifyRows } from './justify';
import { apertureText } from '../lens-text';
import { FRAME_BASIS_PX, FRAME_GAP_PX, ROW_PITCH, SIDE_PADDING_PX, STRIPS_PAD_PX } from './strip-geometry';
import { rowsInView } from './strip-window';

// Counted by a test of what is drawn again; otherwise the real function.
vi.mock('../lens-text', async (actual) => {
  const real = await actual<typeof import('../lens-text')>();
  return { ...real, apertureText: vi.fn(real.apertureText) };
});

let bridge: MockBridge;
let stored: LensPreset[];
let askAnswer: boolean;
// jsdom lays nothing out: the right pane reports this width.
let paneWidth: number;

const photos = ['/roll/1.jpg', '/roll/2.tif', '/roll/3.NEF'];
const alpha: BatchLens = { name: 'Alpha 50mm f/2', lens_name: 'Alpha 50mm f/2', manufacturer: 'Alpha', model: '', focalMin: '50', apertureMax: '2', icon: 'lenses/lens-prime.svg' };
const beta: BatchLens = { id: '/p/beta.txt', name: 'Beta 135', lens_name: 'Beta 135', manufacturer: 'Beta', model: '135', focalMin: '135', apertureMax: '2.8' };

const preset = (over: Partial<LensPreset>): LensPreset => ({
  id: `/p/${over.lens_name}.txt`, name: over.lens_name ?? 'x', lens_name: 'x', manufacturer: null, model: null, focal_min: '50', focal_max: null,
  aperture_max: '2', aperture_min: null, lens_serial: null, icon: null, created: '2026-01-01T00:00:00Z', modified: '2026-01-01T00:00:00Z', ...over,
});

beforeEach(() => {
  bridge = installMockBridge();
  stored = [];
  askAnswer = true;
  paneWidth = 1000;
  vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
    const width = this.dataset.section === 'right-pane' ? paneWidth : 0;
    return { width, height: 0, x: 0, y: 0, top: 0, left: 0, right: width, bottom: 0, toJSON() {} } as DOMRect;
  });
  bridge.on('debug_log', () => null);
  bridge.on('load_lens_presets', () => stored);
  bridge.on('get_usage_store', () => ({ version: 1, pinned: {}, usage: {}, camera_lens: {} }));
  bridge.on('plugin:dialog|ask', () => askAnswer);
  bridge.on('save_lens_preset', ({ preset }) => ({ ...(preset as LensPreset), id: `/p/file-${(preset as LensPreset).name}.txt` }));
  bridge.on('generate_previews', ({ paths, session }) => {
    (paths as string[]).forEach((p, i) => bridge.fire('preview-ready', {
      session, path: p, preview_path: p.endsWith('.NEF') ? null : `/cache/${i}.jpg`, error: p.endsWith('.NEF') ? 'no embedded preview' : null,
      done: i + 1, total: (paths as string[]).length,
    }));
    return {};
  });
  bridge.on('get_preview', ({ path }) => `/cache/large-${(path as string).split('/').pop()}.jpg`);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  removeMockBridge();
  localStorage.clear();
  vi.restoreAllMocks();
  vi.useRealTimers();
});

async function open(props: Partial<FilmstripPageProps> = {}) {
  const onComplete = vi.fn();
  const onBack = vi.fn();
  const all: FilmstripPageProps = {
    photos, cameraData: null, filmData: { manufacturer: 'Ilford', film_name: 'HP5', iso: '400', format: '35mm', film_stock_type: 'bw' },
    lensAssignments: {}, availableLenses: [alpha, beta], onBack, onComplete, ...props,
  };
  let view: ReturnType<typeof render> | undefined;
  await act(async () => {
    view = render(<FilmstripPage {...all} />);
  });
  return { onComplete, onBack, view: view!, props: all };
}

const px = (n: number) => `${n}px`;
const frame = (i: number) => document.querySelector(`[data-frame-index="${i}"]`) as HTMLElement;
const lensItem = (name: string) =>
  [...document.querySelectorAll('.lens-panel__item')].find((e) => e.querySelector('.lens-panel__name')!.textContent === name) as HTMLElement;
const stored_ = () => JSON.parse(localStorage.getItem(ASSIGNMENTS_STORAGE_KEY) ?? 'null') as LensAssignments | null;
const shownNames = () => Object.fromEntries(
  [...document.querySelectorAll('[data-frame-index]')].map((f) => [f.getAttribute('data-frame-index'), f.querySelector('.filmstrip-frame__lens-name, .filmstrip-tile__caption')?.textContent ?? null]),
);
const lastEmitted = () => bridge.emitted.filter((e) => e.event === 'filmstrip-lens-assignments').at(-1)?.payload;

describe('previews', () => {
  it('asks once at 800 px, shows previews, the placeholder for a raw file and the progress', async () => {
    await open();
    expect(bridge.callsOf('generate_previews')).toHaveLength(1);
    expect(bridge.callsOf('generate_previews')[0]).toMatchObject({ paths: photos, targetPx: 800 });
    expect(frame(0).querySelector('img')!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/cache/0.jpg')}`);
    expect(frame(2).querySelector('img.filmstrip-frame__thumb')).toBeNull();
    expect(frame(2).querySelector('.preview-missing')!.textContent).toBe('🎞️No preview');
    expect(screen.getByText('Previews ready')).toBeTruthy();
    expect(document.querySelector('.preview-progress')!.textContent).toContain('3 / 3');
    const logs = bridge.callsOf('debug_log').map((a) => a.message);
    expect(logs).toContain('FilmstripPage: Starting preview load for 3 paths.');
    expect(logs).toContain('FilmstripPage: Preview issue for /roll/3.NEF: no embedded preview');
    expect(logs).toContain('FilmstripPage: Preview load finished. Success=2, Failed=1.');
  });

  it('a new list of photos voids the callbacks of the load it replaces', async () => {
    const pending: { paths: string[]; session: string; resolve: (v: unknown) => void }[] = [];
    bridge.on('generate_previews', ({ paths, session }) => new Promise((resolve) => {
      pending.push({ paths: paths as string[], session: session as string, resolve });
    }));
    const { view, props } = await open();
    const next = ['/roll/9.jpg'];
    await act(async () => view.rerender(<FilmstripPage {...props} photos={next} />));
    expect(pending.map((p) => p.paths)).toEqual([photos, next]);
    // Events reach the screen with the next animation frame.
    const event = async (i: number, path: string, preview: string) => {
      bridge.fire('preview-ready', { session: pending[i].session, path, preview_path: preview, error: null, done: 1, total: 1 });
      await new Promise((r) => requestAnimationFrame(r));
    };
    // The replaced load is still subscribed, but its callback no longer counts.
    await act(async () => event(0, '/roll/1.jpg', '/cache/old.jpg'));
    expect(frame(0).querySelector('img')).toBeNull();
    expect(document.querySelector('.preview-progress')!.textContent).toContain('0 / 1');
    await act(async () => event(1, '/roll/9.jpg', '/cache/9.jpg'));
    expect(frame(0).querySelector('img')!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/cache/9.jpg')}`);
    await act(async () => pending.forEach((p) => p.resolve({})));
    expect(bridge.listenerCount('preview-ready')).toBe(0);
    expect(bridge.callsOf('debug_log').map((a) => a.message).filter((m) => String(m).includes('Preview load finished'))).toEqual([
      'FilmstripPage: Preview load finished. Success=1, Failed=0.',
    ]);
  });

  it('says "Loading thumbnails..." for a batch without photos', async () => {
    await open({ photos: [] });
    expect(screen.getByText('Loading thumbnails...')).toBeTruthy();
    expect(bridge.callsOf('generate_previews')).toEqual([]);
  });
});

describe('assigning lenses', () => {
  it('numbers the frames and counts assignments in the header line', async () => {
    await open();
    expect([0, 1, 2].map((i) => frame(i).querySelector('.filmstrip-frame__number')!.textContent)).toEqual(['01', '02', '03']);
    expect(screen.getByText('Ilford HP5 • 400 ISO • 35mm • 0/3 assigned')).toBeTruthy();
  });

  it('a click toggles the active lens by name, a double-click clears; the stored copy and the event follow each change', async () => {
    await open();
    // Nothing active: the click changes nothing, so nothing is written.
    fireEvent.click(frame(0));
    expect(stored_()).toBeNull();
    expect(shownNames()['0']).toBeNull();
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    expect(lensItem('Alpha 50mm f/2').title).toBe('Click again to deselect');
    expect(lensItem('Beta 135').title).toBe('Select to assign to frames');
    fireEvent.click(frame(0));
    fireEvent.click(frame(1));
    expect(shownNames()).toEqual({ 0: 'Alpha', 1: 'Alpha', 2: null });
    expect(stored_()).toEqual({ 0: alpha, 1: alpha });
    expect(lastEmitted()).toEqual({ assignments: { 0: alpha, 1: alpha } });
    expect(screen.getByText('Ilford HP5 • 400 ISO • 35mm • 2/3 assigned')).toBeTruthy();
    fireEvent.click(frame(1));
    expect(stored_()).toEqual({ 0: alpha });
    fireEvent.click(lensItem('Beta 135'));
    fireEvent.click(frame(0));
    expect(shownNames()['0']).toBe('Beta 135');
    fireEvent.doubleClick(frame(0));
    expect(stored_()).toEqual({});
    expect(lastEmitted()).toEqual({ assignments: {} });
    // A click on the empty part of the list leaves no lens active.
    fireEvent.click(document.querySelector('.lens-panel__list')!);
    fireEvent.click(frame(2));
    expect(stored_()).toEqual({});
  });

  it.each([
    [[0], 'Remove lens assignments from all 1 frame?'],
    [[0, 1, 2], 'Remove lens assignments from all 3 frames?'],
  ])('"Clear All" with frames %j asks %j; declining keeps them', async (frames, question) => {
    await open();
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    for (const i of frames) fireEvent.click(frame(i));
    askAnswer = false;
    await act(async () => fireEvent.click(screen.getByText('Clear All')));
    expect(bridge.callsOf('plugin:dialog|ask').at(-1)).toEqual({ message: question, title: 'Clear All Assignments', kind: 'warning' });
    expect(Object.keys(stored_()!)).toHaveLength(frames.length);
    askAnswer = true;
    await act(async () => fireEvent.click(screen.getByText('Clear All')));
    expect(localStorage.getItem(ASSIGNMENTS_STORAGE_KEY)).toBe('{}');
    expect(lastEmitted()).toEqual({ assignments: {} });
    expect((screen.getByText('Clear All') as HTMLButtonElement).disabled).toBe(true);
  });

  it('a removed lens takes its frames along, and they stay cleared after the stored copy is read', async () => {
    await open({ lensAssignments: { 0: alpha, 1: beta, 2: alpha } });
    expect(shownNames()).toEqual({ 0: 'Alpha', 1: 'Beta 135', 2: 'Alpha' });
    fireEvent.doubleClick(lensItem('Alpha 50mm f/2'));
    expect(shownNames()).toEqual({ 0: null, 1: 'Beta 135', 2: null });
    await act(async () => new Promise((r) => setTimeout(r, 600)));
    expect(shownNames()).toEqual({ 0: null, 1: 'Beta 135', 2: null });
    expect(stored_()).toEqual({ 1: beta });
  });

  it('takes over a stored copy that differs, and ignores an unreadable one', async () => {
    await open();
    localStorage.setItem(ASSIGNMENTS_STORAGE_KEY, 'garbage{');
    await act(async () => new Promise((r) => setTimeout(r, 600)));
    expect(shownNames()['2']).toBeNull();
    localStorage.setItem(ASSIGNMENTS_STORAGE_KEY, JSON.stringify({ 2: beta }));
    await act(async () => new Promise((r) => setTimeout(r, 600)));
    expect(shownNames()['2']).toBe('Beta 135');
    expect(bridge.callsOf('debug_log').map((a) => a.message)).toContain('FilmstripPage: Recovered 1 lens assignments from localStorage.');
  });

  it('hands the assignments and the list to "Continue →" and "← Back"', async () => {
    const { onComplete, onBack } = await open();
    fireEvent.click(lensItem('Beta 135'));
    fireEvent.click(frame(2));
    fireEvent.click(screen.getByText('Continue →'));
    expect(onComplete).toHaveBeenCalledWith({ assignments: { 2: beta }, availableLenses: [alpha, beta] });
    fireEvent.click(screen.getByText('← Back'));
    fireEvent.click(screen.getByText('Discard & Go Back'));
    expect(onBack).toHaveBeenCalledWith({ assignments: { 2: beta }, availableLenses: [alpha, beta] });
  });
});

describe('"← Back"', () => {
  const question = () => document.querySelector('.modal-confirm');

  it('with nothing to lose goes back at once', async () => {
    const { onBack } = await open({ availableLenses: [] });
    fireEvent.click(screen.getByText('← Back'));
    expect(question()).toBeNull();
    expect(onBack).toHaveBeenCalledWith({ assignments: {}, availableLenses: [] });
  });

  it.each<[string, LensAssignments, BatchLens[], string]>([
    ['lenses in the list only', {}, [alpha, beta], 'Going back drops the 2 lenses in the list.'],
    ['one frame, one lens', { 0: alpha }, [alpha], 'Going back drops the lens of 1 of 3 frames and the lens in the list.'],
    ['every frame', { 0: alpha, 1: beta, 2: alpha }, [alpha, beta], 'Going back drops the lenses of 3 of 3 frames and the 2 lenses in the list.'],
  ])('with %s asks what is lost; "Stay" keeps it all', async (_what, lensAssignments, availableLenses, message) => {
    const { onBack } = await open({ lensAssignments, availableLenses });
    fireEvent.click(screen.getByText('← Back'));
    expect(question()!.querySelector('.modal-title')!.textContent).toBe('Discard the lens work?');
    expect(question()!.querySelector('.modal-message')!.textContent).toBe(message);
    // The focus is on staying: one Enter too many only asks.
    expect(document.activeElement!.textContent).toBe('Stay');
    fireEvent.click(screen.getByText('Stay'));
    expect(question()).toBeNull();
    expect(onBack).not.toHaveBeenCalled();
    expect(screen.getByText('Continue →')).toBeTruthy();
  });
});

describe('lens names', () => {
  it('show as text, never as markup', async () => {
    const tricky: BatchLens = { name: '<b>Bold</b> & <i>co</i>', manufacturer: '', model: '', focalMin: '40', apertureMax: '2' };
    await open({ availableLenses: [tricky], lensAssignments: { 0: tricky } });
    expect(document.querySelector('.lens-panel__name')!.textContent).toBe('<b>Bold</b> & <i>co</i>');
    expect(frame(0).querySelector('.filmstrip-frame__lens-name')!.textContent).toBe('<b>Bold</b> & <i>co</i>');
    expect(document.querySelector('.lens-panel b, .filmstrip-frame b')).toBeNull();
  });
});

describe('frame filters', () => {
  const toggle = (title: string) => fireEvent.click(screen.getByTitle(title));
  const pressed = () => [screen.getByTitle('Show frames with lenses assigned'), screen.getByTitle('Show frames without lenses assigned')].map((b) => b.getAttribute('aria-pressed'));

  it('are never both off, and an empty result says why', async () => {
    await open();
    toggle('Show frames without lenses assigned');
    expect(pressed()).toEqual(['true', 'false']);
    expect(screen.getByText('No images matching your filter')).toBeTruthy();
    expect(screen.getByText('No frames have lenses assigned yet')).toBeTruthy();
    toggle('Show frames with lenses assigned');
    expect(pressed()).toEqual(['true', 'true']);
    toggle('Show frames with lenses assigned');
    expect(pressed()).toEqual(['false', 'true']);
    expect(document.querySelectorAll('[data-frame-index]')).toHaveLength(3);
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    for (const i of [0, 1, 2]) fireEvent.click(frame(i));
    expect(screen.getByText('All frames have lenses assigned')).toBeTruthy();
    fireEvent.click(screen.getByText('Clear Filter'));
    expect(pressed()).toEqual(['true', 'true']);
    expect(document.querySelectorAll('[data-frame-index]')).toHaveLength(3);
  });
});

describe('layout', () => {
  it('gives frames the widths of the justified rows for the measured right pane', async () => {
    paneWidth = 1000.7;
    await open();
    const rows = justifyRows([DEFAULT_ASPECT, DEFAULT_ASPECT, DEFAULT_ASPECT], 1000);
    expect([0, 1, 2].map((i) => frame(i).style.width)).toEqual(rows.flatMap((r) => r.widths).map(px));
    expect(document.querySelectorAll('.filmstrip-row')).toHaveLength(rows.length);
    expect(document.querySelectorAll('.filmstrip-row')[rows.length - 1].querySelector('.filmstrip-end')!.textContent).toBe('END');
  });

  it('a drawn thumbnail that loads upright narrows its frame', async () => {
    await open();
    const img = frame(1).querySelector('img.filmstrip-frame__thumb') as HTMLImageElement;
    Object.defineProperty(img, 'naturalWidth', { value: 533 });
    Object.defineProperty(img, 'naturalHeight', { value: 800 });
    await act(async () => {
      fireEvent.load(img);
      await new Promise((r) => requestAnimationFrame(r));
    });
    const before = justifyRows([DEFAULT_ASPECT, DEFAULT_ASPECT, DEFAULT_ASPECT], 1000);
    const after = justifyRows([DEFAULT_ASPECT, 533 / 800, DEFAULT_ASPECT], 1000);
    const widthOf = (rows: typeof after, pos: number) => rows.flatMap((r) => r.widths)[pos];
    expect(frame(1).style.width).toBe(px(widthOf(after, 1)));
    expect(widthOf(after, 1)).toBeLessThan(widthOf(before, 1));
  });

  it('falls back to a plain grid while the width is zero', async () => {
    paneWidth = 0;
    await open({ lensAssignments: { 1: beta } });
    expect(document.querySelectorAll('.filmstrip-tile')).toHaveLength(3);
    expect(frame(1).querySelector('.filmstrip-tile__caption')!.textContent).toBe('Beta 135');
  });

  const logged = () => bridge.callsOf('debug_log').map((a) => String(a.message)).filter((m) => m.startsWith('FilmstripPage: '));

  it('logs the skipped layout and the fall-back to the plain grid as lines of their own', async () => {
    paneWidth = 0;
    await open();
    const lines = logged();
    const at = lines.indexOf('FilmstripPage: Container width is zero; skipping justified layout.');
    expect(at).toBeGreaterThanOrEqual(0);
    expect(lines[at + 1]).toBe('FilmstripPage: Falling back to the plain grid.');
  });

  it('opens its log with the line it was mounted with', async () => {
    await open({ lensAssignments: { 1: beta } });
    expect(logged().slice(0, 2)).toEqual([
      'FilmstripPage: Mounted with 3 photos, 2 lenses, 1 assignments.',
      'FilmstripPage: Container width measured: 1000.',
    ]);
  });
});

describe('a long roll', () => {
  // 200 frames at the default 3:2 in a pane with room for two and a half:
  // two to a row, 100 rows.
  const roll = Array.from({ length: 200 }, (_v, i) => `/roll/long-${i}.jpg`);
  const ROWS = 100;
  const landscape = FRAME_BASIS_PX * DEFAULT_ASPECT;
  const pane = SIDE_PADDING_PX + 2.5 * landscape + FRAME_GAP_PX;
  beforeEach(() => {
    paneWidth = pane;
  });
  const gridEl = () => document.querySelector('.filmstrip-grid') as HTMLElement;
  const drawnFrames = () => [...document.querySelectorAll('[data-frame-index]')].map((f) => Number(f.getAttribute('data-frame-index')));
  const scrollTo = async (top: number) => {
    gridEl().scrollTop = top;
    await act(async () => fireEvent.scroll(gridEl()));
  };
  // The strips scrolled to the top of row `row`.
  const toRow = (row: number) => STRIPS_PAD_PX + row * ROW_PITCH;
  // jsdom lays nothing out: the view is the window's height. The rows that
  // meet it from the top of row `row`, a margin on either side, and their frames.
  const rowsFrom = (row: number) => rowsInView(ROWS, row * ROW_PITCH, window.innerHeight);
  const framesOf = ({ first, end }: { first: number; end: number }) => Array.from({ length: 2 * (end - first) }, (_v, i) => 2 * first + i);
  const atTop = framesOf(rowsFrom(0));

  it('draws the rows in view and a margin, each in its place in a box as tall as the roll', async () => {
    await open({ photos: roll });
    expect(document.querySelectorAll('.filmstrip-row')[0].querySelectorAll('[data-frame-index]')).toHaveLength(2);
    expect((document.querySelector('.filmstrip-rows') as HTMLElement).style.height).toBe(px(ROWS * ROW_PITCH));
    expect(drawnFrames()).toEqual(atTop);
    expect(document.querySelectorAll('img.filmstrip-frame__thumb')).toHaveLength(atTop.length);
    const top = rowsFrom(0);
    expect([...document.querySelectorAll<HTMLElement>('.filmstrip-row')].map((r) => r.style.top))
      .toEqual(Array.from({ length: top.end }, (_v, r) => px(r * ROW_PITCH)));
    // The rows of the view and the margin above and below it.
    await scrollTo(toRow(50));
    const middle = rowsFrom(50);
    expect(middle.first).toBeLessThan(50);
    expect(drawnFrames()).toEqual(framesOf(middle));
    expect(document.querySelector('.filmstrip-row')!.textContent).toContain(`ROW ${middle.first + 1}`);
    // The end marker comes with the last row.
    expect(document.querySelector('.filmstrip-end')).toBeNull();
    await scrollTo(toRow(ROWS - 1));
    expect(drawnFrames().at(-1)).toBe(199);
    expect(document.querySelector('.filmstrip-end')).not.toBeNull();
  });

  it('lets go of the pictures of rows scrolled away and of every picture on close', async () => {
    const { view } = await open({ photos: roll });
    const first = [...document.querySelectorAll('img.filmstrip-frame__thumb')];
    expect(first.every((i) => i.hasAttribute('src'))).toBe(true);
    await scrollTo(toRow(50));
    expect(first.some((i) => i.isConnected)).toBe(false);
    expect(first.some((i) => i.hasAttribute('src'))).toBe(false);
    const later = [...document.querySelectorAll('img.filmstrip-frame__thumb')];
    expect(later.length).toBeGreaterThan(0);
    view.unmount();
    expect(later.some((i) => i.hasAttribute('src'))).toBe(false);
  });

  it('keeps the row of the frame the keyboard is on while the strips scroll away from it', async () => {
    await open({ photos: roll });
    frame(3).focus();
    await act(async () => {});
    await scrollTo(toRow(50));
    expect(drawnFrames()).toEqual([2, 3, ...framesOf(rowsFrom(50))]);
    expect(document.activeElement).toBe(frame(3));
    // Clicks still assign on frames far down the roll.
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    fireEvent.click(frame(101));
    expect(stored_()).toEqual({ 101: alpha });
    // Once the focus leaves the strips, the row goes with the next scroll.
    await act(async () => screen.getByText('Continue →').focus());
    await scrollTo(toRow(50) + 1);
    expect(drawnFrames()).not.toContain(3);
  });

  it('is one Tab stop that the arrows, Home and End move in, drawing the row they go to', async () => {
    await open({ photos: roll });
    const stops = () => [...document.querySelectorAll<HTMLElement>('[data-frame-index]')].filter((f) => f.tabIndex === 0).map((f) => Number(f.dataset.frameIndex));
    expect(stops()).toEqual([0]);
    await act(async () => frame(0).focus());
    const key = async (k: string) => {
      await act(async () => fireEvent.keyDown(document.activeElement!, { key: k }));
      return Number((document.activeElement as HTMLElement).dataset.frameIndex);
    };
    // Two frames to a row: End draws the last row, far below the view.
    expect(frame(199)).toBeNull();
    expect(await key('End')).toBe(199);
    expect(stops()).toEqual([199]);
    expect(await key('ArrowLeft')).toBe(198);
    expect(await key('ArrowUp')).toBe(196);
    expect(await key('ArrowRight')).toBe(197);
    expect(await key('ArrowDown')).toBe(199);
    expect(await key('ArrowRight')).toBe(199);
    expect(await key('ArrowDown')).toBe(199);
    expect(await key('Home')).toBe(0);
    expect(await key('ArrowUp')).toBe(0);
    expect(await key('ArrowLeft')).toBe(0);
    expect(await key('ArrowDown')).toBe(2);
    // Other keys, and Shift with an arrow, are not the strips'.
    expect(await key('a')).toBe(2);
    await act(async () => fireEvent.keyDown(frame(2), { key: 'ArrowRight', shiftKey: true }));
    expect(document.activeElement).toBe(frame(2));

    // With the focus elsewhere and the frame's row scrolled away, the strips'
    // box is the Tab stop, and hands the keyboard on to the frame.
    await act(async () => screen.getByText('Continue →').focus());
    await scrollTo(toRow(50));
    expect(frame(2)).toBeNull();
    expect(gridEl().tabIndex).toBe(0);
    await act(async () => gridEl().focus());
    expect(document.activeElement).toBe(frame(2));
    expect(gridEl().tabIndex).toBe(-1);
  });

  it('draws again only the frames a click or a thumbnail changes', async () => {
    const pending: { session: string; resolve: (v: unknown) => void }[] = [];
    bridge.on('generate_previews', ({ session }) => new Promise((resolve) => {
      pending.push({ session: session as string, resolve });
    }));
    await open({ photos: roll });
    // A frame's lens line is made once each time the frame is drawn.
    const frameDraws = vi.mocked(apertureText);
    frameDraws.mockClear();
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    expect(frameDraws).toHaveBeenCalledTimes(0);
    fireEvent.click(frame(3));
    expect(shownNames()['3']).toBe('Alpha');
    expect(frameDraws).toHaveBeenCalledTimes(1);
    frameDraws.mockClear();
    await act(async () => {
      bridge.fire('preview-ready', { session: pending[0].session, path: roll[5], preview_path: '/cache/5.jpg', error: null, done: 1, total: 200 });
      await new Promise((r) => requestAnimationFrame(r));
    });
    expect(frame(5).querySelector('img')).not.toBeNull();
    expect(frameDraws).toHaveBeenCalledTimes(1);
    await act(async () => pending.forEach((p) => p.resolve({})));
  });

  it('measures thumbnails of undrawn frames too, and lays their rows out by them', async () => {
    const made: HTMLImageElement[] = [];
    const RealImage = globalThis.Image;
    globalThis.Image = class extends RealImage {
      constructor() {
        super();
        made.push(this);
      }
    } as typeof Image;
    try {
      await open({ photos: roll });
      // Frames 100 onwards turn out to be upright (2:3): more to a row, so
      // fewer rows for them than 50.
      for (let n = 0; n < 400 && made.length > 0; n += 1) {
        const img = made.shift()!;
        const i = Number(/\/cache\/(\d+)\.jpg/.exec(decodeURIComponent(img.getAttribute('src') ?? ''))?.[1] ?? -1);
        Object.defineProperty(img, 'naturalWidth', { value: i >= 100 ? 533 : 800 });
        Object.defineProperty(img, 'naturalHeight', { value: i >= 100 ? 800 : 533 });
        img.onload?.(new Event('load'));
      }
      await act(() => new Promise<void>((r) => requestAnimationFrame(() => r())));
      const measured = justifyRows(roll.map((_p, i) => (i >= 100 ? 533 / 800 : 800 / 533)), pane);
      expect(measured.length).toBeLessThan(ROWS);
      expect((document.querySelector('.filmstrip-rows') as HTMLElement).style.height).toBe(px(measured.length * ROW_PITCH));
    } finally {
      globalThis.Image = RealImage;
    }
  });
});

describe('the enlarged view', () => {
  it('Space opens the hovered frame at 1600 px and closes it again; Escape closes; Space in a text field types', async () => {
    await open();
    fireEvent.mouseEnter(frame(1));
    await act(async () => fireEvent.keyDown(window, { key: ' ', code: 'Space' }));
    expect(bridge.callsOf('get_preview')).toEqual([{ path: '/roll/2.tif', targetPx: 1600 }]);
    const view = () => document.querySelector('.filmstrip-enlarged');
    expect(view()!.querySelector('img')!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/cache/large-2.tif.jpg')}`);
    expect(view()!.textContent).toContain('Frame 02');
    fireEvent.keyDown(window, { key: 'Escape' });
    expect(view()).toBeNull();
    await act(async () => fireEvent.keyDown(window, { key: ' ', code: 'Space' }));
    expect(view()).not.toBeNull();
    await act(async () => fireEvent.keyDown(window, { key: ' ', code: 'Space' }));
    expect(view()).toBeNull();

    // On a control Space is the control's: the "Invert Previews" switch and
    // "Continue →" keep their key, even with a frame under the pointer.
    for (const control of [document.querySelector('.filmstrip-invert input') as HTMLElement, screen.getByText('Continue →')]) {
      control.focus();
      const press = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
      await act(async () => control.dispatchEvent(press));
      expect(press.defaultPrevented).toBe(false);
      expect(view()).toBeNull();
    }
    // A control that a press of the pointer focused gives Space to the frame under the pointer.
    const invert = document.querySelector('.filmstrip-invert input') as HTMLInputElement;
    fireEvent.mouseDown(invert);
    invert.focus();
    await act(async () => fireEvent.keyDown(invert, { key: ' ', code: 'Space' }));
    expect(view()!.textContent).toContain('Frame 02');
    fireEvent.keyDown(window, { key: 'Escape' });

    fireEvent.click(screen.getByText('Add'));
    const field = document.querySelector('input[name="model"]') as HTMLInputElement;
    field.focus();
    const space = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
    field.dispatchEvent(space);
    expect(space.defaultPrevented).toBe(false);
    expect(view()).toBeNull();
  });

  it('Space over a frame changes no lens that a click focused; off the frames it presses it', async () => {
    await open();
    const alphaItem = () => lensItem('Alpha 50mm f/2');
    const view = () => document.querySelector('.filmstrip-enlarged');
    // What a press of the pointer and then Space do: the press focuses, the
    // key goes to the focused element, and its release follows.
    const space = async (el: HTMLElement) => {
      const down = new KeyboardEvent('keydown', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
      const up = new KeyboardEvent('keyup', { key: ' ', code: 'Space', bubbles: true, cancelable: true });
      await act(async () => {
        el.dispatchEvent(down);
        el.dispatchEvent(up);
      });
      return { down, up };
    };
    fireEvent.mouseDown(alphaItem());
    alphaItem().focus();
    fireEvent.click(alphaItem());
    expect(alphaItem().getAttribute('aria-pressed')).toBe('true');

    fireEvent.mouseEnter(frame(0));
    const over = await space(alphaItem());
    expect(view()!.textContent).toContain('Frame 01');
    expect(alphaItem().getAttribute('aria-pressed')).toBe('true');
    expect([over.down.defaultPrevented, over.up.defaultPrevented]).toEqual([true, true]);
    fireEvent.keyDown(window, { key: 'Escape' });
    fireEvent.click(frame(1));
    expect(shownNames()['1']).toBe('Alpha');

    // The pointer off the frames: Space is the focused lens's again.
    fireEvent.mouseLeave(frame(1));
    fireEvent.mouseDown(alphaItem());
    alphaItem().focus();
    const off = await space(alphaItem());
    expect(alphaItem().getAttribute('aria-pressed')).toBe('false');
    expect(view()).toBeNull();
    expect(off.up.defaultPrevented).toBe(false);
  });

  it('keeps the thumbnail when the large preview fails, and drops a late answer', async () => {
    let release: (v: string) => void = () => {};
    bridge.on('get_preview', () => new Promise<string>((r) => { release = r; }));
    await open();
    fireEvent.mouseEnter(frame(0));
    await act(async () => fireEvent.keyDown(window, { key: ' ', code: 'Space' }));
    const img = () => document.querySelector('.filmstrip-enlarged img');
    expect(img()!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/cache/0.jpg')}`);
    fireEvent.keyDown(window, { key: 'Escape' });
    await act(async () => release('/cache/late.jpg'));
    fireEvent.mouseEnter(frame(1));
    await act(async () => fireEvent.keyDown(window, { key: ' ', code: 'Space' }));
    expect(img()!.getAttribute('src')).toBe(`asset://localhost/${encodeURIComponent('/cache/1.jpg')}`);
  });
});

describe('from the keyboard', () => {
  const nextFrame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
  // What a browser does for Enter on a focused element: the key, then, on a
  // button, its click. jsdom sends the key only.
  const enter = (el: HTMLElement, click = el.tagName === 'BUTTON') => {
    el.focus();
    const down = new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true });
    el.dispatchEvent(down);
    if (click && !down.defaultPrevented) el.click();
  };

  it('opens with the focus on the heading', async () => {
    await open();
    expect(document.activeElement).toBe(screen.getByRole('heading', { name: 'Frame Selector' }));
  });

  it('lens entries, the strips (one Tab stop) and the drawer rows are reached with Tab and work with Enter or Space', async () => {
    stored = [preset({ lens_name: 'Gamma 28', focal_min: '28', aperture_max: '3.5' }), preset({ lens_name: 'Delta 85', focal_min: '85', aperture_max: '1.8' })];
    await open();
    for (const el of [lensItem('Alpha 50mm f/2'), frame(0)]) expect(el.tabIndex).toBe(0);
    expect(frame(2).tabIndex).toBe(-1);
    await act(async () => enter(lensItem('Alpha 50mm f/2')));
    expect(lensItem('Alpha 50mm f/2').getAttribute('aria-pressed')).toBe('true');
    await act(async () => enter(frame(0)));
    await act(async () => enter(frame(2)));
    expect(shownNames()).toEqual({ 0: 'Alpha', 1: null, 2: 'Alpha' });
    expect(stored_()).toEqual({ 0: alpha, 2: alpha });
    // Enter again on a frame with the active lens takes it off, as a click does.
    await act(async () => enter(frame(2)));
    expect(shownNames()).toEqual({ 0: 'Alpha', 1: null, 2: null });
    expect(frame(0).getAttribute('aria-label')).toBe('Frame 01, Alpha 50mm f/2');
    // Space on the active entry makes none active.
    await act(async () => fireEvent.keyDown(lensItem('Alpha 50mm f/2'), { key: ' ' }));
    expect(lensItem('Alpha 50mm f/2').getAttribute('aria-pressed')).toBe('false');

    // A frame that a filter hides once it has its lens hands the focus on.
    fireEvent.click(screen.getByTitle('Show frames with lenses assigned'));
    await act(async () => enter(lensItem('Alpha 50mm f/2')));
    await act(async () => enter(frame(1)));
    await act(nextFrame);
    expect(frame(1)).toBeNull();
    expect(document.activeElement).toBe(frame(2));
    fireEvent.click(screen.getByTitle('Show frames with lenses assigned'));

    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    const row = (name: string) => [...document.querySelectorAll<HTMLElement>('.lens-drawer__row')].find((r) => r.textContent!.includes(name));
    expect(row('Gamma 28')!.tabIndex).toBe(0);
    // A row that joins the batch leaves the drawer: the keyboard goes on to
    // the next row, and from the last one to the drawer's search.
    await act(async () => enter(row('Gamma 28')!));
    await act(nextFrame);
    expect(lensItem('Gamma 28')).toBeTruthy();
    expect(row('Gamma 28')).toBeUndefined();
    expect(document.activeElement).toBe(row('Delta 85'));
    await act(async () => enter(row('Delta 85')!));
    await act(nextFrame);
    expect(lensItem('Delta 85')).toBeTruthy();
    expect(document.activeElement).toBe(screen.getByPlaceholderText('Search lenses...'));
  });

  it('Enter on a pin pins, and neither picks the card nor adds the lens', async () => {
    stored = [preset({ lens_name: 'Gamma 28', focal_min: '28', aperture_max: '3.5' })];
    bridge.on('set_preset_pinned', ({ kind, key, pinned }) => ({
      version: 1, pinned: pinned ? { [kind as string]: [key] } : {}, usage: {}, camera_lens: {},
    }));
    await open();
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    const pin = () => document.querySelector<HTMLButtonElement>('.lens-drawer__row .preset-marks__pin')!;
    await act(async () => enter(pin()));
    expect(bridge.callsOf('set_preset_pinned')).toEqual([{ kind: 'lens', key: 'gamma 28|28||3.5', pinned: true }]);
    expect(lensItem('Gamma 28')).toBeUndefined();
    expect(pin().getAttribute('aria-pressed')).toBe('true');
    // The row moved to the pinned section with its focus.
    expect(document.activeElement).toBe(pin());
  });

  it('Space opens the focused frame; on a button it leaves the view alone', async () => {
    await open();
    frame(1).focus();
    await act(async () => fireEvent.keyDown(frame(1), { key: ' ', code: 'Space' }));
    expect(document.querySelector('.filmstrip-enlarged')!.textContent).toContain('Frame 02');
    // Open, Space closes it wherever the focus is.
    screen.getByText('Continue →').focus();
    await act(async () => fireEvent.keyDown(document.activeElement!, { key: ' ', code: 'Space' }));
    expect(document.querySelector('.filmstrip-enlarged')).toBeNull();
  });
});

describe('the lens pane', () => {
  it('"My Lenses" offers only presets not in the batch list and says when all are in use', async () => {
    stored = [preset({ lens_name: 'Alpha 50mm f/2', focal_min: '50', aperture_max: '2' }), preset({ lens_name: 'Gamma 28', focal_min: '28', aperture_max: '3.5' })];
    await open();
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    const rows = () => [...document.querySelectorAll('.lens-drawer__name')].map((e) => e.textContent);
    expect(rows()).toEqual(['Gamma 28']);
    fireEvent.click(screen.getByText('Gamma 28'));
    expect(lensItem('Gamma 28')).toBeTruthy();
    expect(rows()).toEqual([]);
    expect(screen.getByText('✓ All lenses in use')).toBeTruthy();
    expect(screen.getByText('Delete a lens from the list below to add it back')).toBeTruthy();
  });

  it('the drawer searches, filters by chips in first-seen order and says when nothing matches', async () => {
    stored = [
      preset({ lens_name: 'Tele 200', focal_min: '200', focal_max: '400', aperture_max: '5.6' }),
      preset({ lens_name: 'Wide 35', focal_min: '35', aperture_max: '2' }),
      preset({ lens_name: 'Normal 85', focal_min: '85', aperture_max: '1.8' }),
      preset({ lens_name: 'Odd', focal_min: '', aperture_max: '4' }),
    ];
    await open({ availableLenses: [] });
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    const rows = () => [...document.querySelectorAll('.lens-drawer__name')].map((e) => e.textContent);
    const chips = () => [...document.querySelectorAll('.lens-drawer .filter-chip')].map((e) => e.textContent);
    const chip = (t: string) => fireEvent.click([...document.querySelectorAll('.lens-drawer .filter-chip')].find((e) => e.textContent === t)!);
    expect(rows()).toEqual(['Tele 200', 'Wide 35', 'Normal 85', 'Odd']);
    expect(chips()).toEqual(['Zoom', 'Prime', 'Telephoto', 'Wide', 'Standard']);
    chip('Wide');
    expect(rows()).toEqual(['Wide 35']);
    chip('Standard');
    expect(rows()).toEqual(['Wide 35', 'Normal 85']);
    expect(screen.getAllByText('Clear')).toHaveLength(1);
    fireEvent.click(screen.getByText('Clear'));
    expect(rows()).toEqual(['Tele 200', 'Wide 35', 'Normal 85', 'Odd']);
    fireEvent.change(screen.getByPlaceholderText('Search lenses...'), { target: { value: 'f/1.8' } });
    expect(rows()).toEqual(['Normal 85']);
    fireEvent.change(screen.getByPlaceholderText('Search lenses...'), { target: { value: 'nothing' } });
    expect(screen.getByText('No matches found')).toBeTruthy();
    expect(screen.getByText('Try adjusting your search or filters')).toBeTruthy();
    // The drawer's add puts the preset's values under the batch lens names.
    fireEvent.change(screen.getByPlaceholderText('Search lenses...'), { target: { value: '' } });
    fireEvent.click(screen.getByText('Tele 200'));
    expect(lensItem('Tele 200')).toBeTruthy();
    expect(lensItem('Tele 200').querySelector('.lens-panel__spec')!.textContent).toBe('200mm • f/5.6');
  });

  it('with no stored presets the drawer says so', async () => {
    await open();
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    expect(screen.getByText('No saved lenses')).toBeTruthy();
    expect(screen.getByText('Save lenses from the Tools page to quickly add them here')).toBeTruthy();
  });

  it('a picked icon shows on every frame with that lens', async () => {
    await open({ lensAssignments: { 0: alpha, 2: alpha } });
    fireEvent.click(lensItem('Alpha 50mm f/2').querySelector('.lens-panel__icon')!);
    expect(screen.getByText('Select Lens Icon')).toBeTruthy();
    // The icon box does not make the lens active.
    expect(lensItem('Alpha 50mm f/2').className).not.toContain('is-active');
    const tlr = document.querySelector('[data-icon="lenses/tlr.svg"]') as HTMLElement;
    const tlrImage = tlr.querySelector('img')!.getAttribute('src');
    fireEvent.click(tlr);
    expect([0, 2].map((i) => frame(i).querySelector('.filmstrip-frame__lens-icon')!.getAttribute('src'))).toEqual([tlrImage, tlrImage]);
    expect(stored_()!['0']).toMatchObject({ icon: 'lenses/tlr.svg' });
  });

  it('a failed save shows the alert and the lens still joins the list', async () => {
    bridge.on('save_lens_preset', () => {
      throw 'Failed to write preset: read-only';
    });
    await open();
    fireEvent.click(screen.getByText('Add'));
    const type = (name: string, value: string) => fireEvent.change(document.querySelector(`.lens-form input[name="${name}"]`)!, { target: { value } });
    type('manufacturer', 'Delta');
    type('focalMin', '35');
    type('apertureMax', '1.4');
    expect((document.querySelector('input[name="lensNameText"]') as HTMLInputElement).value).toBe('Delta 35mm f/1.4');
    await act(async () => fireEvent.click(screen.getByText('Save Lens')));
    expect(screen.getByText('Failed to save lens preset: Failed to write preset: read-only')).toBeTruthy();
    expect(lensItem('Delta 35mm f/1.4')).toBeTruthy();
    expect(lensItem('Delta 35mm f/1.4').className).toContain('is-active');
  });

  it('"Update Lens Preset" after "Save Lens" rewrites the same file, and a failed update shows its alert', async () => {
    await open();
    fireEvent.click(screen.getByText('Add'));
    const type = (name: string, value: string) => fireEvent.change(document.querySelector(`.lens-form input[name="${name}"]`)!, { target: { value } });
    type('manufacturer', 'Delta');
    type('focalMin', '35');
    type('apertureMax', '1.4');
    await act(async () => fireEvent.click(screen.getByText('Save Lens')));
    fireEvent.click(screen.getByText('Edit'));
    type('lensSerial', '42');
    await act(async () => fireEvent.click(screen.getByText('Update Lens Preset')));
    const saves = bridge.callsOf('save_lens_preset').map((a) => a.preset as LensPreset);
    expect(saves.map((s) => s.id)).toEqual([expect.stringMatching(/^lens_\d+$/), '/p/file-Delta 35mm f/1.4.txt']);
    expect(saves[1]).toMatchObject({ lens_name: 'Delta 35mm f/1.4', lens_serial: '42', focal_min: '35', aperture_max: '1.4' });

    bridge.on('save_lens_preset', () => {
      throw 'Failed to write preset: gone';
    });
    type('lensSerial', '43');
    await act(async () => fireEvent.click(screen.getByText('Update Lens Preset')));
    expect(screen.getByText('Failed to update lens preset: Failed to write preset: gone')).toBeTruthy();
  });

  it('the submit button needs a name, which needs a manufacturer', async () => {
    await open();
    fireEvent.click(screen.getByText('Add'));
    const type = (name: string, value: string) => fireEvent.change(document.querySelector(`.lens-form input[name="${name}"]`)!, { target: { value } });
    type('focalMin', '35');
    type('apertureMax', '1.4');
    const submit = [...document.querySelectorAll('.lens-form__actions button')].find((b) => b.textContent === 'Add') as HTMLButtonElement;
    expect(submit.disabled).toBe(true);
    type('apertureMax', '1.4.');
    expect((document.querySelector('.lens-form input[name="apertureMax"]') as HTMLInputElement).value).toBe('1.4');
    type('manufacturer', 'Delta');
    expect(submit.disabled).toBe(false);
  });

  it('an edit survives an icon picked for the lens while the form was open', async () => {
    await open({ lensAssignments: { 0: alpha } });
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    fireEvent.click(screen.getByText('Edit'));
    fireEvent.click(lensItem('Alpha 50mm f/2').querySelector('.lens-panel__icon')!);
    fireEvent.click(document.querySelector('[data-icon="lenses/tlr.svg"]')!);
    fireEvent.change(document.querySelector('.lens-form input[name="apertureMax"]')!, { target: { value: '1.2' } });
    fireEvent.click(screen.getByText('Update'));
    expect([...document.querySelectorAll('.lens-panel__name')].map((e) => e.textContent)).toEqual(['Alpha 50mm f/1.2', 'Beta 135']);
    expect(stored_()!['0']).toMatchObject({ name: 'Alpha 50mm f/1.2' });
  });

  it('a preset saved without a lens name is offered, listed and handed on under its own name', async () => {
    stored = [preset({ lens_name: '', name: 'My Nikkor', manufacturer: 'Nikon', focal_min: '50', aperture_max: '1.4' })];
    const { onComplete } = await open({ availableLenses: [] });
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    const rows = () => [...document.querySelectorAll('.lens-drawer__name')].map((e) => e.textContent);
    expect(rows()).toEqual(['My Nikkor']);
    fireEvent.click(screen.getByText('My Nikkor', { selector: '.lens-drawer__name' }));
    // In the list under its name, and no longer offered.
    expect(lensItem('My Nikkor')).toBeTruthy();
    expect(rows()).toEqual([]);
    fireEvent.click(lensItem('My Nikkor'));
    fireEvent.click(frame(1));
    await act(async () => fireEvent.click(screen.getByText('Continue →')));
    const { assignments, availableLenses } = onComplete.mock.calls[0][0];
    expect(availableLenses).toEqual([expect.objectContaining({ id: '/p/.txt', name: 'My Nikkor', lens_name: 'My Nikkor', focalMin: '50' })]);
    expect(assignments['1']).toMatchObject({ name: 'My Nikkor' });
  });

  it('lists in the drawer what is stored each time it opens', async () => {
    await open({ availableLenses: [] });
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    expect(screen.getByText('No saved lenses')).toBeTruthy();
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    stored = [preset({ lens_name: 'Gamma 28', focal_min: '28', aperture_max: '3.5' })];
    await act(async () => fireEvent.click(screen.getByText('My Lenses', { selector: 'button' })));
    expect([...document.querySelectorAll('.lens-drawer__name')].map((e) => e.textContent)).toEqual(['Gamma 28']);
  });

  it('names an edited lens from its values once they change; a serial, or a press on the type shown, keeps its name', async () => {
    const pentax: BatchLens = {
      id: '/p/lens_My_Pentax.txt', name: 'My Pentax', lens_name: 'My Pentax', manufacturer: 'Pentax', model: 'SMC 50mm',
      focalMin: '50', apertureMax: '1.7', lensSerial: '', icon: 'lenses/lens-prime.svg',
    };
    await open({ availableLenses: [pentax], lensAssignments: { 0: { ...pentax }, 2: { ...pentax } } });
    const type = (name: string, value: string) => fireEvent.change(document.querySelector(`.lens-form input[name="${name}"]`)!, { target: { value } });
    const prime = () => [...document.querySelectorAll('.lens-form .lenses-switch button')].find((b) => b.textContent === 'Prime')!;
    fireEvent.click(lensItem('My Pentax'));
    fireEvent.click(screen.getByText('Edit'));
    type('lensSerial', '4711');
    fireEvent.click(prime());
    await act(async () => fireEvent.click(screen.getByText('Update Lens Preset')));
    expect(bridge.callsOf('save_lens_preset')[0].preset).toMatchObject({
      id: '/p/lens_My_Pentax.txt', name: 'My Pentax', lens_name: 'My Pentax', lens_serial: '4711',
    });
    type('apertureMax', '1.4');
    fireEvent.click(screen.getByText('Update'));
    expect(lensItem('My Pentax')).toBeUndefined();
    expect(lensItem('Pentax SMC 50mm 50mm f/1.4')).toBeTruthy();
    // Its frames carry the new name.
    expect(Object.values(stored_()!).map((l) => (l as BatchLens).name)).toEqual(['Pentax SMC 50mm 50mm f/1.4', 'Pentax SMC 50mm 50mm f/1.4']);

    // The switch renames too; a prime leaves the aperture of a long end out.
    fireEvent.click(screen.getByText('Edit'));
    fireEvent.click([...document.querySelectorAll('.lens-form .lenses-switch button')].find((b) => b.textContent === 'Zoom')!);
    type('focalMax', '135');
    type('apertureMin', '4');
    expect((document.querySelector('input[name="lensNameText"]') as HTMLInputElement | null)).toBeNull();
    fireEvent.click(prime());
    fireEvent.click(screen.getByText('Update'));
    expect(lensItem('Pentax SMC 50mm 50mm f/1.4')).toBeTruthy();
    expect(Object.values(stored_()!)[0]).toMatchObject({ focalMin: '50', focalMax: '50', apertureMax: '1.4' });
    expect(Object.values(stored_()!)[0]).not.toHaveProperty('apertureMin');

    // A "Lens Name:" text typed by hand stays while the values change.
    fireEvent.click(screen.getByText('Add'));
    type('manufacturer', 'Delta');
    type('focalMin', '35');
    type('apertureMax', '1.4');
    fireEvent.change(document.querySelector('input[name="lensNameText"]')!, { target: { value: 'Street lens' } });
    type('lensSerial', '9');
    type('apertureMax', '2');
    expect((document.querySelector('input[name="lensNameText"]') as HTMLInputElement).value).toBe('Street lens');
    await act(async () => fireEvent.click(screen.getByText('Save Lens')));
    expect(bridge.callsOf('save_lens_preset')[1].preset).toMatchObject({ name: 'Street lens', lens_name: 'Street lens', aperture_max: '2' });
    expect(lensItem('Street lens')).toBeTruthy();
  });

  it('a refused update leaves the drawer as stored and the form changed', async () => {
    stored = [preset({ lens_name: 'Gamma 28', focal_min: '28', aperture_max: '3.5' })];
    bridge.on('save_lens_preset', () => {
      throw 'File name too long (os error 36)';
    });
    await open({ availableLenses: [] });
    fireEvent.click(screen.getByText('My Lenses', { selector: 'button' }));
    fireEvent.click(screen.getByText('Gamma 28', { selector: '.lens-drawer__name' }));
    fireEvent.click(lensItem('Gamma 28'));
    fireEvent.click(screen.getByText('Edit'));
    fireEvent.change(document.querySelector('.lens-form input[name="apertureMax"]')!, { target: { value: '2.8' } });
    await act(async () => fireEvent.click(screen.getByText('Update Lens Preset')));
    expect(screen.getByText('Failed to update lens preset: File name too long (os error 36)')).toBeTruthy();
    await act(async () => fireEvent.click(screen.getByRole('button', { name: 'OK' })));
    expect(screen.getByText('Update Lens Preset')).toBeTruthy();
    fireEvent.click(screen.getByText('Remove'));
    await act(async () => fireEvent.click(screen.getByText('My Lenses', { selector: 'button' })));
    expect(document.querySelector('.lens-drawer__spec')!.textContent).toBe('28mm • ƒ/3.5');
  });

  it('editing a lens changes every frame that had it', async () => {
    await open({ lensAssignments: { 0: alpha, 1: beta, 2: alpha } });
    fireEvent.click(lensItem('Alpha 50mm f/2'));
    fireEvent.click(screen.getByText('Edit'));
    const type = (name: string, value: string) => fireEvent.change(document.querySelector(`.lens-form input[name="${name}"]`)!, { target: { value } });
    type('model', 'Summit');
    type('apertureMax', '1.4');
    fireEvent.click(screen.getByText('Update'));
    expect(lensItem('Alpha Summit 50mm f/1.4')).toBeTruthy();
    expect(shownNames()).toEqual({ 0: 'Alpha Summit', 1: 'Beta 135', 2: 'Alpha Summit' });
    expect(stored_()!['0']).toMatchObject({ name: 'Alpha Summit 50mm f/1.4', apertureMax: '1.4' });
  });
});
