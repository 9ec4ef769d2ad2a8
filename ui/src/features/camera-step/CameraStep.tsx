import { memo, useCallback, useDeferredValue, useEffect, useMemo, useState } from 'react';
import { AlertModal } from '../../components/dialogs';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { pickable } from '../../components/keyboard';
import { PresetMarks } from '../../components/presets/PresetMarks';
import {
  ACCENT,
  FilterRows,
  AMBER,
  FormatButtonGrid,
  PresetSectionList,
  PresetSidebar,
  StepBottomNav,
  StepFrame,
  SavePanel,
  StepHeading,
  TextField,
} from '../../components/presets/PresetStepLayout';
import { artwork } from '../../lib/artwork';
import { loadCameraPresets, saveCameraPreset, type CameraPresetInput } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { logDebug, logError, logInfo } from '../../lib/log';
import { filmIconImage, frameSizesForFormat } from '../../lib/presets/catalogue';
import { buildPresetSections, byName, cameraPresetKey, cameraSearchFields, rankBySearch, type PresetSection } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { CameraPreset, PresetKind, UsageStore } from '../../types/backend';
import type { CameraStepResult, TransitionDirection } from '../../types/wizard';
import {
  CAMERA_TYPES,
  cameraFormatFamily,
  cleanCameraFormat,
  fallbackFrameSizes,
  familyLabel,
  filmFormatFamily,
  sizeValueOf,
  sizeValuesOf,
  suggestCameraName,
} from './camera-formats';

export interface CameraStepProps {
  photos: string[];
  importMethod: string | null;
  /** The film data's format, which narrows the camera list. */
  selectedFilmFormat: string | null;
  initialData?: { manufacturer: string; model: string; serial: string };
  transitionDirection: TransitionDirection;
  onBack: () => void;
  onComplete: (camera: CameraStepResult) => void;
}

const COMPONENT = 'CameraStep';
const ALL = 'all';

function info(text: string) {
  void logInfo(COMPONENT, text);
}

interface CameraForm {
  manufacturer: string;
  model: string;
  serial: string;
  camera_type: string;
  supported_frame_sizes: string[];
}

/** A listed preset and the format it was stored with (older presets carry a frame size in it). */
interface Listed {
  preset: CameraPreset;
  raw: string;
}

const json = (value: unknown) => JSON.stringify(value);

