// The camera manager: the stored cameras with format filters, and the form
// that adds or edits one camera with its supported frame sizes.
import { useEffect, useMemo, useRef, useState } from 'react';
import { Modal } from '../../components/dialogs';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { deleteCameraPreset, loadCameraPresets, saveCameraPreset, type CameraPresetInput } from '../../lib/commands';
import { logDebug, logError, logInfo, logWarning } from '../../lib/log';
import { filmIconImage, getFrameSizeOptions } from '../../lib/presets/catalogue';
import { buildPresetSections, cameraPresetKey, cameraSearchFields, searchScoreFor } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { CameraPreset } from '../../types/backend';
import type { ShowAlert } from './show-alert';
import { cameraAutoName, formatFamilyLabel, frameSizeLabel, nowStamp } from './labels';
import { ManageSection, ManagerHeader, useCardActions, type CardParts } from './ManagerLayout';
import { ImportFlow, useImportFlow } from './ImportFlow';
import { exportPresets } from './transfer';
import { useFilmFormats, type Option } from './config';
import { usePresetDelete } from './usePresetDelete';
import { scrollToolsToTop } from './scroll';
import { useFilterLog, useManagerList, shownPresets } from './useManagerList';
import { PresetNameHeading } from './PresetNameHeading';

const C = 'CameraManager';
const json = (v: unknown) => JSON.stringify(v);

interface CameraForm {
  manufacturer: string;
  model: string;
  serial: string;
  cameraType: string;
  sizes: string[];
  backs: boolean;
}

const EMPTY_FORM: CameraForm = { manufacturer: '', model: '', serial: '', cameraType: '', sizes: [], backs: false };

function cameraCard(p: CameraPreset): CardParts {
  return {
    content: (
      <>
        <div className="preset-card-title">{p.name}</div>
        <div className="preset-card-subtitle">
          {formatFamilyLabel(p.film_format)}
          {p.serial ? ` • S/N: ${p.serial}` : ''}
        </div>
        {(p.supported_frame_sizes ?? []).length > 0 && (
          <div className="preset-card-frame-sizes">{`Frame Sizes: ${p.supported_frame_sizes.map(frameSizeLabel).join(', ')}`}</div>
        )}
      </>
    ),
  };
}

