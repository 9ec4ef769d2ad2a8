// The frame selector's lens form as one state: its fields and type switch,
// the lens it edits and its starting point, the changed mark and the naming
// row. "Add", "Edit" and each edit change several of these at once.
import type { BatchLens } from '../../../types/wizard';
import { autoLensName, EMPTY_LENS_FORM, formFromLens, isDecimalInput, type LensFormFields, type LensType } from '../lens-text';

/** The fields typed in the form; the name is made from the others. */
export type FormKey = Exclude<keyof LensFormFields, 'lensName' | 'name'>;
const NUMBER_FIELDS = new Set<FormKey>(['focalMin', 'focalMax', 'apertureMax', 'apertureMin']);

/** The values "Edit" filled the form with, and the edited lens's id and icon. */
export interface StartPoint {
  fields: LensFormFields;
  id?: string;
  icon?: string;
}

export interface LensFormState {
  open: boolean;
  fields: LensFormFields;
  type: LensType;
  /** The lens of the list being edited, or null when adding. */
  editing: BatchLens | null;
  start: StartPoint | null;
  changed: boolean;
  /** "Save as New Lens" chosen: the naming row in place of the update. */
  savingNew: boolean;
  namingText: string;
  /** A "Lens Name:" text typed by hand stays until the user changes it. */
  typedText: boolean;
}

export type LensFormAction =
  | { type: 'openedToAdd' }
  | { type: 'openedToEdit'; lens: BatchLens }
  /** Out of sight (the drawer opened); what it holds stays. */
  | { type: 'hidden' }
  | { type: 'editLeft' }
  /** Emptied and closed: "Cancel", or the lens submitted. */
  | { type: 'closed' }
  | { type: 'fieldChanged'; key: FormKey; value: string }
  | { type: 'typeChanged'; lensType: LensType }
  | { type: 'namingTyped'; text: string }
  | { type: 'presetUpdated'; fields: LensFormFields; id: string; icon?: string }
  | { type: 'savingAsNew' }
  | { type: 'newSaved' }
  | { type: 'namingLeft' };

const EMPTY: Omit<LensFormState, 'open'> = {
  fields: EMPTY_LENS_FORM,
  type: 'prime',
  editing: null,
  start: null,
  changed: false,
  savingNew: false,
  namingText: '',
  typedText: false,
};

export const CLOSED_LENS_FORM: LensFormState = { open: false, ...EMPTY };

/**
 * The fields after a change of a value the name is made of, named from
 * their values: a prime's long end follows its short one, and the automatic
 * name, which replaces any earlier one (an edited lens's own name too: it
 * no longer names these values), goes into the "Lens Name:" text as well,
 * unless one was typed by hand.
 */
function withAutoName(s: LensFormState, next: LensFormFields, t: LensType): Pick<LensFormState, 'fields' | 'namingText'> {
  const follow = t === 'prime' && next.focalMin !== '' && next.focalMax !== next.focalMin ? { ...next, focalMax: next.focalMin } : next;
  const name = autoLensName(follow, t);
  return { fields: { ...follow, name }, namingText: name && !s.typedText ? name : s.namingText };
}

/** Changed when the value differs from the starting point's, or without one when it is not blank. */
function changedBy(s: LensFormState, key: FormKey, value: string): boolean {
  if (s.start) return value !== (s.start.fields[key] ?? '');
  return value.trim() !== '';
}

export function lensFormReducer(s: LensFormState, action: LensFormAction): LensFormState {
  switch (action.type) {
    case 'openedToAdd':
      return { ...s, ...EMPTY, open: true };
    case 'openedToEdit': {
      const { lens } = action;
      const f = formFromLens(lens);
      const t: LensType = f.focalMax && f.focalMax !== f.focalMin ? 'zoom' : 'prime';
      return {
        open: true,
        fields: f,
        type: t,
        editing: lens,
        start: { fields: f, id: typeof lens.id === 'string' ? lens.id : undefined, icon: lens.icon },
        changed: false,
        savingNew: false,
        namingText: '',
        typedText: false,
      };
    }
    case 'hidden':
      return { ...s, open: false };
    case 'editLeft':
      return { ...s, open: false, editing: null };
    case 'closed':
      return CLOSED_LENS_FORM;
    case 'fieldChanged': {
      const { key, value } = action;
      if (NUMBER_FIELDS.has(key) && !isDecimalInput(value)) return s;
      // The serial is no part of the name: the lens keeps the one it has.
      const named = key === 'lensSerial' ? { fields: { ...s.fields, lensSerial: value } } : withAutoName(s, { ...s.fields, [key]: value }, s.type);
      return { ...s, ...named, changed: s.changed || changedBy(s, key, value) };
    }
    case 'typeChanged':
      // A press on the type the switch shows already changes nothing.
      if (action.lensType === s.type) return s;
      return { ...s, ...withAutoName(s, s.fields, action.lensType), type: action.lensType };
    case 'namingTyped':
      return { ...s, namingText: action.text, typedText: true };
    case 'presetUpdated':
      return { ...s, start: { fields: { ...action.fields }, id: action.id, icon: action.icon }, changed: false };
    case 'savingAsNew':
      return { ...s, savingNew: true, namingText: s.fields.name.trim(), start: null, editing: null };
    case 'newSaved':
      return { ...s, savingNew: false, changed: false };
    case 'namingLeft':
      return { ...s, savingNew: false, namingText: '', typedText: false };
  }
}
