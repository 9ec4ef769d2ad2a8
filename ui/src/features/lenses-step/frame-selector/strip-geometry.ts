// The film strips' geometry, in CSS pixels, set here and nowhere else: the
// layout (justify.ts) and the window of rows drawn (strip-window.ts) work
// from these figures, and the stylesheet (filmstrip.css) reads them as the
// custom properties `STRIP_GEOMETRY_STYLE` puts on the strips' box.
import type { CSSProperties } from 'react';

/** A film-strip row's height. */
export const ROW_PX = 340;
/** The space under each row. */
export const ROW_GAP_PX = 16;
/** From the top of one row to the top of the next. */
export const ROW_PITCH = ROW_PX + ROW_GAP_PX;
/** The strips' space above the first row (and below the last). */
export const STRIPS_PAD_PX = 16;
/**
 * A frame's width before its row is scaled is this times its width / height
 * ratio. The plain grid's tiles are this square.
 */
export const FRAME_BASIS_PX = 220;
/** Between the frames of a row (and the tiles of the plain grid). */
export const FRAME_GAP_PX = 8;
/** From each side of a row to its frames (and of the strips to the plain grid). */
export const FRAME_INSET_PX = 24;
/** What a row's sides take of the strips' width. */
export const SIDE_PADDING_PX = 2 * FRAME_INSET_PX;

const px = (n: number) => `${n}px`;

/** The figures the stylesheet reads, as custom properties of the strips' box. */
export const STRIP_GEOMETRY_STYLE = {
  '--strip-row-height': px(ROW_PX),
  '--strip-pad': px(STRIPS_PAD_PX),
  '--strip-frame-basis': px(FRAME_BASIS_PX),
  '--strip-frame-gap': px(FRAME_GAP_PX),
  '--strip-frame-inset': px(FRAME_INSET_PX),
} as CSSProperties;
