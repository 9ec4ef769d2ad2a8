// The lenses step's single-lens mode: the "My Lenses" sidebar beside the
// form of the one lens every frame gets.
import { useRef, type ChangeEvent, type ReactNode } from 'react';
import { useKeptFocus } from '../../../components/keyboard';
import type { PresetUsageState } from '../../../lib/presets/usage';
import type { CameraData } from '../../../types/wizard';
import type { LensModeProps } from '../lens-modes';
import { LensSidebar } from './LensSidebar';
import { PresetSaveOptions } from '../PresetSaveOptions';
import { isComplete, type SingleFormKey } from './single-lens-form';
import type { SingleLensFormControl } from './use-single-lens-form';

export interface SingleLensModeProps extends LensModeProps {
  single: SingleLensFormControl;
  camera: CameraData | null;
  usage: PresetUsageState;
  onNone: () => void;
  onApply: () => void;
}

/**
 * Where the keyboard goes when the form's control it was on goes: the
 * control the save options became (the name field after "Save as New Lens",
 * the update button after the naming was cancelled); once they closed after
 * a save, the card of the lens saved, which the list shows selected; else
 * "Apply to All".
 */
function afterSaveOptions(step: HTMLElement): HTMLElement | null {
  const q = (selector: string) => step.querySelector<HTMLElement>(selector);
  return (
    q('.lenses-form__save input, .lenses-form__save button:not(:disabled)') ??
    q('.lenses-sidebar .preset-card.selected') ??
    q('.lenses-single__apply:not(:disabled)')
  );
}

/** The form's side of the mode, which keeps the keyboard's place when its save options close. */
function FormPane({ children }: { children: ReactNode }) {
  const pane = useRef<HTMLDivElement>(null);
  useKeptFocus(pane, () => {
    const step = pane.current?.closest<HTMLElement>('#lenses-step-root') ?? null;
    return step ? afterSaveOptions(step) : null;
  });
  return (
    <div className="lenses-single__main" ref={pane}>
      {children}
    </div>
  );
}

/**
 * Called as a function, not drawn as a component, as `noLensMode` is: the
 * two modes then put their boxes at the same places under the step's root,
 * and a switch between them keeps the bottom bar as it is (its entry
 * animation is not played again).
 */
export function singleLensMode({ single, header, camera, usage, photoCount, bottomClass, onNone, onMultiple, onBack, onApply }: SingleLensModeProps) {
  const { form } = single;
  const fieldProps = (key: SingleFormKey) => ({
    value: form[key],
    onChange: (e: ChangeEvent<HTMLInputElement>) => single.changeField(key, e.target.value),
  });
  const prime = single.type === 'prime';
  return (
    <>
      <div className="lenses-single">
        <LensSidebar presets={single.presets} selectedId={single.selectedId} camera={camera} usage={usage} onPick={single.pickPreset} />
        <FormPane>
          <div className="lenses-single__top">
            {header}
            <div className="lenses-mode-buttons">
              <button type="button" className="lenses-mode-button" onClick={onNone}>No Lens Data</button>
              <button type="button" className="lenses-mode-button is-active" aria-pressed="true">Single Lens</button>
              <button type="button" className="lenses-mode-button" onClick={onMultiple}>Multiple Lenses</button>
            </div>
          </div>
          <div className="lenses-form">
            <h3>Single Lens Details</h3>
            <div className="lenses-form__type">
              <span>Lens Type:</span>
              <div className="lenses-switch" role="group">
                <button type="button" className={prime ? 'is-active' : ''} aria-pressed={prime} onClick={() => single.setType('prime')}>Prime</button>
                <button type="button" className={!prime ? 'is-active' : ''} aria-pressed={!prime} onClick={() => single.setType('zoom')}>Zoom</button>
              </div>
            </div>
            <div className="lenses-form__grid">
              <label className="lenses-field">
                <span className="form-label">Manufacturer *</span>
                <input className="form-input" name="manufacturer" placeholder="e.g., Sigma" {...fieldProps('manufacturer')} />
              </label>
              <label className="lenses-field">
                <span className="form-label">Model <span className="form-label-optional">(Optional)</span></span>
                <input className="form-input" name="model" placeholder="e.g., 85mm f/1.4 DG DN Art" {...fieldProps('model')} />
              </label>
              <label className="lenses-field">
                <span className="form-label">Serial (optional)</span>
                <input className="form-input" name="lensSerial" placeholder="e.g., 51620342" {...fieldProps('lensSerial')} />
              </label>
              <label className="lenses-field">
                <span className="form-label">Min Focal Length (mm) *</span>
                <input className="form-input" name="focalMin" inputMode="decimal" placeholder="e.g., 85" {...fieldProps('focalMin')} />
              </label>
              <label className={`lenses-field${prime ? ' is-dimmed' : ''}`}>
                <span className="form-label">Max Focal Length (mm)</span>
                <input className="form-input" name="focalMax" inputMode="decimal" placeholder="e.g., 24" disabled={prime} {...fieldProps('focalMax')} />
              </label>
              <label className="lenses-field">
                <span className="form-label">Max Aperture (f/) *</span>
                <input className="form-input" name="apertureMax" inputMode="decimal" placeholder="e.g., 1.4" {...fieldProps('apertureMax')} />
              </label>
              <label className={`lenses-field${prime ? ' is-dimmed' : ''}`}>
                <span className="form-label">Min Aperture (f/) <span className="form-label-optional">at longest focal length</span></span>
                <input className="form-input" name="apertureMin" inputMode="decimal" placeholder="e.g., 3.5" disabled={prime} {...fieldProps('apertureMin')} />
              </label>
            </div>
            {single.changed && <PresetSaveOptions {...single.saveOptions} />}
          </div>
        </FormPane>
      </div>
      <div className={bottomClass}>
        <button type="button" className="btn btn-secondary" onClick={onBack}>← Back to Camera</button>
        <button type="button" className="btn btn-primary lenses-single__apply" disabled={!isComplete(form)} onClick={onApply}>
          {`Apply to All ${photoCount} Frames →`}
        </button>
      </div>
    </>
  );
}
