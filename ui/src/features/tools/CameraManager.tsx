// The camera manager: the stored cameras with format filters, and the form
// that adds or edits one camera with its supported frame sizes.
import { useMemo, useState } from 'react';
import { Modal } from '../../components/dialogs';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { deleteCameraPreset, loadCameraPresets, saveCameraPreset, type CameraPresetInput } from '../../lib/commands';
import { logDebug, logError, logInfo, logWarning } from '../../lib/log';
import { filmIconImage } from '../../lib/presets/icon-keys';
import { cameraPresetKey, cameraSearchFields } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { CameraPreset } from '../../types/backend';
import type { ShowAlert } from './show-alert';
import { cameraAutoName, formatFamilyLabel, frameSizeLabel } from './labels';
import { FormHeadingRow, FormTextField, SaveButton } from './ManagerFormParts';
import { ManageSection, ManagerHeader, useCardActions, type CardParts } from './ManagerLayout';
import { ImportFlow, useImportFlow } from './ImportFlow';
import { exportPresets } from './transfer';
import { useFilmFormats, useFrameSizeOptions } from './config';
import { useManagerForm } from './useManagerForm';
import { usePresetDelete } from './usePresetDelete';
import { useManagerList, useShownList } from './useManagerList';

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

const passesFormats = (p: CameraPreset, formats: string[]) => formats.length === 0 || formats.includes(p.film_format ?? '');

const filterLine = (p: CameraPreset, s: string) => `Preset "${p.name}" matches filter "${s}"`;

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

  const { shown, sections } = useShownList(C, list, formatFilter, passesFormats, cameraSearchFields, cameraPresetKey, usage, 'camera', {
    perPreset: filterLine,
    afterFirst: () => `Available film_format values in presets: ${json(list.presets.map((p) => p.film_format).filter((v) => v))}`,
  });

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
  const f = useManagerForm<CameraForm, CameraPreset>('camera', EMPTY_FORM, list, cameraPresetKey, showAlert);
  const { form, editingId, customName } = f;
  const sizeOptions = useFrameSizeOptions(C, form.cameraType);

  const autoName = cameraAutoName(form.manufacturer, form.model);
  const presetName = customName ? customName : autoName;

  const chooseType = (type: string) => {
    const before = f.latest();
    void logInfo(C, `Camera type changed from '${before.cameraType}' to '${type}'`);
    void logInfo(C, `Resetting frame sizes (was: ${json(before.sizes)})`);
    f.setForm({ ...before, cameraType: type, sizes: [] });
    void logInfo(C, 'Camera type and frame sizes updated');
  };

  const toggleSize = (value: string) => {
    const before = f.latest().sizes;
    const adding = !before.includes(value);
    const after = adding ? [...before, value] : before.filter((s) => s !== value);
    void logInfo(C, `Frame size toggle: ${value} - ${adding ? 'adding' : 'removing'}`);
    void logInfo(C, `Frame sizes before: ${json(before)}`);
    void logInfo(C, `Frame sizes after: ${json(after)}`);
    f.setField('sizes', after);
  };

  const save = async () => {
    void logInfo(C, 'Starting camera save process');
    const typed = f.latest();
    if (typed.manufacturer === '' || typed.model === '' || typed.cameraType === '') {
      void logWarning('Save failed: Missing make, model, or camera type');
      showAlert('Please fill in Make, Model, and Camera Type', 'warning');
      return;
    }
    void logInfo(C, `Camera data: manufacturer=${typed.manufacturer}, model=${typed.model}, serial=${typed.serial}, camera_type=${typed.cameraType}`);
    void logInfo(C, `Supported frame sizes: ${json(typed.sizes)}`);
    const name = customName ? customName : (cameraAutoName(typed.manufacturer, typed.model) ?? '');
    void logInfo(C, `Final preset name: ${name}`);
    if (f.repeatsStored(cameraPresetKey({ manufacturer: typed.manufacturer, model: typed.model, serial: typed.serial }))) return;
    const action = editingId ? 'Updating' : 'Adding';
    void logDebug(`${action} camera preset: ${name}`);
    void logInfo(C, `Final film format: ${typed.cameraType}`);
    const record: CameraPresetInput = {
      id: editingId ?? String(Date.now()),
      name,
      manufacturer: typed.manufacturer,
      model: typed.model,
      serial: typed.serial,
      film_format: typed.cameraType,
      supported_frame_sizes: typed.sizes,
      interchangeable_backs: typed.backs,
      ...f.stamps(),
    };
    void logInfo(C, `Preset object to save: ${JSON.stringify(record, null, 2)}`);
    const write = async () => {
      try {
        await saveCameraPreset(record);
      } catch (error) {
        const text = `Failed to ${editingId ? 'update' : 'add'} camera preset: ${String(error)}`;
        void logError(C, text);
        void logDebug(text);
        throw error;
      }
      void logInfo(C, 'Camera preset saved successfully to backend');
      void logDebug('Camera preset saved successfully');
    };
    if (await f.store(write)) {
      void logInfo(C, 'Presets reloaded from backend');
      void logInfo(C, 'Form reset and editing state cleared');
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
    f.startEdit(p.id, {
      manufacturer: p.manufacturer ?? '',
      model: p.model ?? '',
      serial: p.serial ?? '',
      cameraType: type,
      sizes,
      backs: Boolean(p.interchangeable_backs),
    });
    const joined = `${p.manufacturer ?? ''} ${p.model ?? ''}`;
    if (p.name !== joined) {
      f.setCustomName(p.name);
      void logInfo(C, `Using custom name: ${p.name}`);
    } else {
      f.setCustomName(null);
      void logInfo(C, `Using auto-generated name: ${joined}`);
    }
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
        <FormHeadingRow form={f} kind="camera" naming={{ autoName, limitWidth: true, emptyResets: true }} />
        <div className="form-grid">
          <FormTextField label="Manufacturer" placeholder="e.g., Nikon, Canon" value={form.manufacturer}
            onChange={(v) => f.setField('manufacturer', v)} />
          <FormTextField label="Model" placeholder="e.g., F3, AE-1" value={form.model} onChange={(v) => f.setField('model', v)} />
          <FormTextField label="Serial" optional note="(Optional)" placeholder="e.g., 2001234" value={form.serial}
            onChange={(v) => f.setField('serial', v)} />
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
            <input type="checkbox" checked={form.backs} onChange={(e) => f.setField('backs', e.target.checked)} />
            Interchangeable backs <span className="optional-text">(the mobile app can park a roll and load another)</span>
          </label>
        </div>
        <SaveButton editing={!!editingId} name={presetName} word="Camera" onSave={() => void save()} />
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
