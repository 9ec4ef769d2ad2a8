// The frame selector's lens form at work: opening it to add or edit, each
// edit, saving its lens as a preset, and handing the lens to the list.
import { useReducer } from 'react';
import { errorMessage } from '../../../lib/errors';
import { lensIconKeyForFocal } from '../../../lib/presets/icon-keys';
import type { LensPreset } from '../../../types/backend';
import type { BatchLens } from '../../../types/wizard';
import { CLOSED_LENS_FORM, lensFormReducer, type FormKey } from './lens-form-state';
import { rangeFields, saveLens } from '../lens-presets';
import type { PresetSaveOptionsProps } from '../PresetSaveOptions';
import type { LensType } from '../lens-text';

export interface LensFormDeps {
  active: BatchLens | null;
  onAppend: (lens: BatchLens) => void;
  onReplace: (old: BatchLens, entry: BatchLens) => void;
  onSelect: (lens: BatchLens | null) => void;
  /** The form takes the drawer's place. */
  onOpen: () => void;
  /** A saved preset goes into the drawer's copy at once (`replacing` the id it was saved under). */
  onSaved: (stored: LensPreset, replacing?: string) => void;
  onError: (text: string) => void;
}

export function useLensForm({ active, onAppend, onReplace, onSelect, onOpen, onSaved, onError }: LensFormDeps) {
  const [s, dispatch] = useReducer(lensFormReducer, CLOSED_LENS_FORM);
  const { start, editing } = s;
  // A prime has no aperture at a long end: a value left in its disabled
  // field (from the lens's zoom days) is no part of the lens.
  const fields = s.type === 'prime' && s.fields.apertureMin !== '' ? { ...s.fields, apertureMin: '' } : s.fields;

  const openAdd = () => {
    if (s.open && !editing) return dispatch({ type: 'hidden' });
    onOpen();
    dispatch({ type: 'openedToAdd' });
  };

  const openEdit = () => {
    if (s.open && editing) return dispatch({ type: 'editLeft' });
    if (!active) return;
    onOpen();
    dispatch({ type: 'openedToEdit', lens: active });
  };

  const canSubmit = !!fields.name.trim() && !!fields.focalMin.trim() && !!fields.apertureMax.trim();

  const submit = (givenName?: string, id?: string) => {
    if (!canSubmit) return;
    const name = givenName || fields.name;
    const entry: BatchLens = {
      name,
      lens_name: name,
      manufacturer: fields.manufacturer.trim(),
      model: fields.model.trim(),
      focalMin: fields.focalMin,
      apertureMax: fields.apertureMax,
      lensSerial: fields.lensSerial,
      icon: lensIconKeyForFocal(fields.focalMin),
    };
    // A lens saved as a preset keeps the stored file's id, so a later
    // update rewrites that file.
    if (id) entry.id = id;
    if (fields.focalMax) entry.focalMax = fields.focalMax;
    if (fields.apertureMin) entry.apertureMin = fields.apertureMin;
    if (editing) onReplace(editing, entry);
    else onAppend(entry);
    onSelect(entry);
    dispatch({ type: 'closed' });
  };

  const updatePreset = async () => {
    const id = start?.id || `lens_${Date.now()}`;
    try {
      const stored = await saveLens({
        id,
        name: s.namingText.trim() || fields.name,
        lens_name: fields.name,
        manufacturer: fields.manufacturer.trim(),
        model: fields.model.trim(),
        ...rangeFields(fields),
        lens_serial: fields.lensSerial || null,
        icon: start?.icon || lensIconKeyForFocal(fields.focalMin),
      });
      onSaved(stored, id);
      dispatch({ type: 'presetUpdated', fields: s.fields, id: stored.id, icon: start?.icon });
    } catch (error) {
      // Nothing was stored: the form stays changed, to try again.
      console.error('❌ Failed to update lens preset:', error);
      onError(`Failed to update lens preset: ${errorMessage(error)}`);
    }
  };

  const saveNewLens = async () => {
    const name = s.namingText.trim() || fields.name.trim();
    let storedId: string | undefined;
    try {
      const stored = await saveLens({
        id: `lens_${Date.now()}`,
        name,
        lens_name: name,
        manufacturer: fields.manufacturer.trim() || start?.fields.manufacturer,
        model: fields.model.trim() || start?.fields.model,
        ...rangeFields(fields),
        lens_serial: fields.lensSerial || null,
        icon: start?.icon || lensIconKeyForFocal(fields.focalMin),
      });
      onSaved(stored);
      storedId = stored.id;
    } catch (error) {
      console.error('❌ Failed to save lens preset:', error);
      onError(`Failed to save lens preset: ${errorMessage(error)}`);
    }
    dispatch({ type: 'newSaved' });
    submit(name, storedId);
  };

  /** What a changed form offers below it. */
  const saveOptions: PresetSaveOptionsProps = {
    offerUpdate: !!editing && !s.savingNew,
    namingText: s.namingText,
    onNamingText: (text) => dispatch({ type: 'namingTyped', text }),
    onUpdate: updatePreset,
    onSaveAsNew: () => dispatch({ type: 'savingAsNew' }),
    onSave: saveNewLens,
    onCancel: start ? () => dispatch({ type: 'namingLeft' }) : undefined,
  };

  return {
    ...s,
    fields: s.fields,
    canSubmit,
    openAdd,
    openEdit,
    hide: () => dispatch({ type: 'hidden' }),
    changeField: (key: FormKey, value: string) => dispatch({ type: 'fieldChanged', key, value }),
    changeType: (lensType: LensType) => dispatch({ type: 'typeChanged', lensType }),
    submit: () => submit(),
    cancel: () => dispatch({ type: 'closed' }),
    saveOptions,
  };
}

export type LensFormControl = ReturnType<typeof useLensForm>;