interface CameraCardProps {
  preset: CameraPreset;
  selected: boolean;
  usage: UsageStore;
  onPick: (preset: CameraPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

const CameraCard = memo(function CameraCard({ preset, selected, usage, onPick, onTogglePin }: CameraCardProps) {
  const suggested = suggestCameraName(preset.manufacturer ?? '', preset.model ?? '');
  return (
    <div
      className={selected ? 'preset-card selected' : 'preset-card'}
      data-preset-id={preset.id}
      {...pickable(() => onPick(preset), selected)}
    >
      <PresetMarks kind="camera" presetKey={cameraPresetKey(preset)} usage={usage} onTogglePin={onTogglePin} />
      <div className="preset-card-content">
        <div className="preset-card-title">{preset.name}</div>
        {suggested !== preset.name && <div className="preset-card-subtitle">{suggested}</div>}
        {(preset.serial ?? '').trim() !== '' && <div className="preset-card-subtitle">Serial: {preset.serial}</div>}
      </div>
    </div>
  );
});

interface CameraListProps {
  sections: PresetSection<CameraPreset>[];
  selectedId: string | null;
  usage: UsageStore;
  onPick: (preset: CameraPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

// Kept apart so that typing in the form does not redraw every card.
const CameraList = memo(function CameraList({ sections, selectedId, usage, onPick, onTogglePin }: CameraListProps) {
  return (
    <PresetSectionList
      gridId="camera-preset-grid"
      sections={sections}
      itemKey={(p) => p.id}
      renderItem={(p) => <CameraCard preset={p} selected={p.id === selectedId} usage={usage} onPick={onPick} onTogglePin={onTogglePin} />}
    />
  );
});

export function CameraStep({ selectedFilmFormat, initialData, onBack, onComplete }: CameraStepProps) {
  const [listed, setListed] = useState<Listed[]>([]);
  const [form, setForm] = useState<CameraForm>(() => ({
    manufacturer: initialData?.manufacturer ?? '',
    model: initialData?.model ?? '',
    serial: initialData?.serial ?? '',
    camera_type: '',
    supported_frame_sizes: [],
  }));
  const [loaded, setLoaded] = useState<CameraPreset | null>(null);
  const [idToUpdate, setIdToUpdate] = useState<string | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [modified, setModified] = useState(false);
  const [saveAsNew, setSaveAsNew] = useState(false);
  const [cameraName, setCameraName] = useState('');
  const [search, setSearch] = useState('');
  const [formatFilter, setFormatFilterState] = useState(ALL);
  const [sizeFilter, setSizeFilter] = useState(ALL);
  const [error, setError] = useState('');
  const { usage, togglePin } = usePresetUsageState();

  const setFormatFilter = (value: string) => {
    setFormatFilterState(value);
    setSizeFilter(ALL);
  };

  useEffect(() => {
    void (async () => {
      try {
        const raw = await loadCameraPresets();
        info(`Raw presets loaded: ${json(raw)}`);
        const cleaned = raw.map((p) => ({ preset: { ...p, film_format: cleanCameraFormat(p.film_format) }, raw: p.film_format ?? '' }));
        info(`Cleaned presets: ${json(cleaned.map((c) => c.preset))}`);
        setListed(cleaned);
      } catch (e) {
        console.error('Failed to load camera presets:', e);
      }
    })();
  }, []);

  const presets = useMemo(() => listed.map((l) => l.preset), [listed]);

  useEffect(() => {
    if (!selectedFilmFormat || listed.length === 0) return;
    const family = filmFormatFamily(selectedFilmFormat);
    if (listed.some((l) => cameraFormatFamily(l.preset.film_format) === family)) setFormatFilter(family);
  }, [selectedFilmFormat, listed.length]);

  // The name follows the manufacturer and model.
  useEffect(() => {
    const name = suggestCameraName(form.manufacturer, form.model).trim();
    if (name) setCameraName(name);
  }, [form.manufacturer, form.model]);

  useEffect(() => {
    if (saveAsNew) setCameraName(suggestCameraName(form.manufacturer, form.model).trim() || 'Unnamed Camera');
  }, [saveAsNew, form]);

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
    const type = preset.film_format || '35mm';
    let sizes = Array.isArray(preset.supported_frame_sizes) ? preset.supported_frame_sizes : [];
    info(`cameraType: ${type}`);
    info(`supportedFrameSizes: ${json(sizes)}`);
    if (sizes.length === 0) {
      sizes = fallbackFrameSizes(type);
      info(`Using fallback supportedFrameSizes: ${json(sizes)}`);
    }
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
    setLoaded(data);
    setForm({
      manufacturer: preset.manufacturer ?? '',
      model: preset.model ?? '',
      serial: preset.serial ?? '',
      camera_type: type,
      supported_frame_sizes: sizes,
    });
    setSelectedId(preset.id);
    setIdToUpdate(preset.id);
    setModified(false);
    setSaveAsNew(false);
    setCameraName('');
  }, []);

  const joinedName = () => `${form.manufacturer} ${form.model}`;
  const canContinue = !!(form.manufacturer && form.model);
  // A camera preset names its camera: no save without both.
  const hasMakeAndModel = !!(form.manufacturer.trim() && form.model.trim());

  /** The record the back end stored (whose id is its file), else the one the step built. */
  const storedRecord = (built: CameraPreset, saved: CameraPreset | null | undefined): CameraPreset =>
    saved && typeof saved === 'object' && saved.id ? saved : built;

  const listedOf = (preset: CameraPreset): Listed => ({
    preset: { ...preset, film_format: cleanCameraFormat(preset.film_format) },
    raw: preset.film_format ?? '',
  });

  /** The stored record becomes the one the form edits, as picking its card makes it. */
  const loadStored = (stored: CameraPreset) => {
    const type = cleanCameraFormat(stored.film_format) || '35mm';
    setLoaded({ ...stored, film_format: type, supported_frame_sizes: stored.supported_frame_sizes ?? [] });
    setSelectedId(stored.id);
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
    let saved: CameraPreset;
    try {
      saved = storedRecord(record, await saveCameraPreset(record));
      info(`✅ Preset saved to backend: ${json(saved)}`);
    } catch (e) {
      // The card keeps what is stored; the form keeps the change to try again.
      void logError(COMPONENT, `❌ Failed to save preset to backend: ${errorMessage(e)}`);
      setError(`Failed to save camera preset: ${errorMessage(e)}`);
      return;
    }
    setListed((list) => list.map((l) => (l.preset.id === idToUpdate ? listedOf(saved) : l)));
    loadStored(saved);
  };

  const startSaveAsNew = () => {
    setCameraName(joinedName());
    setSaveAsNew(true);
    setSelectedId(null);
  };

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
    let saved: CameraPreset;
    try {
      saved = storedRecord(record, await saveCameraPreset(record));
    } catch (e) {
      // Nothing was stored, so no card is added.
      console.error('Failed to save camera preset:', e);
      setError(`Failed to save camera preset: ${errorMessage(e)}`);
      return;
    }
    setListed((list) => [...list, listedOf(saved)]);
    // What the form edits from now on is the camera just saved: a later
    // update rewrites its file, not the one the form was filled from.
    loadStored(saved);
    setSaveAsNew(false);
    setCameraName('');
  };

  const cancelSaveAsNew = () => {
    setSaveAsNew(false);
    setCameraName('');
    setSelectedId(loaded?.id ?? null);
  };

  const handleContinue = async () => {
    try {
      if (saveAsNew && cameraName.trim()) {
        const key = cameraPresetKey(form);
        const lower = cameraName.trim().toLowerCase();
        const exists = presets.some((p) => (p.name ?? '').trim().toLowerCase() === lower || (!!key && cameraPresetKey(p) === key));
        if (!exists) {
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
      onComplete({ manufacturer: form.manufacturer, model: form.model, serial: form.serial });
    } catch (e) {
      void logDebug(`Unexpected error in handleContinue: ${errorMessage(e)}`);
      setError(`Unexpected error: ${errorMessage(e)}`);
    }
  };

  // ---- The list ----

  const families = useMemo(
    () => [...new Set(presets.map((p) => p.film_format).filter((f): f is string => !!f).map(cameraFormatFamily))].sort(),
    [presets],
  );
  const sizeValues = useMemo(
    () => (formatFilter === ALL ? [] : sizeValuesOf(formatFilter, listed.map((l) => l.raw))),
    [formatFilter, listed],
  );

  const ordered = useMemo(
    () =>
      listed
        .filter(
          (l) =>
            (formatFilter === ALL || cameraFormatFamily(l.preset.film_format) === formatFilter) &&
            (sizeFilter === ALL || sizeValueOf(l.raw) === sizeFilter),
        )
        .map((l) => l.preset)
        .sort(byName),
    [listed, formatFilter, sizeFilter],
  );
  const listSearch = useDeferredValue(search);
  const sections = useMemo(
    () => buildPresetSections(rankBySearch(ordered, listSearch, cameraSearchFields), cameraPresetKey, usage, 'camera'),
    [ordered, listSearch, usage],
  );

  const filterGroups: FilterGroup[] = [
    {
      label: 'Film Format',
      options: [{ value: ALL, label: 'All' }, ...families.map((f) => ({ value: f, label: familyLabel(f) }))],
      selectedValues: new Set([formatFilter]),
      onToggle: setFormatFilter,
    },
  ];
  if (formatFilter !== ALL && sizeValues.length > 0) {
    filterGroups.push({
      label: 'Size',
      options: [{ value: ALL, label: 'All' }, ...sizeValues.map((s) => ({ value: s, label: s }))],
      selectedValues: new Set([sizeFilter]),
      onToggle: setSizeFilter,
    });
  }

  const sidebar = (
    <PresetSidebar
      id="camera-sidebar"
      icon={artwork.cameras}
      title="My Cameras"
      searchId="camera-search-input"
      searchPlaceholder="Search cameras..."
      search={search}
      onSearchChange={setSearch}
      hasPresets={presets.length > 0}
      emptyText="No camera presets saved yet"
      filters={<FilterRows groups={filterGroups} />}
      listKey={sections}
    >
      <CameraList sections={sections} selectedId={selectedId} usage={usage} onPick={pick} onTogglePin={togglePin} />
    </PresetSidebar>
  );

  const textField = (id: string, label: string, field: 'manufacturer' | 'model' | 'serial', placeholder: string, optional = false) => (
    <TextField id={id} label={label} optional={optional} value={form[field]} placeholder={placeholder} onChange={(v) => editText(field, v)} />
  );

  const sizesOffered = form.camera_type ? frameSizesForFormat(form.camera_type) : [];

  return (
    <StepFrame
      rootId="camera-step-root"
      paneId="camera-right-content"
      sidebar={sidebar}
      bottom={
        <StepBottomNav
          id="camera-bottom-nav"
          backId="camera-back-button"
          backText="← Back to Film"
          onBack={onBack}
          continueId="camera-continue-button"
          continueText="Continue to Lenses →"
          canContinue={canContinue}
          onContinue={() => void handleContinue()}
        />
      }
    >
      <StepHeading icon={artwork.cameras} title="Select Camera" subtitle="Choose the camera you used for this roll" />
      {/* As wide as its pane allows, up to 1200: the pane beside the list is
          narrower than 900 at the window's own sizes, and a form held wider
          would scroll sideways. */}
      <div id="camera-manual-entry-form" style={{ maxWidth: 1200 }}>
        <h3 style={{ color: '#fff', fontSize: 20, marginBottom: 20 }}>{presets.length > 0 ? 'Camera Information' : 'Enter Camera Details'}</h3>
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 32 }}>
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
              <div style={{ marginTop: 20 }}>
                <label className="form-label-small">
                  Supported Frame Sizes <span>(Optional)</span>
                </label>
                <div style={{ display: 'grid', gridTemplateColumns: 'repeat(4, 1fr)', gap: 8 }}>
                  {sizesOffered.map((s) => {
                    const on = form.supported_frame_sizes.includes(s.value);
                    return (
                      <button
                        key={s.value}
                        type="button"
                        className={on ? 'camera-frame-size-button chosen' : 'camera-frame-size-button'}
                        aria-pressed={on}
                        onClick={() => toggleSize(s.value)}
                        style={{
                          padding: '8px 6px',
                          background: on ? ACCENT : '#2a2a2a',
                          border: `2px solid ${on ? AMBER : '#444'}`,
                          borderRadius: 6,
                          color: '#fff',
                          fontSize: 12,
                          fontWeight: 600,
                          cursor: 'pointer',
                        }}
                      >
                        {s.label}
                      </button>
                    );
                  })}
                </div>
              </div>
            )}
          </div>
        </div>
        {modified && (
          <SavePanel
            id="camera-save-panel"
            offerUpdate={!!loaded && !saveAsNew}
            updateText="Update Camera Preset"
            onUpdate={() => void update()}
            updateDisabled={!hasMakeAndModel}
            saveAsNewText="Save as New Camera"
            onStartSaveAsNew={startSaveAsNew}
            nameLabel="Camera Name:"
            nameInputId="camera-preset-name-input"
            name={cameraName}
            namePlaceholder="Camera name"
            onNameChange={setCameraName}
            saveText="Save as New Camera"
            saveDisabled={!hasMakeAndModel}
            onSave={() => void saveNew()}
            onCancel={loaded ? cancelSaveAsNew : undefined}
          />
        )}
      </div>
      <AlertModal open={error !== ''} onClose={() => setError('')} title="Error" message={error} type="error" />
    </StepFrame>
  );
}
