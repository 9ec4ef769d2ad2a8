// The lenses of the batch list: a click makes one the active lens (again:
// none), a double-click removes it, its icon box opens the icon picker.
import { pickable } from '../../../components/keyboard';
import { lensIconImage } from '../../../lib/presets/icon-keys';
import type { BatchLens } from '../../../types/wizard';
import { lensApertureMax, lensFocalMin, lensName } from '../lens-text';

export interface BatchLensItemsProps {
  lenses: readonly BatchLens[];
  active: BatchLens | null;
  onSelect: (lens: BatchLens | null) => void;
  onRemove: (lens: BatchLens) => void;
  onIconBox: (lens: BatchLens) => void;
}

export function BatchLensItems({ lenses, active, onSelect, onRemove, onIconBox }: BatchLensItemsProps) {
  if (lenses.length === 0) {
    return (
      <div className="lens-panel__empty" onClick={() => onSelect(null)}>
        <div>No lenses available</div>
        <div>Add lenses using the ADD button below</div>
      </div>
    );
  }
  return lenses.map((lens, i) => {
    const isActive = lens === active;
    const apMax = lensApertureMax(lens);
    return (
      <div
        key={`${lensName(lens)}-${i}`}
        className={`lens-panel__item${isActive ? ' is-active' : ''}`}
        title={isActive ? 'Click again to deselect' : 'Select to assign to frames'}
        {...pickable(() => onSelect(isActive ? null : lens), isActive)}
        onDoubleClick={() => onRemove(lens)}
      >
        <button
          type="button"
          className="lens-panel__icon"
          aria-label="Change icon"
          onClick={(e) => {
            e.stopPropagation();
            onIconBox(lens);
          }}
          onDoubleClick={(e) => e.stopPropagation()}
        >
          <img src={lensIconImage(lens.icon, lensFocalMin(lens))} alt="" />
        </button>
        <div className="lens-panel__text">
          <div className="lens-panel__name">{lensName(lens)}</div>
          <div className="lens-panel__spec">{`${lensFocalMin(lens)}mm${apMax ? ` • f/${apMax}` : ''}`}</div>
        </div>
      </div>
    );
  });
}
