// The camera step: the camera of the batch, typed or taken from a stored
// preset, with its type and frame sizes, and the panel that updates that
// preset or saves a new one.
import { useCallback, useState } from 'react';
import { PresetSidebar, type PresetSidebarTexts } from '../../components/presets/PresetSidebar';
import { FormatButtonGrid, StepFrame, TextField, type StepFrameTexts } from '../../components/presets/PresetStepLayout';
import { presetExists, usePresetChoice } from '../../components/presets/usePresetChoice';
import { artwork } from '../../lib/artwork';
import { saveCameraPreset, type CameraPresetInput } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { logDebug, logError } from '../../lib/log';
import { frameSizesForFormat } from '../../lib/presets/built-in-tables';
import { filmIconImage } from '../../lib/presets/icon-keys';
import { cameraPresetKey } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { CameraPreset } from '../../types/backend';
import type { CameraStepResult, WizardStepProps } from '../../types/wizard';
import { cameraFormFromPreset, cameraStepResult, type CameraForm } from './camera-form';
import { CAMERA_TYPES, cleanCameraFormat, suggestCameraName } from './camera-formats';
import { COMPONENT, info, json } from './camera-log';
import { CameraList } from './CameraList';
import { FrameSizeToggles } from './FrameSizeToggles';
import { listedOf, useCameraList } from './useCameraList';

export interface CameraStepProps extends WizardStepProps<CameraStepResult> {
  /** The film data's format, which narrows the camera list. */
  selectedFilmFormat: string | null;
  initialData?: { manufacturer: string; model: string; serial: string };
}

const FRAME: StepFrameTexts = {
  rootId: 'camera-step-root',
  paneId: 'camera-right-content',
  heading: { icon: artwork.cameras, title: 'Select Camera', subtitle: 'Choose the camera you used for this roll' },
  formId: 'camera-manual-entry-form',
  save: {
    id: 'camera-save-panel',
    updateText: 'Update Camera Preset',
    saveAsNewText: 'Save as New Camera',
    nameLabel: 'Camera Name:',
    nameInputId: 'camera-preset-name-input',
    namePlaceholder: 'Camera name',
    saveText: 'Save as New Camera',
  },
  nav: {
    id: 'camera-bottom-nav',
    backId: 'camera-back-button',
    backText: '← Back to Film',
    continueId: 'camera-continue-button',
    continueText: 'Continue to Lenses →',
  },
};

const SIDEBAR: PresetSidebarTexts = {
  id: 'camera-sidebar',
  icon: artwork.cameras,
  title: 'My Cameras',
  searchId: 'camera-search-input',
  searchPlaceholder: 'Search cameras...',
  emptyText: 'No camera presets saved yet',
};

