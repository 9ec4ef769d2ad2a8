// The frame selector's header: its heading, the film and the count of frames
// with a lens, the preview progress, and the "Invert Previews" switch.
import { useFocusOnShow } from '../../../components/keyboard';
import { PreviewProgress } from '../../../components/PreviewProgress';

export interface FilmstripHeaderProps {
  label: string;
  assigned: number;
  frames: number;
  /** Shown from the first preview load on. */
  progress: { done: number; total: number } | null;
  invert: boolean;
  onInvert: (invert: boolean) => void;
}

export function FilmstripHeader({ label, assigned, frames, progress, invert, onInvert }: FilmstripHeaderProps) {
  const heading = useFocusOnShow<HTMLHeadingElement>();
  return (
    <div className="filmstrip-header">
      <div>
        <h2 ref={heading} tabIndex={-1}>Frame Selector</h2>
        <div className="filmstrip-header__line">{`${label} • ${assigned}/${frames} assigned`}</div>
        {progress && <PreviewProgress done={progress.done} total={progress.total} />}
      </div>
      <label className="filmstrip-invert" title="Invert preview images (for negative film)">
        <span>Invert Previews</span>
        <input type="checkbox" role="switch" checked={invert} onChange={(e) => onInvert(e.target.checked)} />
        <span className="filmstrip-invert__track" aria-hidden="true" />
      </label>
    </div>
  );
}
