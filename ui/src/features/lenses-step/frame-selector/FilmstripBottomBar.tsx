// The frame selector's bottom bar: back, the two frame filters, "Clear All"
// and "Continue →".
import { artwork } from '../../../lib/artwork';
import type { FrameFilterControl } from './use-frame-filters';

export interface FilmstripBottomBarProps {
  filters: Pick<FrameFilterControl, 'showAssigned' | 'showUnassigned' | 'toggleAssigned' | 'toggleUnassigned'>;
  /** The number of frames with a lens: "Clear All" waits for one. */
  assigned: number;
  onClearAll: () => void;
  onBack: () => void;
  onContinue: () => void;
}

export function FilmstripBottomBar({ filters, assigned, onClearAll, onBack, onContinue }: FilmstripBottomBarProps) {
  const { showAssigned, showUnassigned } = filters;
  return (
    <div className="filmstrip-bottom nav-container">
      <button type="button" className="btn btn-secondary" onClick={onBack}>← Back</button>
      <div className="filmstrip-filters">
        <span>Filter:</span>
        <button type="button" className={`filmstrip-filter${showAssigned ? ' is-active' : ''}`} title="Show frames with lenses assigned" aria-pressed={showAssigned} onClick={filters.toggleAssigned}>
          <img src={artwork.lensSelected} alt="" />
        </button>
        <button type="button" className={`filmstrip-filter${showUnassigned ? ' is-active' : ''}`} title="Show frames without lenses assigned" aria-pressed={showUnassigned} onClick={filters.toggleUnassigned}>
          <img src={artwork.lensUnselected} alt="" />
        </button>
      </div>
      <div className="filmstrip-bottom__right">
        <button type="button" className="btn btn-secondary" disabled={assigned === 0} onClick={onClearAll}>Clear All</button>
        <button type="button" className="btn btn-primary" onClick={onContinue}>Continue →</button>
      </div>
    </div>
  );
}
