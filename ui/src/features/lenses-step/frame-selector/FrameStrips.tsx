// What the strips' box shows: "Loading thumbnails...", the message of a
// filter that lets no frame through, the plain grid, or the film strips with
// only their drawn rows in a box as tall as the roll.
import type { ReactNode } from 'react';
import type { BatchLens } from '../../../types/wizard';
import { Frame, PlainTile, type FrameHandlers } from './FilmstripFrame';
import type { JustifiedRow } from './justify';
import { ROW_PITCH } from './strip-geometry';
import type { FrameFilterControl } from './use-frame-filters';
import type { Size } from './use-frame-previews';
import type { RenderState } from './use-strip-window';

/** What every frame is drawn from. */
export interface FrameSource {
  photos: readonly string[];
  thumbs: Readonly<Record<string, string>>;
  failed: ReadonlySet<string>;
  invert: boolean;
  lensFor: (index: number) => BatchLens | undefined;
  iconFor: (lens: BatchLens | undefined) => string;
  /** The one frame that is a Tab stop. */
  tabStop: number | null;
  handlers: FrameHandlers;
  onMeasure: (url: string, size: Size) => void;
}

export interface FrameStripsProps {
  state: RenderState;
  shown: readonly number[];
  rows: readonly JustifiedRow[] | null;
  /** The numbers of the rows drawn. */
  drawn: readonly number[];
  label: string;
  filters: Pick<FrameFilterControl, 'showAssigned' | 'showUnassigned' | 'showAll'>;
  frames: FrameSource;
}

function NoMatchingFrames({ filters: { showAssigned, showUnassigned, showAll } }: Pick<FrameStripsProps, 'filters'>) {
  const second =
    showAssigned && !showUnassigned
      ? 'No frames have lenses assigned yet'
      : showUnassigned && !showAssigned
        ? 'All frames have lenses assigned'
        : 'Try adjusting your filter settings';
  return (
    <div className="filmstrip-message filmstrip-empty">
      <div className="filmstrip-empty__title">No images matching your filter</div>
      <div className="filmstrip-empty__text">{second}</div>
      <button type="button" className="btn btn-secondary" onClick={showAll}>
        Clear Filter
      </button>
    </div>
  );
}

interface StripRowProps {
  number: number;
  label: string;
  last: boolean;
  children: ReactNode;
}

/** One row of film: its edges' printing, its frames and, after the roll's last frame, the end mark. */
function StripRow({ number, label, last, children }: StripRowProps) {
  return (
    <div className="filmstrip-row" style={{ top: number * ROW_PITCH }}>
      <div className="filmstrip-row__edge filmstrip-row__edge--top">
        <span>{label}</span>
        <span>{`ROW ${number + 1}`}</span>
        <span>KELVRA HELPER</span>
      </div>
      <div className="filmstrip-row__frames">
        {children}
        {last && (
          <div className="filmstrip-end" aria-hidden="true">
            <span className="filmstrip-end__arrow" />
            <span className="filmstrip-end__text">END</span>
          </div>
        )}
      </div>
      <div className="filmstrip-row__edge filmstrip-row__edge--bottom">
        <span>KELVRA ▲ SAFETY FILM</span>
        <span>{label}</span>
        <span>{`ROW ${number + 1}`}</span>
      </div>
    </div>
  );
}

function stripFrame(f: FrameSource, index: number, width: number | null) {
  const lens = f.lensFor(index);
  const path = f.photos[index];
  return (
    <Frame
      key={index}
      index={index}
      width={width}
      url={f.thumbs[path]}
      failed={f.failed.has(path)}
      lens={lens}
      icon={f.iconFor(lens)}
      invert={f.invert}
      tabStop={index === f.tabStop}
      {...f.handlers}
      onMeasure={f.onMeasure}
    />
  );
}

export function FrameStrips({ state, shown, rows, drawn, label, filters, frames }: FrameStripsProps) {
  if (state === 'loading') return <div className="filmstrip-message">Loading thumbnails...</div>;
  if (state === 'empty') return <NoMatchingFrames filters={filters} />;
  if (state === 'grid' || !rows) {
    return (
      <div className="filmstrip-plain-grid">
        {shown.map((i) => (
          <PlainTile
            key={i}
            index={i}
            url={frames.thumbs[frames.photos[i]]}
            lens={frames.lensFor(i)}
            invert={frames.invert}
            tabStop={i === frames.tabStop}
            handlers={frames.handlers}
          />
        ))}
      </div>
    );
  }
  return (
    <div className="filmstrip-rows" style={{ height: rows.length * ROW_PITCH }}>
      {drawn.map((r) => (
        <StripRow key={r} number={r} label={label} last={r === rows.length - 1}>
          {rows[r].items.map((pos, k) => stripFrame(frames, shown[pos], rows[r].widths[k]))}
        </StripRow>
      ))}
    </div>
  );
}
