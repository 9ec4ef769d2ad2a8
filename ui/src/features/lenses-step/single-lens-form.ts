// The lenses step's single-lens form as one state: its fields and type
// switch, the picked preset with the form's starting point, the changed
// mark and the naming row; and the lens it hands on.
import { lensIconKeyForFocal } from '../../lib/presets/catalogue';
import type { LensPreset } from '../../types/backend';
import type { BatchLens, SingleLens } from '../../types/wizard';
import { formFromPreset } from './lens-presets';
import { combinedLensName, formFromLens, isDecimalInput, normalizeLensForm, type LensFormFields, type LensType } from './lens-text';

export type SingleFormKey = Exclude<keyof LensFormFields, 'lensName'>;
const NUMBER_FIELDS = new Set<SingleFormKey>(['focalMin', 'focalMax', 'apertureMax', 'apertureMin']);
const NAME_SOURCES = new Set<SingleFormKey>(['manufacturer', 'model', 'focalMin', 'focalMax', 'apertureMax', 'apertureMin']);

export interface SingleLensFormState {
  form: LensFormFields;
  type: LensType;
  /** The form as the picked preset filled it; none until a pick. */
  start: LensFormFields | null;
  /** The preset picked last, which "Cancel" on the naming row selects again. */
  startPresetId: string | null;
  selectedId: string | null;
  changed: boolean;
  /** "Save as New Lens" chosen. */
  naming: boolean;
  namingText: string;
  /** A "Lens Name:" text the user typed stays until the user changes it. */
  typedText: boolean;
}

export type SingleLensFormAction =
  | { type: 'fieldChanged'; key: SingleFormKey; value: string }
  | { type: 'typeSet'; lensType: LensType }
  | { type: 'presetPicked'; preset: LensPreset }
  /** Rule (b): the naming row's text follows the form. */
  | { type: 'namingFollowed'; text: string }
  | { type: 'namingTyped'; text: string }
  | { type: 'presetUpdated'; id: string; form: LensFormFields }
  | { type: 'savingAsNew' }
  | { type: 'newSaved'; id: string }
  | { type: 'namingCancelled' };

function formFromInitial(s: Partial<SingleLens> | undefined): LensFormFields {
  const form = formFromLens(s);
  return s?.lensName ? { ...form, lensName: s.lensName } : form;
}

export function initialSingleLensForm(s: Partial<SingleLens> | undefined): SingleLensFormState {
  return {
    form: formFromInitial(s),
    type: s?.focalMax && s.focalMax !== s.focalMin ? 'zoom' : 'prime',
    start: null,
    startPresetId: null,
    selectedId: null,
    changed: false,
    naming: false,
    namingText: '',
    typedText: false,
  };
}

export function singleLensFormReducer(s: SingleLensFormState, action: SingleLensFormAction): SingleLensFormState {
  switch (action.type) {
    case 'fieldChanged': {
      const { key, value } = action;
      if (NUMBER_FIELDS.has(key) && !isDecimalInput(value)) return s;
      const form = { ...s.form, [key]: value };
      const changed = s.changed || (s.start ? value !== (s.start[key] ?? '') : value.trim() !== '');
      const follows = NAME_SOURCES.has(key) && form.manufacturer.trim() && form.model.trim() && !s.typedText;
      return { ...s, form, changed, namingText: follows ? combinedLensName(form) : s.namingText };
    }
    case 'typeSet':
      return { ...s, type: action.lensType };
    case 'presetPicked': {
      const p = action.preset;
      const form = formFromPreset(p);
      return {
        ...s,
        form,
        type: p.focal_max && p.focal_max !== p.focal_min ? 'zoom' : 'prime',
        start: form,
        startPresetId: p.id,
        changed: false,
        naming: false,
        typedText: false,
        selectedId: p.id,
      };
    }
    case 'namingFollowed':
      return action.text === s.namingText ? s : { ...s, namingText: action.text };
    case 'namingTyped':
      return { ...s, namingText: action.text, typedText: true };
    case 'presetUpdated':
      return { ...s, selectedId: action.id, start: action.form, changed: false };
    case 'savingAsNew':
      return { ...s, selectedId: null, namingText: normalizeLensForm(s.form, s.type).name, naming: true };
    case 'newSaved':
      return { ...s, selectedId: action.id, naming: false, namingText: '', typedText: false, changed: false };
    case 'namingCancelled':
      return { ...s, naming: false, namingText: '', typedText: false, selectedId: s.startPresetId };
  }
}

export function isComplete(form: LensFormFields): boolean {
  return !!form.manufacturer.trim() && !!form.focalMin.trim() && !!form.apertureMax.trim();
}

/** The one lens of the single mode as the batch lens list holds it. */
export function batchLensFromForm(form: LensFormFields, type: LensType): BatchLens {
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
