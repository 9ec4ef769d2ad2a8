// A grid of preset icons on a dark overlay; a choice or Cancel closes it.
import { Modal } from '../../components/dialogs';

export interface IconChoice {
  /** The icon key the choice stores, e.g. "films/aps.svg". */
  key: string;
  image: string;
}

export interface IconPickerProps {
  open: boolean;
  title: string;
  icons: IconChoice[];
  selected?: string | null;
  onPick: (key: string) => void;
  onClose: () => void;
}

export function IconPicker({ open, title, icons, selected, onPick, onClose }: IconPickerProps) {
  return (
    <Modal open={open} onClose={onClose} title={<span className="icon-picker-title">{title}</span>} className="icon-picker-modal">
      <div className="icon-picker-grid">
        {icons.map((icon) => (
          <button
            type="button"
            key={icon.key}
            title={icon.key}
            className={icon.key === selected ? 'icon-picker-button selected' : 'icon-picker-button'}
            onClick={() => onPick(icon.key)}
          >
            <img className="icon-picker-icon" src={icon.image} alt="" />
          </button>
        ))}
      </div>
      <div className="modal-actions">
        <button type="button" className="modal-button modal-button-secondary" onClick={onClose}>
          Cancel
        </button>
      </div>
    </Modal>
  );
}
