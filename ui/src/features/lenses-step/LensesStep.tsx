// The lenses step: no lens data, one lens for every frame, or a lens per
// frame chosen in the frame selector.
import { useCallback, useEffect, useMemo, useState, type ChangeEvent } from 'react';
import { AlertModal } from '../../components/dialogs';
import { useFocusOnShow } from '../../components/keyboard';
import { artwork } from '../../lib/artwork';
import { errorMessage } from '../../lib/errors';
import { logDebug } from '../../lib/log';
import { lensIconKeyForFocal } from '../../lib/presets/catalogue';
import { lensPresetKey } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { LensPreset } from '../../types/backend';
import type {
  BatchLens,
  CameraData,
  FilmData,
  LensAssignments,
  LensMode,
  LensesStepInitialData,
  LensesStepResult,
  SingleLens,
  TransitionDirection,
} from '../../types/wizard';
import { removeStoredLensItems, writeStoredAssignments } from './assignments';
import { FilmstripPage, type FilmstripResult } from './FilmstripPage';
import { formFromPreset, rangeFields, saveLens, useStoredLensPresets } from './lens-presets';
import { LensSidebar } from './LensSidebar';
import { PresetSaveOptions } from './PresetSaveOptions';
import {
  combinedLensName,
  formFromLens,
  isDecimalInput,
  nameWithRange,
  normalizeLensForm,
  type LensFormFields,
  type LensType,
} from './lens-text';

export interface LensesStepProps {
  photos: string[];
  cameraData: CameraData | null;
  filmData: FilmData | null;
  importMethod: string | null;
  initialData?: LensesStepInitialData;
  transitionDirection: TransitionDirection;
  animateBottomNav: boolean;
  onBack: () => void;
  onComplete: (result: LensesStepResult) => void;
}

type FormKey = Exclude<keyof LensFormFields, 'lensName'>;
const NUMBER_FIELDS = new Set<FormKey>(['focalMin', 'focalMax', 'apertureMax', 'apertureMin']);
const NAME_SOURCES = new Set<FormKey>(['manufacturer', 'model', 'focalMin', 'focalMax', 'apertureMax', 'apertureMin']);

function formFromInitial(s: Partial<SingleLens> | undefined): LensFormFields {
  const form = formFromLens(s);
  return s?.lensName ? { ...form, lensName: s.lensName } : form;
}

function isComplete(form: LensFormFields): boolean {
  return !!form.manufacturer.trim() && !!form.focalMin.trim() && !!form.apertureMax.trim();
}

/** The one lens of the single mode as the batch lens list holds it. */
function batchLensFromForm(form: LensFormFields, type: LensType): BatchLens {
  const n = normalizeLensForm(form, type);
  const lens: BatchLens = {
    name: n.name,
    lens_name: n.name,
    manufacturer: n.manufacturer,
    model: n.model,
    focalMin: n.focalMin,
    apertureMax: n.apertureMax,
    lensSerial: n.lensSerial,
    icon: lensIconKeyForFocal(n.focalMin),
  };
  if (n.focalMax) lens.focalMax = n.focalMax;
  if (n.apertureMin) lens.apertureMin = n.apertureMin;
  return lens;
}

export function singleLensFromForm(form: LensFormFields, type: LensType, namingText: string): SingleLens {
  const n = normalizeLensForm(form, type);
  const text = namingText.trim() ? namingText : '';
  const single: SingleLens = {
    name: text || n.name,
    lensName: n.lensName ?? '',
    manufacturer: n.manufacturer,
    model: n.model,
    focalMin: n.focalMin,
    focalMax: n.focalMax,
    focalLength: n.focalMin,
    focalLengthMin: n.focalMin,
    focalLengthMax: n.focalMax,
    apertureMax: n.apertureMax,
    apertureMin: n.apertureMin,
    maxAperture: n.apertureMax,
    lensSerial: n.lensSerial,
  };
  if (text) single.presetName = text;
  return single;
}

