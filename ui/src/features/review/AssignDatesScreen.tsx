import {
  memo,
  useCallback,
  useLayoutEffect,
  useRef,
  useState,
  type FocusEvent,
  type KeyboardEvent,
  type MouseEvent,
} from 'react';
import { activateOnKey, lastInputWasKey, useFocusOnShow } from '../../components/keyboard';
import { gridMove, isGridKey } from '../../lib/grid-keys';
import { rowsToDraw } from '../../lib/row-window';
import {
  clickFrame,
  displayDateText,
  hasOwnFrameDate,
  NO_SELECTION,
  rollDates,
  type FrameSelection,
  type PhotoDates,
} from './capture-dates';
import { DateField } from './DateField';

export const INVERT_KEY = 'filmstrip-invert-previews';

function readInvert(): boolean {
  try {
    return window.localStorage.getItem(INVERT_KEY) === 'true';
  } catch {
    return false;
  }
}

function storeInvert(on: boolean): void {
  try {
    window.localStorage.setItem(INVERT_KEY, on ? 'true' : 'false');
  } catch {
    // Without storage the choice lasts as long as the screen.
  }
}

// A roll up to this long has every tile on the page. A longer one has the
// rows in view and a few on either side; the rest of the grid is empty space
// of the same height, so that the scroll bar and the scroll position read as
// they would with every tile there.
export const ALL_TILES_UP_TO = 240;
const TILE = 180;
const GAP = 12;
const PAD = 20;
const PITCH = TILE + GAP;
const OVERSCAN_ROWS = 3;

interface TileRange {
  first: number;
  end: number;
  columns: number;
  rows: number;
  firstRow: number;
  endRow: number;
}

/** The tiles to draw of a roll of `count` in a grid of the given size, scrolled to `top`. */
export function tileRange(count: number, width: number, height: number, top: number): TileRange {
  const columns = Math.max(1, Math.floor((width - 2 * PAD + GAP) / PITCH));
  const rows = Math.ceil(count / columns);
  if (count <= ALL_TILES_UP_TO) return { first: 0, end: count, columns, rows, firstRow: 0, endRow: rows };
  const firstRow = Math.max(0, Math.min(rows, Math.floor((top - PAD) / PITCH) - OVERSCAN_ROWS));
  const endRow = Math.max(firstRow, Math.min(rows, Math.ceil((top + height - PAD) / PITCH) + OVERSCAN_ROWS));
  return { first: firstRow * columns, end: Math.min(count, endRow * columns), columns, rows, firstRow, endRow };
}

/** The grid's size and scroll position, read once per frame while it scrolls or resizes. */
function useViewport(el: React.RefObject<HTMLDivElement | null>) {
  const [view, setView] = useState({ width: 0, height: 0, top: 0 });
  useLayoutEffect(() => {
    const node = el.current;
    if (!node) return;
    let frame = 0;
    const read = () => {
      frame = 0;
      setView((v) =>
        v.width === node.clientWidth && v.height === node.clientHeight && v.top === node.scrollTop
          ? v
          : { width: node.clientWidth, height: node.clientHeight, top: node.scrollTop },
      );
    };
    const soon = () => {
      if (!frame) frame = requestAnimationFrame(read);
    };
    read();
    node.addEventListener('scroll', soon, { passive: true });
    const resize = typeof ResizeObserver === 'function' ? new ResizeObserver(soon) : null;
    resize?.observe(node);
    window.addEventListener('resize', soon);
    return () => {
      if (frame) cancelAnimationFrame(frame);
      node.removeEventListener('scroll', soon);
      resize?.disconnect();
      window.removeEventListener('resize', soon);
    };
  }, [el]);
  return view;
}

/**
 * Where an arrow, Home or End moves the keyboard from tile `at` of `count`
 * in a grid of `columns` (lib/grid-keys.ts); null for another key. The rows
 * are centred, so a short last row stands off the columns: Up and Down go to
 * the tile of the next row nearest under this one's middle.
 */
