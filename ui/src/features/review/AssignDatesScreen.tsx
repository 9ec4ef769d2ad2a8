import { useState, type KeyboardEvent, type MouseEvent } from 'react';
import { activateOnKey, useFocusOnShow } from '../../components/keyboard';
import {
  clickFrame,
  displayDateText,
  effectiveFrameDate,
  hasOwnFrameDate,
  NO_SELECTION,
  rollDateGroups,
  type FrameSelection,
  type PhotoDates,
} from './capture-dates';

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
  const count = selection.selected.size;
  const datedCount = photos.filter((p) => hasOwnFrameDate(p, frameDates)).length;
  const groups = rollDateGroups(photos, frameDates, fallbackDate);

  // Enter or Space on a tile picks it as a click does, Shift and Ctrl included.
  const onTile = (index: number, e: MouseEvent | KeyboardEvent) => {
    setSelection((s) => clickFrame(s, index, { shift: e.shiftKey, toggle: e.ctrlKey || e.metaKey }));
  };
  const assign = () => {
    if (count === 0 || !dateField) return;
    const next = { ...frameDates };
    for (const i of selection.selected) next[photos[i]] = dateField;
    onChange(next);
    setSelection(NO_SELECTION);
  };
  const clearDates = () => {
    if (count === 0) return;
    const next = { ...frameDates };
    for (const i of selection.selected) delete next[photos[i]];
    onChange(next);
    setSelection(NO_SELECTION);
  };
  const selectGroup = (date: string) => {
    const selected = new Set<number>();
    photos.forEach((_, i) => {
      if (effectiveFrameDate(photos, i, frameDates, fallbackDate) === date) selected.add(i);
    });
    setSelection({ selected, anchor: selection.anchor });
    setDateField(date);
  };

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
          <input
            id="frame-dates-date"
            type="date"
            className="frame-dates__input"
            value={dateField}
            onChange={(e) => setDateField(e.target.value)}
          />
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
              onClick={() => setSelection({ selected: new Set(photos.map((_, i) => i)), anchor: selection.anchor })}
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
        <div className="frame-dates__grid hide-scrollbar">
          {photos.map((path, i) => {
            const own = hasOwnFrameDate(path, frameDates);
            const date = effectiveFrameDate(photos, i, frameDates, fallbackDate);
            const thumb = thumbnails[path];
            const selected = selection.selected.has(i);
            return (
              <div
                key={path}
                className={`frame-dates__tile${selected ? ' selected' : ''}`}
                data-index={i}
                role="button"
                tabIndex={0}
                aria-pressed={selected}
                aria-label={`Frame ${i + 1}${date ? `, ${displayDateText(date)}` : ''}`}
                onClick={(e) => onTile(i, e)}
                onKeyDown={activateOnKey((e) => onTile(i, e))}
                onDragStart={(e) => e.preventDefault()}
              >
                {thumb ? (
                  <img
                    src={thumb}
                    alt={`Frame ${i + 1}`}
                    draggable={false}
                    className={invert ? 'frame-dates__thumb inverted' : 'frame-dates__thumb'}
                  />
                ) : (
                  <span className="frame-dates__no-thumb">{`Frame ${i + 1}`}</span>
                )}
                <span className="frame-dates__badge">{i + 1}</span>
                <span className={`frame-dates__date${own ? ' own' : ' inherited'}`}>{date ? displayDateText(date) : ''}</span>
              </div>
            );
          })}
        </div>
      </div>
    </div>
  );
}
