// The lenses step's single-lens form as one state: its fields and type
// switch, the picked preset with the form's starting point, the changed
// mark and the naming row; and the lens it hands on.
import { lensIconKeyForFocal } from '../../../lib/presets/icon-keys';
import type { LensPreset } from '../../../types/backend';
import type { BatchLens, SingleLens } from '../../../types/wizard';
import { formFromPreset } from '../lens-presets';
import { combinedLensName, formFromLens, isDecimalInput, normalizeLensForm, type LensFormFields, type LensType } from '../lens-text';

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
  /**
   * The values the form's name was given for: those of the picked or saved
   * preset, or of the lens the step came back with. Once the values differ
   * the name is no longer theirs and the form's values name the lens.
   */
  named: NamedValues | null;
}

export interface NamedValues {
  name: string;
  values: string;
}

export type SingleLensFormAction =
  | { type: 'fieldChanged'; key: SingleFormKey; value: string }
  | { type: 'typeSet'; lensType: LensType }
  | { type: 'presetPicked'; preset: LensPreset }
  /** Rule (b): the naming row's text follows the form. */
  | { type: 'namingFollowed'; text: string }
  | { type: 'namingTyped'; text: string }
  /** The picked preset rewritten with the form: `stored` as the back end answered. */
  | { type: 'presetUpdated'; stored: LensPreset }
  | { type: 'savingAsNew' }
  | { type: 'newSaved'; stored: LensPreset }
  | { type: 'namingCancelled' };

function formFromInitial(s: Partial<SingleLens> | undefined): LensFormFields {
  const form = formFromLens(s);
  return s?.lensName ? { ...form, lensName: s.lensName } : form;
}

/** The values a name is made for, as one text: a prime's long ends are no part of it. */
function valuesOf(form: LensFormFields, type: LensType): string {
  const zoom = type === 'zoom';
  return JSON.stringify([
    type,
    form.manufacturer.trim(),
    form.model.trim(),
    form.focalMin,
    zoom ? form.focalMax : '',
    form.apertureMax,
    zoom ? form.apertureMin : '',
  ]);
}

function namedFor(form: LensFormFields, type: LensType): NamedValues | null {
  return form.name ? { name: form.name, values: valuesOf(form, type) } : null;
}

/** The form with the name its values have: the given one while they are the named values, else none (made from them). */
function renamed(form: LensFormFields, type: LensType, named: NamedValues | null): LensFormFields {
  const name = named && named.values === valuesOf(form, type) ? named.name : '';
  return name === form.name ? form : { ...form, name };
}

/** The form as a stored preset fills it, with the preset's own name; it is the picked one from now on. */
function takenFrom(s: SingleLensFormState, preset: LensPreset, type: LensType): SingleLensFormState {
  const form = formFromPreset(preset);
  return {
    ...s,
    form,
    type,
    start: form,
    startPresetId: preset.id,
    selectedId: preset.id,
    changed: false,
    named: namedFor(form, type),
  };
}

export function initialSingleLensForm(s: Partial<SingleLens> | undefined): SingleLensFormState {
  const form = formFromInitial(s);
  const type: LensType = s?.focalMax && s.focalMax !== s.focalMin ? 'zoom' : 'prime';
  return {
    form,
    type,
    start: null,
    startPresetId: null,
    selectedId: null,
    changed: false,
    naming: false,
    namingText: '',
    typedText: false,
    named: namedFor(form, type),
  };
}

export function singleLensFormReducer(s: SingleLensFormState, action: SingleLensFormAction): SingleLensFormState {
  switch (action.type) {
    case 'fieldChanged': {
      const { key, value } = action;
      if (NUMBER_FIELDS.has(key) && !isDecimalInput(value)) return s;
      const typed = { ...s.form, [key]: value };
      const form = NAME_SOURCES.has(key) ? renamed(typed, s.type, s.named) : typed;
      const changed = s.changed || (s.start ? value !== (s.start[key] ?? '') : value.trim() !== '');
      const follows = NAME_SOURCES.has(key) && form.manufacturer.trim() && form.model.trim() && !s.typedText;
      return { ...s, form, changed, namingText: follows ? combinedLensName(form) : s.namingText };
    }
    case 'typeSet':
      if (action.lensType === s.type) return s;
      return { ...s, type: action.lensType, form: renamed(s.form, action.lensType, s.named) };
    case 'presetPicked': {
      const p = action.preset;
      const type: LensType = p.focal_max && p.focal_max !== p.focal_min ? 'zoom' : 'prime';
      return { ...takenFrom(s, p, type), naming: false, typedText: false };
    }
    case 'namingFollowed':
      return action.text === s.namingText ? s : { ...s, namingText: action.text };
    case 'namingTyped':
      return { ...s, namingText: action.text, typedText: true };
    case 'presetUpdated':
      // The lens is the preset as now stored, under the name it is stored with.
      return takenFrom(s, action.stored, s.type);
    case 'savingAsNew':
      return { ...s, selectedId: null, namingText: normalizeLensForm(s.form, s.type).name, naming: true };
    case 'newSaved':
      // The saved preset is the lens from now on, under the name it was saved with.
      return { ...takenFrom(s, action.stored, s.type), naming: false, namingText: '', typedText: false };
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