export function CameraManager({ showAlert }: { showAlert: ShowAlert }) {
  const list = useManagerList<CameraPreset>(
    () => {
      void logInfo(C, 'Loading camera presets from backend');
      return loadCameraPresets();
    },
    (loaded) => {
      void logInfo(C, `Loaded ${loaded.length} camera presets`);
      loaded.forEach((p, i) =>
        void logInfo(C, `Preset ${i + 1}: ${p.name} - ${p.film_format} - Frame sizes: ${json(p.supported_frame_sizes ?? [])}`),
      );
      void logInfo(C, 'Camera presets loaded successfully');
    },
    (error) => void logError(C, `Failed to load camera presets: ${String(error)}`),
  );
  const { usage, togglePin } = usePresetUsageState();
  const formats = useFilmFormats(C, !list.loading);
  const [formatFilter, setFormatFilter] = useState<string[]>([]);

  // ---- the shown list ----
  const formatOptions = useMemo(() => {
    const values = [...new Set(list.presets.map((p) => p.film_format ?? '').filter((v) => v !== ''))];
    return values
      .map((v) => ({ value: v, label: formats.find((f) => f.value === v)?.label ?? v }))
      .sort((a, b) => a.label.localeCompare(b.label));
  }, [list.presets, formats]);

  const shown = useMemo(
    () =>
      shownPresets(
        list.presets,
        (p) => formatFilter.length === 0 || formatFilter.includes(p.film_format ?? ''),
        list.search,
        (p, q) => searchScoreFor(p, q, cameraSearchFields),
        list.sort,
      ),
    [list.presets, formatFilter, list.search, list.sort],
  );
  const sections = useMemo(
    () => buildPresetSections(shown, cameraPresetKey, usage, 'camera', {}),
    [shown, usage],
  );
  useFilterLog(
    C,
    shown,
    list.presets.length,
    list.search,
    (p, s) => `Preset "${p.name}" matches filter "${s}"`,
    () =>
      `Available film_format values in presets: ${json(list.presets.map((p) => p.film_format).filter((v) => v))}`,
    !list.loading,
  );

  const filterGroups: FilterGroup[] = [
    {
      label: 'Format',
      options: formatOptions.map((o) => ({ ...o, icon: filmIconImage(null, o.value, formats) })),
      selectedValues: new Set(formatFilter),
      onToggle: (v: string) => setFormatFilter((cur) => (cur.includes(v) ? cur.filter((x) => x !== v) : [...cur, v])),
      multiSelect: true,
    },
  ];

  // ---- the form ----
  const [form, setForm] = useState<CameraForm>(EMPTY_FORM);
  const [editingId, setEditingId] = useState<string | null>(null);
  const [customName, setCustomName] = useState<string | null>(null);
  const [sizeOptions, setSizeOptions] = useState<Option[]>([]);
  const formRef = useRef(form);
  formRef.current = form;

  useEffect(() => {
    let live = true;
    const type = form.cameraType;
    if (type === '') {
      setSizeOptions([]);
      return;
    }
    getFrameSizeOptions(type)
      .then((opts: Option[]) => {
        if (!live) return;
        setSizeOptions(opts);
        void logInfo(C, `Loaded ${opts.length} frame size options for ${type}: ${json(opts.map((o) => o.value))}`);
      })
      .catch((error: unknown) => {
        if (!live) return;
        setSizeOptions([]);
        void logError(C, `Failed to load frame size options: ${String(error)}`);
      });
    return () => {
      live = false;
    };
  }, [form.cameraType]);

  const autoName = cameraAutoName(form.manufacturer, form.model);
  const presetName = customName ? customName : autoName;

  const chooseType = (type: string) => {
    const before = formRef.current;
    void logInfo(C, `Camera type changed from '${before.cameraType}' to '${type}'`);
    void logInfo(C, `Resetting frame sizes (was: ${json(before.sizes)})`);
    setForm({ ...before, cameraType: type, sizes: [] });
    void logInfo(C, 'Camera type and frame sizes updated');
  };

  const toggleSize = (value: string) => {
    const before = formRef.current.sizes;
    const adding = !before.includes(value);
    const after = adding ? [...before, value] : before.filter((s) => s !== value);
    void logInfo(C, `Frame size toggle: ${value} - ${adding ? 'adding' : 'removing'}`);
    void logInfo(C, `Frame sizes before: ${json(before)}`);
    void logInfo(C, `Frame sizes after: ${json(after)}`);
    setForm({ ...formRef.current, sizes: after });
  };

  const resetForm = () => {
    setForm(EMPTY_FORM);
    setEditingId(null);
    setCustomName(null);
  };

  const save = async () => {
    void logInfo(C, 'Starting camera save process');
    const f = formRef.current;
    if (f.manufacturer === '' || f.model === '' || f.cameraType === '') {
      void logWarning('Save failed: Missing make, model, or camera type');
      showAlert('Please fill in Make, Model, and Camera Type', 'warning');
      return;
    }
    void logInfo(C, `Camera data: manufacturer=${f.manufacturer}, model=${f.model}, serial=${f.serial}, camera_type=${f.cameraType}`);
    void logInfo(C, `Supported frame sizes: ${json(f.sizes)}`);
    const name = customName ? customName : (cameraAutoName(f.manufacturer, f.model) ?? '');
    void logInfo(C, `Final preset name: ${name}`);
    if (!editingId) {
      const key = cameraPresetKey({ manufacturer: f.manufacturer, model: f.model, serial: f.serial });
      const match = list.presets.find((p) => cameraPresetKey(p) === key);
      if (key !== '' && match) {
        showAlert(`A preset for this camera already exists ("${match.name}"). Select it and choose Edit to change it.`, 'warning');
        return;
      }
    }
    const action = editingId ? 'Updating' : 'Adding';
    void logDebug(`${action} camera preset: ${name}`);
    void logInfo(C, `Final film format: ${f.cameraType}`);
    const now = nowStamp();
    const stored = editingId ? list.presets.find((p) => p.id === editingId) : undefined;
    const record: CameraPresetInput = {
      id: editingId ?? String(Date.now()),
      name,
      manufacturer: f.manufacturer,
      model: f.model,
      serial: f.serial,
      film_format: f.cameraType,
      supported_frame_sizes: f.sizes,
      interchangeable_backs: f.backs,
      created: editingId ? (stored?.created || now) : now,
      modified: now,
    };
    void logInfo(C, `Preset object to save: ${JSON.stringify(record, null, 2)}`);
    try {
      await saveCameraPreset(record);
      void logInfo(C, 'Camera preset saved successfully to backend');
      void logDebug('Camera preset saved successfully');
      await list.reload();
      void logInfo(C, 'Presets reloaded from backend');
      resetForm();
      list.setSelectedId(null);
      void logInfo(C, 'Form reset and editing state cleared');
    } catch (error) {
      const text = `Failed to ${editingId ? 'update' : 'add'} camera preset: ${String(error)}`;
      void logError(C, text);
      void logDebug(text);
      showAlert(`Failed to ${editingId ? 'update' : 'add'} camera: ${String(error)}`, 'error');
    }
  };

  const edit = () => {
    void logInfo(C, 'Starting camera edit process');
    const p = list.selected;
    if (!p) {
      void logWarning('Edit failed: Preset not found');
      return;
    }
    void logInfo(C, `Editing preset: ${p.name} (${p.id})`);
    void logInfo(C, `Preset data: ${JSON.stringify(p, null, 2)}`);
    const type = p.film_format ?? '';
    void logInfo(C, `Parsed camera type: ${type}`);
    const sizes = p.supported_frame_sizes ?? [];
    void logInfo(C, `Loading supported frame sizes: ${json(sizes)}`);
    setForm({
      manufacturer: p.manufacturer ?? '',
      model: p.model ?? '',
      serial: p.serial ?? '',
      cameraType: type,
      sizes,
      backs: Boolean(p.interchangeable_backs),
    });
    setEditingId(p.id);
    const joined = `${p.manufacturer ?? ''} ${p.model ?? ''}`;
    if (p.name !== joined) {
      setCustomName(p.name);
      void logInfo(C, `Using custom name: ${p.name}`);
    } else {
      setCustomName(null);
      void logInfo(C, `Using auto-generated name: ${joined}`);
    }
    scrollToolsToTop();
    void logInfo(C, 'Camera edit form populated successfully');
  };

  const deletion = usePresetDelete('camera', list, deleteCameraPreset, showAlert);

  const imports = useImportFlow('cameras', showAlert, list.reload);
  const actions = useCardActions({ select: list.toggleSelected, edit, remove: deletion.ask, togglePin });

  if (list.loading) return <div className="content-wrapper">Loading cameras...</div>;

  const clearFilters = () => {
    setFormatFilter([]);
    list.setSearch('');
  };

  return (
    <div className="content-wrapper">
      <ManagerHeader kind="cameras" onExport={() => void exportPresets('cameras', showAlert)} onImport={imports.start} />
      <div className="add-new-section">
        <div className="flex-between section-header-row">
          <PresetNameHeading
            name={presetName}
            autoName={autoName}
            customName={customName}
            onCustomName={setCustomName}
            placeholderTitle={editingId ? 'Edit camera preset' : 'Add a new camera'}
            limitWidth
            emptyResets
          />
          {editingId && (
            <button type="button" className="btn-cancel" onClick={resetForm}>
              Cancel Edit
            </button>
          )}
        </div>
        <div className="form-grid">
          <div className="form-field">
            <label className="form-label-small">Manufacturer</label>
            <input className="form-input" placeholder="e.g., Nikon, Canon" value={form.manufacturer}
              onChange={(e) => setForm({ ...formRef.current, manufacturer: e.target.value })} />
          </div>
          <div className="form-field">
            <label className="form-label-small">Model</label>
            <input className="form-input" placeholder="e.g., F3, AE-1" value={form.model}
              onChange={(e) => setForm({ ...formRef.current, model: e.target.value })} />
          </div>
          <div className="form-field">
            <label className="form-label-small-optional">
              Serial <span className="optional-text">(Optional)</span>
            </label>
            <input className="form-input" placeholder="e.g., 2001234" value={form.serial}
              onChange={(e) => setForm({ ...formRef.current, serial: e.target.value })} />
          </div>
        </div>
        <div className="form-field">
          <label className="form-label-small">Film Format</label>
          <div className="button-grid">
            {formats.map((f) => (
              <button
                type="button"
                key={f.value}
                title={f.label}
                className={form.cameraType === f.value ? 'film-format-button active' : 'film-format-button'}
                onClick={() => chooseType(f.value)}
              >
                <img className="film-format-icon" src={filmIconImage(null, f.value, formats)} alt="" />
                <span className="film-format-text">{f.label}</span>
              </button>
            ))}
          </div>
        </div>
        {sizeOptions.length > 0 && (
          <div className="form-field">
            <label className="form-label-small">Supported Frame Sizes</label>
            <div className="frame-size-grid">
              {sizeOptions.map((o) => (
                <button
                  type="button"
                  key={o.value}
                  className={form.sizes.includes(o.value) ? 'frame-size-button active' : 'frame-size-button'}
                  onClick={() => toggleSize(o.value)}
                >
                  {o.label}
                </button>
              ))}
            </div>
          </div>
        )}
        <div className="form-field">
          <label className="checkbox-label">
            <input type="checkbox" checked={form.backs} onChange={(e) => setForm({ ...formRef.current, backs: e.target.checked })} />
            Interchangeable backs <span className="optional-text">(the mobile app can park a roll and load another)</span>
          </label>
        </div>
        <button type="button" className={editingId ? 'btn-add-update update' : 'btn-add-update'} onClick={() => void save()}>
          {editingId ? `Update ${presetName || 'Camera'}` : `+ Add ${presetName || 'Camera'}`}
        </button>
      </div>
      <ManageSection<CameraPreset, null>
        kind="cameras"
        list={list}
        count={shown.length}
        filterGroups={filterGroups}
        showClear={formatFilter.length > 0}
        onClear={clearFilters}
        sections={sections}
        keyOf={cameraPresetKey}
        usage={usage}
        actions={actions}
        body={cameraCard}
        extra={null}
      />
      <Modal
        open={deletion.open}
        onClose={deletion.close}
        title="Confirm Delete"
        className="modal-confirm"
        overlayClassName="camera-delete-overlay"
      >
        <p className="modal-message">{deletion.message}</p>
        <div className="modal-actions">
          <button type="button" className="modal-button modal-button-secondary" onClick={deletion.close}>
            Cancel
          </button>
          <button type="button" className="modal-button modal-button-danger" onClick={() => void deletion.confirm()}>
            Delete
          </button>
        </div>
      </Modal>
      <ImportFlow flow={imports} />
    </div>
  );
}