export function tileMove(key: string, at: number, count: number, columns: number): number | null {
  if (!isGridKey(key)) return null;
  const rows = Math.ceil(count / columns);
  const inRow = (row: number) => Math.min(columns, count - row * columns);
  const offset = (row: number) => (columns - inRow(row)) / 2;
  return gridMove(key, at, count, (from, step) => {
    const row = Math.floor(from / columns);
    const to = row + step;
    if (to < 0 || to >= rows) return from;
    const x = from - row * columns + offset(row);
    return to * columns + Math.min(inRow(to) - 1, Math.max(0, Math.round(x - offset(to))));
  });
}

interface TileProps {
  index: number;
  /** The grid's one Tab stop. */
  tabStop: boolean;
  date: string;
  own: boolean;
  thumb: string | undefined;
  selected: boolean;
  invert: boolean;
  onTile: (index: number, e: MouseEvent | KeyboardEvent) => void;
}

// A tile draws again only when what it shows changes.
const FrameTile = memo(function FrameTile({ index: i, tabStop, date, own, thumb, selected, invert, onTile }: TileProps) {
  const shownDate = date ? displayDateText(date) : '';
  return (
    <div
      className={`frame-dates__tile${selected ? ' selected' : ''}`}
      data-index={i}
      role="button"
      tabIndex={tabStop ? 0 : -1}
      aria-pressed={selected}
      aria-label={`Frame ${i + 1}${shownDate ? `, ${shownDate}` : ''}`}
      onClick={(e) => onTile(i, e)}
      onKeyDown={activateOnKey((e) => onTile(i, e))}
      onDragStart={(e) => e.preventDefault()}
    >
      {thumb ? (
        <img
          src={thumb}
          alt={`Frame ${i + 1}`}
          draggable={false}
          decoding="async"
          className={invert ? 'frame-dates__thumb inverted' : 'frame-dates__thumb'}
        />
      ) : (
        <span className="frame-dates__no-thumb">{`Frame ${i + 1}`}</span>
      )}
      <span className="frame-dates__badge">{i + 1}</span>
      <span className={`frame-dates__date${own ? ' own' : ' inherited'}`}>{shownDate}</span>
    </div>
  );
});

// The lowest frame of a selection, in one pass: spread into the arguments of
// a call, a selection of a long roll is more than the web view's script
// engine takes (65,536 arguments).
function firstOf(selected: ReadonlySet<number>): number {
  let first = Infinity;
  for (const i of selected) if (i < first) first = i;
  return first;
}

function everyFrame(count: number): Set<number> {
  const selected = new Set<number>();
  for (let i = 0; i < count; i += 1) selected.add(i);
  return selected;
}

export interface AssignDatesScreenProps {
  photos: readonly string[];
  thumbnails: Record<string, string>;
  frameDates: PhotoDates;
  fallbackDate: string;
  onChange: (frameDates: PhotoDates) => void;
  onDone: () => void;
}

