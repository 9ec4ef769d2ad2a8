// The frame selector's lens form: a lens typed by hand, or the active lens
// edited, with the offer to save it as a preset.
import { enterDoes } from '../../../components/keyboard';
import { PresetSaveOptions } from '../PresetSaveOptions';
import type { LensFormControl } from './use-lens-form';

function InfoBadge({ text }: { text: string }) {
  return (
    <span className="lens-form__info" title={text} aria-label={text}>
      i
    </span>
  );
}

export function LensForm({ form }: { form: LensFormControl }) {
  const { fields, changeField } = form;
  const zoom = form.type === 'zoom';
  return (
    // Enter in a field adds (or updates) the lens, as the button does.
    <div className="lens-form" onKeyDown={enterDoes(form.submit, form.canSubmit)}>
      <div className="lens-form__type">
        <span>Type:</span>
        <div className="lenses-switch" role="group">
          <button type="button" className={!zoom ? 'is-active' : ''} aria-pressed={!zoom} onClick={() => form.changeType('prime')}>Prime</button>
          <button type="button" className={zoom ? 'is-active' : ''} aria-pressed={zoom} onClick={() => form.changeType('zoom')}>Zoom</button>
        </div>
      </div>
      <label className="lens-form__field">
        <span>Manufacturer <span className="lens-form__req">*</span></span>
        <input className="form-input" name="manufacturer" placeholder="e.g. Minolta" value={fields.manufacturer} onChange={(e) => changeField('manufacturer', e.target.value)} />
      </label>
      <label className="lens-form__field">
        <span>Model <span className="lens-form__opt">(optional)</span></span>
        <input className="form-input" name="model" placeholder="e.g. AF 28mm" value={fields.model} onChange={(e) => changeField('model', e.target.value)} />
      </label>
      <div className="lens-form__field">
        <span>Focal length (mm) <InfoBadge text={zoom ? 'Enter both ends of the zoom range, for example 70 and 210.' : 'Prime lenses use one focal length. Switch Type to Zoom for a range.'} /></span>
        <div className="lens-form__pair">
          <input className="form-input" name="focalMin" inputMode="decimal" placeholder={zoom ? 'Min *' : 'Focal *'} value={fields.focalMin} onChange={(e) => changeField('focalMin', e.target.value)} />
          <input className="form-input" name="focalMax" inputMode="decimal" placeholder="Max" disabled={!zoom} value={fields.focalMax} onChange={(e) => changeField('focalMax', e.target.value)} />
        </div>
      </div>
      <div className="lens-form__field">
        <span>Aperture (f/) <InfoBadge text={zoom ? 'Max is the widest aperture (smallest f-number) at the short end. Min is the widest aperture at the long end, for example 4 and 5.6. Leave Min empty for a constant-aperture zoom.' : 'The widest aperture, for example 1.8.'} /></span>
        <div className="lens-form__pair">
          <input className="form-input" name="apertureMax" inputMode="decimal" placeholder="Max *" value={fields.apertureMax} onChange={(e) => changeField('apertureMax', e.target.value)} />
          <input className="form-input" name="apertureMin" inputMode="decimal" placeholder="Min" disabled={!zoom} value={fields.apertureMin} onChange={(e) => changeField('apertureMin', e.target.value)} />
        </div>
      </div>
      <label className="lens-form__field">
        <span>Serial <span className="lens-form__opt">(optional)</span></span>
        <input className="form-input" name="lensSerial" placeholder="e.g. 51620342" value={fields.lensSerial} onChange={(e) => changeField('lensSerial', e.target.value)} />
      </label>
      {form.changed && <PresetSaveOptions {...form.saveOptions} />}
      <div className="lens-form__actions">
        <button type="button" className="btn btn-secondary lens-form__cancel" onClick={form.cancel}>Cancel</button>
        <button type="button" className="btn btn-primary lens-form__submit" disabled={!form.canSubmit} onClick={form.submit}>{form.editing ? 'Update' : 'Add'}</button>
      </div>
    </div>
  );
}
