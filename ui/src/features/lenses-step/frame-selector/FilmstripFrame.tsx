// A frame of the film strips, and a tile of the plain grid that stands in
// for the strips while the pane has no width.
import { memo, useCallback, useRef, type KeyboardEvent as ReactKeyboardEvent } from 'react';
import { keepFocusNear } from '../../../components/keyboard';
import type { BatchLens } from '../../../types/wizard';
import { apertureText, focalText, frameNumber, lensDisplayName, lensName } from '../lens-text';
import type { Size } from './use-frame-previews';

/**
 * A ref for an image element that lets go of its picture when the element
 * leaves the page: the web view then drops the decoded pixels at once rather
 * than when the element is collected.
 */
export function useReleasedImage() {
  const el = useRef<HTMLImageElement | null>(null);
  return useCallback((img: HTMLImageElement | null) => {
    if (img) el.current = img;
    else {
      el.current?.removeAttribute('src');
      el.current = null;
    }
  }, []);
}

/** A frame's name for the keyboard and assistive technology: its number and lens. */
function frameLabel(index: number, lens: BatchLens | undefined): string {
  const name = lens ? lensName(lens) : '';
  return name ? `Frame ${frameNumber(index)}, ${name}` : `Frame ${frameNumber(index)}`;
}

export interface FrameHandlers {
  onClick: (index: number) => void;
  onDoubleClick: (index: number) => void;
  onHover: (index: number | null) => void;
  onFocusFrame: (index: number) => void;
}

/**
 * What a frame of the strips and a tile of the plain grid share: a control
 * named by its number and lens (the strips' one Tab stop when `tabStop`; the
 * arrows, Home and End move between frames, through the strips' key
 * handler), the pointer's click, double-click and hover, and Enter (on the
 * frame itself, not a key held down) as its click. Space is the enlarged
 * view's, through the screen's key listener.
 */
function frameProps(index: number, lens: BatchLens | undefined, h: FrameHandlers, tabStop: boolean) {
  return {
    'data-frame-index': index,
    role: 'button',
    tabIndex: tabStop ? 0 : -1,
    'aria-label': frameLabel(index, lens),
    onClick: () => h.onClick(index),
    onDoubleClick: () => h.onDoubleClick(index),
    onKeyDown: (e: ReactKeyboardEvent<HTMLElement>) => {
      if (e.target !== e.currentTarget || e.key !== 'Enter') return;
      e.preventDefault();
      // A filter may hide the frame once it has its lens (or has lost it).
      if (!e.repeat) keepFocusNear(e.currentTarget, '[data-frame-index]', 'data-frame-index', () => h.onClick(index));
    },
    onFocus: () => h.onFocusFrame(index),
    onMouseEnter: () => h.onHover(index),
    onMouseLeave: () => h.onHover(null),
  } as const;
}

interface FrameProps extends FrameHandlers {
  index: number;
  tabStop: boolean;
  width: number | null;
  url: string | undefined;
  failed: boolean;
  lens: BatchLens | undefined;
  icon: string;
  invert: boolean;
  onMeasure: (url: string, size: Size) => void;
}

// Drawn again only when its own properties change: a roll's frames stay as
// they are while thumbnails arrive for others or another frame is clicked.
export const Frame = memo(function Frame({ index, tabStop, width, url, failed, lens, icon, invert, onClick, onDoubleClick, onHover, onFocusFrame, onMeasure }: FrameProps) {
  const aperture = apertureText(lens);
  const imageRef = useReleasedImage();
  return (
    <div
      className={`filmstrip-frame${lens ? ' is-assigned' : ''}`}
      style={width !== null ? { width } : undefined}
      {...frameProps(index, lens, { onClick, onDoubleClick, onHover, onFocusFrame }, tabStop)}
    >
      <div className="filmstrip-frame__image">
        {url ? (
          <img
            ref={imageRef}
            className={`filmstrip-frame__thumb${invert ? ' is-inverted' : ''}`}
            src={url}
            alt=""
            decoding="async"
            draggable={false}
            onLoad={(e) => onMeasure(url, { w: e.currentTarget.naturalWidth, h: e.currentTarget.naturalHeight })}
          />
        ) : failed ? (
          <div className="preview-missing filmstrip-frame__missing">
            <span className="preview-missing__icon">🎞️</span>
            <span>No preview</span>
          </div>
        ) : (
          <div className="filmstrip-frame__spinner" aria-label="Loading" />
        )}
        {lens && url && <div className="filmstrip-frame__veil" />}
        {lens && (
          <div className="filmstrip-frame__lens">
            <img className="filmstrip-frame__lens-icon" src={icon} alt="" />
            <div className="filmstrip-frame__lens-label">
              <div className="filmstrip-frame__lens-name">{lensDisplayName(lens)}</div>
              <div className="filmstrip-frame__lens-spec">{`${focalText(lens)}${aperture ? ` • ${aperture}` : ''}`}</div>
            </div>
          </div>
        )}
      </div>
      <div className="filmstrip-frame__number">{frameNumber(index)}</div>
    </div>
  );
});

interface PlainTileProps {
  index: number;
  tabStop: boolean;
  url: string | undefined;
  lens: BatchLens | undefined;
  invert: boolean;
  handlers: FrameHandlers;
}

export function PlainTile({ index, tabStop, url, lens, invert, handlers }: PlainTileProps) {
  return (
    <div className="filmstrip-tile" {...frameProps(index, lens, handlers, tabStop)}>
      {url ? <img src={url} alt="" loading="lazy" decoding="async" className={invert ? 'is-inverted' : ''} /> : <div className="filmstrip-tile__label">{`Frame ${frameNumber(index)}`}</div>}
      {lens && <div className="filmstrip-frame__veil" />}
      {lens && <div className="filmstrip-tile__caption">{lensName(lens) || 'Assigned'}</div>}
    </div>
  );
}