export function CameraStep({ selectedFilmFormat, initialData, onBack, onComplete }: CameraStepProps) {
  const [form, setForm] = useState<CameraForm>(() => ({
    manufacturer: initialData?.manufacturer ?? '',
    model: initialData?.model ?? '',
    serial: initialData?.serial ?? '',
    camera_type: '',
    supported_frame_sizes: [],
  }));
  const [idToUpdate, setIdToUpdate] = useState<string | null>(null);
  const { usage, togglePin } = usePresetUsageState();
  const list = useCameraList(selectedFilmFormat, usage);
  const { presets, setListed } = list;

  // The name follows the manufacturer and model.
  const choice = usePresetChoice<CameraPreset>(
    {
      text: suggestCameraName(form.manufacturer, form.model).trim(),
      inputs: [form.manufacturer, form.model],
      unnamed: 'Unnamed Camera',
    },
    form,
  );
  const { loaded, saveAsNew, name: cameraName, setModified, setError } = choice;

  const editText = (field: 'manufacturer' | 'model' | 'serial', value: string) => {
    setForm((f) => ({ ...f, [field]: value }));
    if (loaded ? value !== (loaded[field] ?? '') : value.trim() !== '') setModified(true);
  };

  const chooseType = (type: string) => {
    setForm((f) => ({ ...f, camera_type: type, supported_frame_sizes: [] }));
    setModified(true);
  };

  const toggleSize = (size: string) => {
    setForm((f) => ({
      ...f,
      supported_frame_sizes: f.supported_frame_sizes.includes(size)
        ? f.supported_frame_sizes.filter((s) => s !== size)
        : [...f.supported_frame_sizes, size],
    }));
    setModified(true);
  };

  const pick = useCallback((preset: CameraPreset) => {
    info(`Preset clicked: ${json(preset)}`);
    const picked = cameraFormFromPreset(preset);
    const type = picked.camera_type;
    const sizes = picked.supported_frame_sizes;
    const stored = Array.isArray(preset.supported_frame_sizes) ? preset.supported_frame_sizes : [];
    info(`cameraType: ${type}`);
    info(`supportedFrameSizes: ${json(stored)}`);
    if (stored.length === 0) info(`Using fallback supportedFrameSizes: ${json(sizes)}`);
    const data: CameraPreset = {
      id: preset.id,
      name: preset.name,
      manufacturer: preset.manufacturer,
      model: preset.model,
      serial: preset.serial,
      film_format: type,
      supported_frame_sizes: sizes,
      created: preset.created,
      modified: preset.modified,
    } as CameraPreset;
    info(`Final presetData: ${json(data)}`);
    choice.edit(data);
    setForm(picked);
    setIdToUpdate(preset.id);
  }, []);

  const joinedName = () => `${form.manufacturer} ${form.model}`;
  const canContinue = !!(form.manufacturer && form.model);
  // A camera preset names its camera: no save without both.
  const hasMakeAndModel = !!(form.manufacturer.trim() && form.model.trim());

  /** The stored record becomes the one the form edits, as picking its card makes it. */
  const loadStored = (stored: CameraPreset) => {
    const type = cleanCameraFormat(stored.film_format) || '35mm';
    choice.setLoaded({ ...stored, film_format: type, supported_frame_sizes: stored.supported_frame_sizes ?? [] });
    choice.setSelectedId(stored.id);
    setIdToUpdate(stored.id);
    setModified(false);
  };

  const update = async () => {
    if (!loaded || idToUpdate === null || !hasMakeAndModel) return;
    const stamp = new Date().toISOString();
    const record: CameraPreset = {
      id: idToUpdate,
      name: loaded.name || joinedName(),
      manufacturer: form.manufacturer,
      model: form.model,
      serial: form.serial,
      film_format: form.camera_type || '35mm',
      supported_frame_sizes: form.supported_frame_sizes,
      interchangeable_backs: presets.find((p) => p.id === idToUpdate)?.interchangeable_backs ?? false,
      created: loaded.created ?? stamp,
      modified: stamp,
    };
    info(`camera.supported_frame_sizes: ${json(form.supported_frame_sizes)}`);
    info(`updatedPreset.supported_frame_sizes: ${json(record.supported_frame_sizes)}`);
    const saved = await choice.store(record, saveCameraPreset, (e) => {
      void logError(COMPONENT, `❌ Failed to save preset to backend: ${errorMessage(e)}`);
      return `Failed to save camera preset: ${errorMessage(e)}`;
    });
    // A failure leaves the card with what is stored and the form with the change, to try again.
    if (!saved) return;
    info(`✅ Preset saved to backend: ${json(saved)}`);
    setListed((list) => list.map((l) => (l.preset.id === idToUpdate ? listedOf(saved) : l)));
    loadStored(saved);
  };

  const startSaveAsNew = () => choice.startSaveAsNew(joinedName());

  const saveNew = async () => {
    if (!hasMakeAndModel) return;
    const stamp = new Date().toISOString();
    const record: CameraPreset = {
      id: `camera_${Date.now()}`,
      name: cameraName || joinedName(),
      manufacturer: form.manufacturer,
      model: form.model,
      serial: form.serial,
      film_format: form.camera_type || '35mm',
      supported_frame_sizes: form.supported_frame_sizes,
      interchangeable_backs: false,
      created: stamp,
      modified: stamp,
    };
    const saved = await choice.store(record, saveCameraPreset, (e) => {
      console.error('Failed to save camera preset:', e);
      return `Failed to save camera preset: ${errorMessage(e)}`;
    });
    // Nothing was stored, so no card is added.
    if (!saved) return;
    setListed((list) => [...list, listedOf(saved)]);
    // What the form edits from now on is the camera just saved: a later
    // update rewrites its file, not the one the form was filled from.
    loadStored(saved);
    choice.setSaveAsNew(false);
    choice.setName('');
  };

  const cancelSaveAsNew = () => {
    choice.setSaveAsNew(false);
    choice.setName('');
    choice.setSelectedId(loaded?.id ?? null);
  };

  const handleContinue = async () => {
    try {
      if (saveAsNew && cameraName.trim()) {
        if (!presetExists(presets, cameraName, cameraPresetKey(form), cameraPresetKey)) {
          void logDebug(`Saving camera preset: ${cameraName}`);
          const stamp = new Date().toISOString();
          const record = {
            id: String(Date.now()),
            name: cameraName,
            manufacturer: form.manufacturer,
            model: form.model,
            serial: form.serial,
            ...(form.camera_type ? { film_format: form.camera_type } : {}),
            supported_frame_sizes: form.supported_frame_sizes ?? [],
            interchangeable_backs: false,
            created: stamp,
            modified: stamp,
          } as CameraPresetInput;
          try {
            await saveCameraPreset(record);
          } catch (e) {
            void logDebug(`Failed to save camera preset: ${errorMessage(e)}`);
            setError(`Failed to save camera preset: ${errorMessage(e)}`);
            return;
          }
        }
      }
      onComplete(cameraStepResult(form));
    } catch (e) {
      void logDebug(`Unexpected error in handleContinue: ${errorMessage(e)}`);
      setError(`Unexpected error: ${errorMessage(e)}`);
    }
  };

  const sidebar = (
    <PresetSidebar texts={SIDEBAR} list={list} hasPresets={presets.length > 0}>
      <CameraList sections={list.sections} selectedId={choice.selectedId} usage={usage} onPick={pick} onTogglePin={togglePin} />
    </PresetSidebar>
  );

  const textField = (id: string, label: string, field: 'manufacturer' | 'model' | 'serial', placeholder: string, optional = false) => (
    <TextField id={id} label={label} optional={optional} value={form[field]} placeholder={placeholder} onChange={(v) => editText(field, v)} />
  );

  return (
    <StepFrame
      texts={FRAME}
      sidebar={sidebar}
      formTitle={presets.length > 0 ? 'Camera Information' : 'Enter Camera Details'}
      choice={choice}
      saveActions={{
        onUpdate: () => void update(),
        updateDisabled: !hasMakeAndModel,
        onStartSaveAsNew: startSaveAsNew,
        saveDisabled: !hasMakeAndModel,
        onSave: () => void saveNew(),
        onCancel: loaded ? cancelSaveAsNew : undefined,
      }}
      canContinue={canContinue}
      onBack={onBack}
      onContinue={() => void handleContinue()}
    >
      <div>
        {textField('camera-manufacturer-input', 'Manufacturer', 'manufacturer', 'e.g., Canon, Nikon, Leica')}
        {textField('camera-model-input', 'Model', 'model', 'e.g., AE-1, F3, M6')}
        {textField('camera-serial-input', 'Serial Number', 'serial', 'e.g., 123456, ABC123', true)}
      </div>
      <div>
        <h4 style={{ color: '#fff', fontSize: 16, marginBottom: 12 }}>Camera Type &amp; Frame Sizes</h4>
        <label className="form-label-small">Camera Type</label>
        <FormatButtonGrid
          className="camera-type-button"
          options={CAMERA_TYPES.map((t) => ({ ...t, image: filmIconImage(null, t.value) }))}
          value={form.camera_type}
          onChoose={chooseType}
        />
        {form.camera_type && (
          <FrameSizeToggles offered={frameSizesForFormat(form.camera_type)} chosen={form.supported_frame_sizes} onToggle={toggleSize} />
        )}
      </div>
    </StepFrame>
  );
}
