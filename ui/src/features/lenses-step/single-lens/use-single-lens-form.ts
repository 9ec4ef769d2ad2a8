// The single-lens form at work: the stored presets it picks from, each
// edit, the naming row's text, and saving the form as a preset, by hand or
// when the step completes.
import { useEffect, useMemo, useReducer } from 'react';
import { errorMessage } from '../../../lib/errors';
import { logDebug } from '../../../lib/log';
import { lensIconKeyForFocal } from '../../../lib/presets/icon-keys';
import { lensPresetKey } from '../../../lib/presets/search';
import type { LensPreset } from '../../../types/backend';
import type { LensMode, SingleLens } from '../../../types/wizard';
import { rangeFields, saveLens, useStoredLensPresets } from '../lens-presets';
import type { PresetSaveOptionsProps } from '../PresetSaveOptions';
import { combinedLensName, nameWithRange, normalizeLensForm, type LensType } from '../lens-text';
import { initialSingleLensForm, singleLensFormReducer, singleLensFromForm, type SingleFormKey } from './single-lens-form';

export function useSingleLensForm(initial: Partial<SingleLens> | undefined, mode: LensMode, onError: (text: string) => void) {
  const [s, dispatch] = useReducer(singleLensFormReducer, initial, initialSingleLensForm);
  const { form, type, selectedId, namingText } = s;
  const { presets, setPresets, reload } = useStoredLensPresets();

  // The sidebar lists what is stored each time it is shown: lenses saved
  // in the frame selector meanwhile are among them.
  useEffect(() => {
    if (mode === 'single') void reload();
  }, [mode, reload]);

  const selected = useMemo(() => presets.find((p) => p.id === selectedId) ?? null, [presets, selectedId]);
  const namingOpen = s.changed && (!selectedId || s.naming);

  // While the naming row is open its text follows the form.
  useEffect(() => {
    if (!namingOpen || s.typedText) return;
    if (form.manufacturer.trim() && form.model.trim()) dispatch({ type: 'namingFollowed', text: combinedLensName(form) || 'Unnamed Lens' });
    else if (form.name) dispatch({ type: 'namingFollowed', text: nameWithRange(form) });
  }, [namingOpen, form]);

  /** Saves the form under `id` and `name`; resolves to the stored record, or null after showing the failure. */
  const saveForm = async (id: string, name: string, icon: string, created: string | undefined, failure: string) => {
    try {
      return await saveLens({
        id,
        name,
        lens_name: name,
        manufacturer: form.manufacturer,
        model: form.model,
        // A prime has no long ends, whatever its disabled fields still hold.
        ...rangeFields(type === 'prime' ? { ...form, focalMax: '', apertureMin: '' } : form),
        lens_serial: form.lensSerial,
        icon,
        created,
      });
    } catch (error) {
      console.error(`${failure}:`, error);
      onError(`${failure}: ${errorMessage(error)}`);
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
    dispatch({ type: 'presetUpdated', stored });
  };

  const saveNewPreset = async () => {
    const name = namingText.trim() || `${form.manufacturer} ${form.model}`.trim();
    const stored = await saveForm(`lens_${Date.now()}`, name, lensIconKeyForFocal(form.focalMin), undefined, 'Failed to save lens preset');
    // Nothing was stored: the naming row stays, to try again.
    if (!stored) return;
    setPresets((list) => [...list, stored]);
    dispatch({ type: 'newSaved', stored });
  };

  /**
   * The lens the step completes with. A lens named in the naming row is
   * saved first unless a preset of that name or key is stored; null when
   * that save failed (the failure is shown and logged).
   */
  const completedLens = async (): Promise<SingleLens | null> => {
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
          const failure = `Failed to save lens preset: ${errorMessage(error)}`;
          console.error(failure);
          void logDebug(failure);
          onError(failure);
          return null;
        }
      }
    }
    return singleLensFromForm(form, type, namingText);
  };

  /** What a changed form offers below it. */
  const saveOptions: PresetSaveOptionsProps = {
    offerUpdate: !!selectedId && !s.naming,
    namingText,
    onNamingText: (text) => dispatch({ type: 'namingTyped', text }),
    onUpdate: updatePreset,
    onSaveAsNew: () => dispatch({ type: 'savingAsNew' }),
    onSave: saveNewPreset,
    onCancel: s.start ? () => dispatch({ type: 'namingCancelled' }) : undefined,
  };

  return {
    ...s,
    presets,
    changeField: (key: SingleFormKey, value: string) => dispatch({ type: 'fieldChanged', key, value }),
    setType: (lensType: LensType) => dispatch({ type: 'typeSet', lensType }),
    pickPreset: (preset: LensPreset) => dispatch({ type: 'presetPicked', preset }),
    saveOptions,
    completedLens,
  };
}

export type SingleLensFormControl = ReturnType<typeof useSingleLensForm>;
