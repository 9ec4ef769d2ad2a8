// One frame over the whole window: its large preview (the thumbnail until
// that comes, or when none does), its number and lens.
import { createPortal } from 'react-dom';
import type { BatchLens } from '../../../types/wizard';
import { useReleasedImage } from './FilmstripFrame';
import { focalText, frameNumber, lensName } from '../lens-text';

export interface EnlargedViewProps {
  index: number;
  src: string | undefined;
  lens: BatchLens | undefined;
  invert: boolean;
  onClose: () => void;
}

export function EnlargedView({ index, src, lens, invert, onClose }: EnlargedViewProps) {
  const imageRef = useReleasedImage();
  const focal = lens ? focalText(lens) : '';
  // At the page's root: the step's pane (its entry transform, its overflow)
  // would otherwise hold the full-window layer inside it.
  return createPortal(
    <div className="filmstrip-enlarged" onClick={onClose}>
      <div className="filmstrip-enlarged__hint">
        Press <kbd>SPACE</kbd> or <kbd>ESC</kbd> to close
      </div>
      <button type="button" className="filmstrip-enlarged__close" aria-label="Close">×</button>
      {src && (
        <img ref={imageRef} className={`filmstrip-enlarged__image${invert ? ' is-inverted' : ''}`} src={src} alt="" onClick={(e) => e.stopPropagation()} />
      )}
      <div className="filmstrip-enlarged__info">
        {`Frame ${frameNumber(index)}`}
        {lens && ` • ${lensName(lens)}${focal ? ` ${focal}` : ''}`}
      </div>
    </div>,
    document.body,
  );
}