export function AssignDatesScreen({ photos, thumbnails, frameDates, fallbackDate, onChange, onDone }: AssignDatesScreenProps) {
  const [selection, setSelection] = useState<FrameSelection>(NO_SELECTION);
  const [dateField, setDateField] = useState(fallbackDate);
  const [invert, setInvert] = useState(readInvert);
  const heading = useFocusOnShow<HTMLHeadingElement>();
  const grid = useRef<HTMLDivElement>(null);
  const view = useViewport(grid);
  const count = selection.selected.size;
  // The tile the keyboard was on last (null: none yet): the grid's one Tab
  // stop (the first tile until then). While the focus is in the grid its row
  // is drawn wherever the grid is scrolled.
  const [current, setCurrent] = useState<number | null>(null);
  const tabStop = photos.length === 0 ? null : Math.min(current ?? 0, photos.length - 1);
  const [inGrid, setInGrid] = useState(false);
  // The tile to hand the focus to once it is drawn: after an arrow key, or
  // once the control that took the focus is disabled.
  const [returnTo, setReturnTo] = useState<{ tile: number; scroll: boolean } | null>(null);
  const onGridFocus = (e: FocusEvent<HTMLDivElement>) => {
    const index = (e.target as HTMLElement).dataset.index;
    if (index !== undefined) {
      setCurrent(Number(index));
      setInGrid(true);
    } else if (e.target === e.currentTarget && tabStop !== null && lastInputWasKey()) {
      // The grid itself is the Tab stop while the tile's row is not drawn.
      setInGrid(true);
      setReturnTo({ tile: tabStop, scroll: true });
    }
  };
  const onGridBlur = useCallback((e: FocusEvent<HTMLDivElement>) => {
    if (!e.currentTarget.contains(e.relatedTarget as Node | null)) setInGrid(false);
  }, []);
  useLayoutEffect(() => {
    if (returnTo === null) return;
    setReturnTo(null);
    const tile = grid.current?.querySelector<HTMLElement>(`[data-index="${returnTo.tile}"]`);
    if (!tile) return;
    tile.focus({ preventScroll: returnTo.scroll });
    if (returnTo.scroll) tile.scrollIntoView?.({ block: 'nearest', inline: 'nearest' });
  }, [returnTo]);
  // Every frame's date, worked out in one pass when the dates change.
  // The date panel asks about the same roll and map (capture-dates.ts).
  const { dates, dated: datedCount, groups } = rollDates(photos, frameDates, fallbackDate);

  // Enter or Space on a tile picks it as a click does, Shift and Ctrl included.
  const onTile = useCallback((index: number, e: MouseEvent | KeyboardEvent) => {
    const keys = { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey };
    setSelection((s) => clickFrame(s, index, keys));
  }, []);
  // Assigning or clearing empties the selection, which disables the button
  // pressed: the focus would fall to the page's body, so a button that held
  // it hands it back to the tile the keyboard left (else the first frame
  // picked), whose row is kept drawn for it.
  const backToGrid = (button: HTMLElement) => {
    if (document.activeElement !== button) return;
    const tile = current !== null && current < photos.length ? current : firstOf(selection.selected);
    setCurrent(tile);
    setInGrid(true);
    setReturnTo({ tile, scroll: false });
  };
  const assign = (e: MouseEvent<HTMLButtonElement>) => {
    if (count === 0 || !dateField) return;
    const next = { ...frameDates };
    for (const i of selection.selected) next[photos[i]] = dateField;
    onChange(next);
    backToGrid(e.currentTarget);
    setSelection(NO_SELECTION);
  };
  const clearDates = (e: MouseEvent<HTMLButtonElement>) => {
    if (count === 0) return;
    const next = { ...frameDates };
    for (const i of selection.selected) delete next[photos[i]];
    onChange(next);
    backToGrid(e.currentTarget);
    setSelection(NO_SELECTION);
  };
  const selectGroup = (date: string) => {
    const selected = new Set<number>();
    dates.forEach((d, i) => {
      if (d === date) selected.add(i);
    });
    setSelection({ selected, anchor: selection.anchor });
    setDateField(date);
  };

  const range = tileRange(photos.length, view.width, view.height, view.top);
  // The arrows, Home and End move the keyboard from tile to tile, drawing
  // the row it goes to first if it was not.
  const onGridKey = (e: KeyboardEvent<HTMLDivElement>) => {
    const from = (e.target as HTMLElement).dataset.index;
    if (from === undefined || e.altKey || e.metaKey || e.shiftKey) return;
    const to = tileMove(e.key, Number(from), photos.length, range.columns);
    if (to === null) return;
    e.preventDefault();
    if (to === Number(from)) return;
    setCurrent(to);
    setReturnTo({ tile: to, scroll: true });
  };
  // Rows that are not drawn stand as one empty block per run of them.
  const spacer = (rows: number, key: string) => (
    <div key={key} className="frame-dates__spacer" style={{ height: rows * PITCH - GAP }} />
  );
  const tiles = [];
  const stopRow = tabStop === null ? null : Math.floor(tabStop / range.columns);
  const drawnRows = rowsToDraw({ first: range.firstRow, end: range.endRow }, inGrid ? stopRow : null);
  const tabStopDrawn = stopRow === null || drawnRows.includes(stopRow);
  let nextRow = 0;
  for (const row of drawnRows) {
    if (row > nextRow) tiles.push(spacer(row - nextRow, `gap-${row}`));
    nextRow = row + 1;
    for (let i = row * range.columns; i < Math.min(photos.length, nextRow * range.columns); i += 1) {
      const path = photos[i];
      tiles.push(
        <FrameTile
          key={path}
          index={i}
          tabStop={i === tabStop}
          date={dates[i]}
          own={hasOwnFrameDate(path, frameDates)}
          thumb={thumbnails[path]}
          selected={selection.selected.has(i)}
          invert={invert}
          onTile={onTile}
        />,
      );
    }
  }
  if (range.rows > nextRow) tiles.push(spacer(range.rows - nextRow, 'gap-end'));

  return (
    <div id="frame-dates-root" className="frame-dates">
      <div className="frame-dates__header">
        <div>
          <h2 ref={heading} tabIndex={-1} className="frame-dates__title">
            Assign Dates
          </h2>
          <p className="frame-dates__subtitle">
            Click a frame, shift-click for a range, then choose a date. Frames without their own date follow the previous
            dated frame.
          </p>
        </div>
        <button type="button" id="frame-dates-done" className="frame-dates__button primary" onClick={onDone}>
          Done
        </button>
      </div>
      <div className="frame-dates__body">
        <div className="frame-dates__side hide-scrollbar">
          <label htmlFor="frame-dates-date" className="frame-dates__label">
            Date for selected frames
          </label>
          <DateField id="frame-dates-date" className="frame-dates__input" value={dateField} onChange={setDateField} />
          <button
            type="button"
            id="frame-dates-assign"
            className={`frame-dates__button${count > 0 ? ' primary' : ''}`}
            disabled={count === 0 || !dateField}
            onClick={assign}
          >
            {count > 0 ? `Assign to ${count} ${count === 1 ? 'frame' : 'frames'}` : 'Select frames to assign'}
          </button>
          <div className="frame-dates__row">
            <button
              type="button"
              id="frame-dates-select-all"
              className="frame-dates__button"
              onClick={() => setSelection({ selected: everyFrame(photos.length), anchor: selection.anchor })}
            >
              Select all
            </button>
            <button
              type="button"
              id="frame-dates-clear"
              className="frame-dates__button"
              disabled={count === 0}
              onClick={clearDates}
            >
              Clear date
            </button>
          </div>
          <div className="frame-dates__groups">
            <h3 className="frame-dates__groups-title">{`Dates on this roll · ${datedCount}/${photos.length} set`}</h3>
            {groups.map((g) => (
              <button
                key={g.date}
                type="button"
                className="frame-dates__group"
                data-date={g.date}
                title="Select the frames with this date"
                onClick={() => selectGroup(g.date)}
              >
                <span>{displayDateText(g.date)}</span>
                <span className="frame-dates__group-count">{g.count}</span>
              </button>
            ))}
          </div>
          <label className="frame-dates__invert">
            <input
              type="checkbox"
              id="frame-dates-invert"
              checked={invert}
              onChange={(e) => {
                setInvert(e.target.checked);
                storeInvert(e.target.checked);
              }}
            />
            Invert previews
          </label>
        </div>
        <div
          ref={grid}
          className="frame-dates__grid hide-scrollbar"
          tabIndex={tabStopDrawn ? undefined : 0}
          onFocus={onGridFocus}
          onBlur={onGridBlur}
          onKeyDown={onGridKey}
        >
          {tiles}
        </div>
      </div>
    </div>
  );
}
