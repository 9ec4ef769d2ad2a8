// "Select Lens Icon": the lens icons to give a lens of the batch list.
import { Modal } from '../../../components/dialogs';
import { LENS_ICONS, lensIconImageForKey } from '../../../lib/presets/icon-keys';
import type { BatchLens } from '../../../types/wizard';

export interface LensIconPickerProps {
  /** The lens the icon is for; the picker is shown while there is one. */
  lens: BatchLens | null;
  onPick: (lens: BatchLens, icon: string) => void;
  onClose: () => void;
}

export function LensIconPicker({ lens, onPick, onClose }: LensIconPickerProps) {
  return (
    <Modal open={lens !== null} onClose={onClose} title="Select Lens Icon">
      <div className="icon-picker-grid lens-icon-grid">
        {LENS_ICONS.map((key) => (
          <button
            key={key}
            type="button"
            className={`icon-picker-button${lens?.icon === key ? ' selected' : ''}`}
            data-icon={key}
            onClick={() => {
              if (lens) onPick(lens, key);
              onClose();
            }}
          >
            <img className="icon-picker-icon" src={lensIconImageForKey(key) ?? ''} alt={key.slice('lenses/'.length)} />
          </button>
        ))}
      </div>
      <div className="modal-actions">
        <button type="button" className="modal-button modal-button-secondary" onClick={onClose}>Cancel</button>
      </div>
    </Modal>
  );
}
