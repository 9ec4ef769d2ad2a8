// What a changed lens form offers: update the picked preset or save a new
// one, or the naming row that saves a new preset.
import { enterDoes } from '../../components/keyboard';

export interface PresetSaveOptionsProps {
  /** Update / Save as New (true) or the naming row (false). */
  offerUpdate: boolean;
  namingText: string;
  onNamingText: (text: string) => void;
  onUpdate: () => void;
  onSaveAsNew: () => void;
  onSave: () => void;
  /** Shown as "Cancel" when given. */
  onCancel?: () => void;
}

export function PresetSaveOptions({ offerUpdate, namingText, onNamingText, onUpdate, onSaveAsNew, onSave, onCancel }: PresetSaveOptionsProps) {
  return (
    <div className="lenses-form__save">
      {offerUpdate ? (
        <>
          <button type="button" className="btn btn-secondary" onClick={onUpdate}>Update Lens Preset</button>
          <button type="button" className="btn btn-secondary" onClick={onSaveAsNew}>Save as New Lens</button>
        </>
      ) : (
        // Enter in the name field saves, as the button does.
        <div className="lenses-naming" onKeyDown={enterDoes(onSave)}>
          <label className="lenses-naming__label">
            <span>Lens Name:</span>
            <input className="form-input" name="lensNameText" placeholder="Lens name" value={namingText} onChange={(e) => onNamingText(e.target.value)} />
          </label>
          <button type="button" className="btn btn-secondary" onClick={onSave}>Save Lens</button>
          {onCancel && <button type="button" className="btn btn-secondary" onClick={onCancel}>Cancel</button>}
        </div>
      )}
    </div>
  );
}