export function LensesStep({
  photos,
  cameraData,
  filmData,
  initialData,
  transitionDirection,
  animateBottomNav,
  onBack,
  onComplete,
}: LensesStepProps) {
  const [mode, setMode] = useState<LensMode>(initialData?.mode ?? 'none');
  const [form, setForm] = useState<LensFormFields>(() => formFromInitial(initialData?.singleLens));
  const [type, setType] = useState<LensType>(() => {
    const s = initialData?.singleLens;
    return s?.focalMax && s.focalMax !== s.focalMin ? 'zoom' : 'prime';
  });
  const [start, setStart] = useState<LensFormFields | null>(null);
  const [startPresetId, setStartPresetId] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [changed, setChanged] = useState(false);
  const [naming, setNaming] = useState(false);
  const [namingText, setNamingText] = useState('');
  // A "Lens Name:" text the user typed stays until the user changes it.
  const [typedText, setTypedText] = useState(false);
  const { presets, setPresets, reload } = useStoredLensPresets();
  const [lenses, setLenses] = useState<BatchLens[]>(initialData?.availableLenses ?? []);
  const [assignments, setAssignments] = useState<LensAssignments>(initialData?.lensAssignments ?? {});
  const [filmstripOpen, setFilmstripOpen] = useState(initialData?.mode === 'multiple');
  // Each mode is a screen of its own: the control that switched has gone.
  const heading = useFocusOnShow<HTMLHeadingElement>(`${mode}-${filmstripOpen}`);
  const [alert, setAlert] = useState<string | null>(null);
  const usage = usePresetUsageState();
  const count = photos.length;

  // The sidebar lists what is stored each time it is shown: lenses saved
  // in the frame selector meanwhile are among them.
  useEffect(() => {
    if (mode === 'single') void reload();
  }, [mode, reload]);

  const selected = useMemo(() => presets.find((p) => p.id === selectedId) ?? null, [presets, selectedId]);
  const namingOpen = changed && (!selectedId || naming);

  // While the naming row is open its text follows the form.
  useEffect(() => {
    if (!namingOpen || typedText) return;
    if (form.manufacturer.trim() && form.model.trim()) setNamingText(combinedLensName(form) || 'Unnamed Lens');
    else if (form.name) setNamingText(nameWithRange(form));
  }, [namingOpen, form]);

  const changeField = (key: FormKey, value: string) => {
    if (NUMBER_FIELDS.has(key) && !isDecimalInput(value)) return;
    const next = { ...form, [key]: value };
    setForm(next);
    if (start ? value !== (start[key] ?? '') : value.trim() !== '') setChanged(true);
    if (NAME_SOURCES.has(key) && next.manufacturer.trim() && next.model.trim() && !typedText) setNamingText(combinedLensName(next));
  };

  const pickPreset = (p: LensPreset) => {
    const next = formFromPreset(p);
    setForm(next);
    setType(p.focal_max && p.focal_max !== p.focal_min ? 'zoom' : 'prime');
    setStart(next);
    setStartPresetId(p.id);
    setChanged(false);
    setNaming(false);
    setTypedText(false);
    setSelectedId(p.id);
  };

  /** Saves the form under `id` and `name`; resolves to the stored record, or null after showing the failure. */
  const saveForm = async (id: string, name: string, icon: string, created: string | undefined, failure: string) => {
    try {
      return await saveLens({
        id,
        name,
        lens_name: name,
        manufacturer: form.manufacturer,
        model: form.model,
        ...rangeFields(form),
        lens_serial: form.lensSerial,
        icon,
        created,
      });
    } catch (error) {
      console.error(`${failure}:`, error);
      setAlert(`${failure}: ${errorMessage(error)}`);
      return null;
    }
  };

  const updatePreset = async () => {
    if (!selected) return;
    const name = form.lensName || `${form.manufacturer} ${form.model}`.trim();
    const icon = selected.icon || lensIconKeyForFocal(form.focalMin);
    const stored = await saveForm(selected.id, name, icon, selected.created || undefined, 'Failed to update lens preset');
    // Nothing was stored: the form stays changed, to try again.
    if (!stored) return;
    setPresets((list) => list.map((p) => (p.id === selected.id ? stored : p)));
    setSelectedId(stored.id);
    setStart(form);
    setChanged(false);
  };

  const saveAsNew = () => {
    setSelectedId(null);
    setNamingText(normalizeLensForm(form, type).name);
    setNaming(true);
  };

  const saveNewPreset = async () => {
    const name = namingText.trim() || `${form.manufacturer} ${form.model}`.trim();
    const stored = await saveForm(`lens_${Date.now()}`, name, lensIconKeyForFocal(form.focalMin), undefined, 'Failed to save lens preset');
    // Nothing was stored: the naming row stays, to try again.
    if (!stored) return;
    setPresets((list) => [...list, stored]);
    setSelectedId(stored.id);
    setNaming(false);
    setNamingText('');
    setTypedText(false);
    setChanged(false);
  };

  const cancelNaming = () => {
    setNaming(false);
    setNamingText('');
    setTypedText(false);
    setSelectedId(startPresetId);
  };

  const openFilmstrip = (list: BatchLens[], next: LensAssignments) => {
    setLenses(list);
    setAssignments(next);
    // A copy left by an earlier visit must not come back over the new start.
    writeStoredAssignments(next);
    setMode('multiple');
    setFilmstripOpen(true);
  };

  const multipleFromSingle = () => {
    if (!isComplete(form)) return openFilmstrip([], {});
    const lens = batchLensFromForm(form, type);
    const next: LensAssignments = {};
    for (let i = 0; i < count; i += 1) next[String(i)] = { ...lens };
    openFilmstrip([lens], next);
  };

  const closeFilmstrip = useCallback((result: FilmstripResult, complete: boolean) => {
    setLenses(result.availableLenses);
    setAssignments(result.assignments);
    setFilmstripOpen(false);
    if (complete) {
      onComplete({ mode: 'multiple', availableLenses: result.availableLenses, lensAssignments: result.assignments });
    } else {
      setMode('none');
    }
  }, [onComplete]);

  const complete = async () => {
    if (mode === 'single') {
      setLenses([]);
      setAssignments({});
      removeStoredLensItems();
      const text = namingText.trim();
      if (namingOpen && text) {
        const n = normalizeLensForm(form, type);
        // The preset is saved under the name the batch hands on, as its
        // lens name too: the photos carry it and the lists key the preset by it.
        const key = lensPresetKey({ name: namingText, focal_min: n.focalMin, focal_max: n.focalMax, aperture_max: n.apertureMax });
        const known = presets.some((p) => p.name.toLowerCase() === text.toLowerCase() || (key !== '' && lensPresetKey(p) === key));
        if (!known) {
          void logDebug(`Saving lens preset: ${namingText}`);
          try {
            await saveLens({
              id: String(Date.now()),
              name: namingText,
              lens_name: namingText,
              manufacturer: n.manufacturer,
              model: n.model,
              ...rangeFields(n),
              lens_serial: n.lensSerial || null,
              icon: lensIconKeyForFocal(n.focalMin),
            });
          } catch (error) {
            const text2 = `Failed to save lens preset: ${errorMessage(error)}`;
            console.error(text2);
            void logDebug(text2);
            setAlert(text2);
            return;
          }
        }
      }
      onComplete({ mode: 'single', singleLens: singleLensFromForm(form, type, namingText), availableLenses: [], lensAssignments: {} });
      return;
    }
    onComplete({ mode: 'none', availableLenses: [], lensAssignments: {} });
  };

  const rootClass = transitionDirection === 'backward' ? 'wizard-pane-enter-from-left' : 'wizard-pane-enter-from-right';
  const bottomClass = `lenses-bottom-nav nav-container${animateBottomNav ? ' wizard-bottom-nav' : ''}`;
  const alertModal = (
    <AlertModal open={alert !== null} onClose={() => setAlert(null)} title="Error" message={alert ?? ''} type="error" />
  );

  if (mode === 'multiple' && filmstripOpen) {
    return (
      <div id="lenses-step-root" className={rootClass}>
        <FilmstripPage
          photos={photos}
          cameraData={cameraData}
          filmData={filmData}
          lensAssignments={assignments}
          availableLenses={lenses}
          onBack={(r) => closeFilmstrip(r, false)}
          onComplete={(r) => closeFilmstrip(r, true)}
        />
        {alertModal}
      </div>
    );
  }

  const header = (
    <div className="lenses-step-header">
      <img className="wizard-step-header-icon" src={artwork.lens} alt="" />
      <div>
        <h2 ref={heading} tabIndex={-1}>Assign Lenses</h2>
        <p>Choose how you want to assign lens data</p>
      </div>
    </div>
  );

  if (mode === 'single') {
    const fieldProps = (key: FormKey) => ({
      value: form[key],
      onChange: (e: ChangeEvent<HTMLInputElement>) => changeField(key, e.target.value),
    });
    const prime = type === 'prime';
    return (
      <div id="lenses-step-root" className={rootClass}>
        <div className="lenses-single">
          <LensSidebar presets={presets} selectedId={selectedId} camera={cameraData} usage={usage} onPick={pickPreset} />
          <div className="lenses-single__main">
            <div className="lenses-single__top">
              {header}
              <div className="lenses-mode-buttons">
                <button type="button" className="lenses-mode-button" onClick={() => setMode('none')}>No Lens Data</button>
                <button type="button" className="lenses-mode-button is-active" aria-pressed="true">Single Lens</button>
                <button type="button" className="lenses-mode-button" onClick={multipleFromSingle}>Multiple Lenses</button>
              </div>
            </div>
            <div className="lenses-form">
              <h3>Single Lens Details</h3>
              <div className="lenses-form__type">
                <span>Lens Type:</span>
                <div className="lenses-switch" role="group">
                  <button type="button" className={prime ? 'is-active' : ''} aria-pressed={prime} onClick={() => setType('prime')}>Prime</button>
                  <button type="button" className={!prime ? 'is-active' : ''} aria-pressed={!prime} onClick={() => setType('zoom')}>Zoom</button>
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
              {changed && (
                <PresetSaveOptions
                  offerUpdate={!!selectedId && !naming}
                  namingText={namingText}
                  onNamingText={(text) => {
                    setNamingText(text);
                    setTypedText(true);
                  }}
                  onUpdate={updatePreset}
                  onSaveAsNew={saveAsNew}
                  onSave={saveNewPreset}
                  onCancel={start ? cancelNaming : undefined}
                />
              )}
            </div>
          </div>
        </div>
        <div className={bottomClass}>
          <button type="button" className="btn btn-secondary" onClick={onBack}>← Back to Camera</button>
          <button type="button" className="btn btn-primary" disabled={!isComplete(form)} onClick={complete}>
            {`Apply to All ${count} Frames →`}
          </button>
        </div>
        {alertModal}
      </div>
    );
  }

  return (
    <div id="lenses-step-root" className={rootClass}>
      <div className="lenses-none">
        {header}
        <div className="lenses-none__body">
          <h3>Lens Assignment Mode</h3>
          <p>You can assign lens data to your photos, use a single lens for all frames, or manage multiple lenses</p>
          <div className="lenses-mode-cards">
            <button type="button" className="method-card lenses-mode-card is-current" aria-current="true">
              <img src={artwork.lensUnselected} alt="" />
              <span className="lenses-mode-card__title">No Lens Data</span>
              <span className="lenses-mode-card__text">Skip lens assignment entirely</span>
            </button>
            <button type="button" className="method-card lenses-mode-card" onClick={() => setMode('single')}>
              <img src={artwork.singleLens} alt="" />
              <span className="lenses-mode-card__title">Single Lens</span>
              <span className="lenses-mode-card__text">{`Use one lens for all ${count} frames`}</span>
            </button>
            <button type="button" className="method-card lenses-mode-card" onClick={() => openFilmstrip([], {})}>
              <img src={artwork.multipleLenses} alt="" />
              <span className="lenses-mode-card__title">Multiple Lenses</span>
              <span className="lenses-mode-card__text">Opens full-screen frame selector to assign different lenses to different frames</span>
            </button>
          </div>
          <p className="lenses-none__note">
            No lens metadata will be attached to your photos. You can continue without adding lens details or switch to another mode at any time.
          </p>
        </div>
      </div>
      <div className={bottomClass}>
        <button type="button" className="btn btn-secondary" onClick={onBack}>← Back to Camera</button>
        <button type="button" className="btn btn-primary" onClick={complete}>Continue Without Lens Data →</button>
      </div>
      {alertModal}
    </div>
  );
}
