// The lens manager: stored lenses with type and focal-range filters, icons
// picked on the cards, and the form that adds or edits one lens.
import { useEffect, useState, type Dispatch, type SetStateAction } from 'react';
import { activateOnKey } from '../../components/keyboard';
import { deleteLensPreset, loadLensPresets, saveLensPreset, type LensPresetInput } from '../../lib/commands';
import { LENS_ICONS, lensIconImage, lensIconKeyForFocal } from '../../lib/presets/icon-keys';
import { lensPresetKey, lensSearchFields } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { LensPreset } from '../../types/backend';
import { IconPicker } from './IconPicker';
import { ImportFlow, useImportFlow } from './ImportFlow';
import { cleanLensModel, isNumberText, lensName, lensSpecLine, type LensNameFields } from './labels';
import { bandLine, isZoom, lensFilterGroups, NO_FILTERS, passesFilters, type LensFilters, type LensType } from './lens-list';
import { FormHeadingRow, FormTextField, SaveButton } from './ManagerFormParts';
import { DeleteConfirm, ManageSection, ManagerHeader, useCardActions, type CardActions, type CardParts } from './ManagerLayout';
import type { ShowAlert } from './show-alert';
import { exportPresets } from './transfer';
import { useManagerForm } from './useManagerForm';
import { usePresetDelete } from './usePresetDelete';
import { useManagerList, useShownList } from './useManagerList';

interface LensForm extends LensNameFields {
  lensName: string;
  serial: string;
}

const EMPTY_FORM: LensForm = {
  lensName: '',
  manufacturer: '',
  model: '',
  focalMin: '',
  focalMax: '',
  apertureMax: '',
  apertureMin: '',
  serial: '',
};

function lensIconChoices() {
  return LENS_ICONS.map((key) => ({ key, image: lensIconImage(key, '') }));
}

function lensCard(p: LensPreset, _extra: null, actions: CardActions): CardParts {
  return {
    icon: (
      <div
        className="preset-card-icon"
        title="Click to change icon"
        role="button"
        tabIndex={0}
        aria-label="Change icon"
        onClick={(e) => {
          e.stopPropagation();
          actions.icon(p.id);
        }}
        onKeyDown={activateOnKey(() => actions.icon(p.id))}
      >
        <img className="preset-card-icon-image" src={lensIconImage(p.icon, p.focal_min)} alt="" />
      </div>
    ),
    content: (
      <>
        <div className="preset-card-title">{p.lens_name}</div>
        <div className="preset-card-subtitle">
          {`${p.focal_min}mm `}
          {p.aperture_max ? `• ƒ/${p.aperture_max}` : ''}
        </div>
      </>
    ),
  };
}

/** The form's lens type; a prime lens has one focal length, so its longest
 *  follows its shortest. */
function useLensType(form: LensForm, setForm: Dispatch<SetStateAction<LensForm>>) {
  const type = useState<LensType>('prime');
  const [lensType] = type;
  useEffect(() => {
    if (lensType === 'prime' && form.focalMin !== '' && form.focalMax !== form.focalMin) {
      setForm((f) => ({ ...f, focalMax: f.focalMin }));
    }
  }, [lensType, form.focalMin, form.focalMax]);
  return type;
}

export function LensManager({ showAlert }: { showAlert: ShowAlert }) {
  const list = useManagerList<LensPreset>(
    () => loadLensPresets(),
    (loaded) => console.log(`Loaded ${loaded.length} lens presets`),
    (error) => console.error('Failed to load lens presets:', error),
  );
  const { usage, togglePin } = usePresetUsageState();
  const [filters, setFilters] = useState<LensFilters>(NO_FILTERS);
  const { shown, sections } = useShownList('LensManager', list, filters, passesFilters, lensSearchFields, lensPresetKey, usage, 'lens', {
    perPreset: bandLine,
  });

  const filterGroups = lensFilterGroups(list.presets, filters, setFilters);

  // ---- the form ----
  const f = useManagerForm<LensForm, LensPreset>('lens', EMPTY_FORM, list, lensPresetKey, showAlert);
  const { form, setForm, editingId, customName, setCustomName, customIcon, setCustomIcon } = f;
  const [lensType, setLensType] = useLensType(form, setForm);
  const [renaming, setRenaming] = useState(false);
  const [picker, setPicker] = useState<{ open: boolean; target: string }>({ open: false, target: 'new-lens' });

  const nameFields = {
    manufacturer: form.manufacturer,
    model: form.model,
    focalMin: form.focalMin,
    focalMax: form.focalMax,
    apertureMax: form.apertureMax,
    apertureMin: form.apertureMin,
  };
  const autoName = lensName(nameFields) || null;
  const presetName = customName ? customName : autoName;

  const setNumber = (key: 'focalMin' | 'focalMax' | 'apertureMax' | 'apertureMin', value: string) => {
    if (!isNumberText(value)) return;
    f.setField(key, value);
  };

  const save = async () => {
    const typed = f.latest();
    if (typed.manufacturer === '' || typed.focalMin === '' || typed.apertureMax === '') {
      showAlert('Please fill in Manufacturer, Min Focal Length, and Max Aperture', 'warning');
      return;
    }
    const cleaned = cleanLensModel(typed.manufacturer, typed.model);
    const name = customName ? customName : lensName({ ...nameFields, ...typed });
    if (f.repeatsStored(lensPresetKey({ lens_name: name, focal_min: typed.focalMin, focal_max: typed.focalMax, aperture_max: typed.apertureMax }))) {
      return;
    }
    const { created, modified } = f.stamps();
    const record: Record<string, unknown> = { id: editingId ?? String(Date.now()), name, lens_name: name };
    if (cleaned.manufacturer !== '') record.manufacturer = cleaned.manufacturer;
    if (cleaned.model !== '') record.model = cleaned.model;
    record.focal_min = typed.focalMin;
    if (typed.focalMax !== '') record.focal_max = typed.focalMax;
    record.aperture_max = typed.apertureMax;
    if (typed.apertureMin !== '') record.aperture_min = typed.apertureMin;
    record.lens_serial = typed.serial === '' ? null : typed.serial;
    record.icon = customIcon ?? lensIconKeyForFocal(typed.focalMin);
    record.created = created;
    record.modified = modified;
    await f.store(() => saveLensPreset(record as unknown as LensPresetInput));
  };

  const edit = () => {
    const p = list.selected;
    if (!p) return;
    const fields: LensForm = {
      lensName: p.lens_name ?? '',
      manufacturer: p.manufacturer ?? '',
      model: p.model ?? '',
      focalMin: p.focal_min ?? '',
      focalMax: p.focal_max ?? '',
      apertureMax: p.aperture_max ?? '',
      apertureMin: p.aperture_min ?? '',
      serial: p.lens_serial ?? '',
    };
    f.startEdit(p.id, fields);
    const expected =
      lensName(fields) ||
      `${p.lens_name ?? ''} ${p.focal_min ?? ''}mm${p.aperture_max ? ` ƒ/${p.aperture_max}` : ''}`;
    setCustomName(p.name !== expected ? p.name : null);
    setCustomIcon(p.icon ?? null);
    setLensType(isZoom(p) ? 'zoom' : 'prime');
  };

  const pickIcon = (key: string) => {
    const target = picker.target;
    setPicker({ open: false, target: 'new-lens' });
    if (target === 'new-lens') {
      setCustomIcon(key);
      return;
    }
    const lens = list.presets.find((p) => p.id === target);
    if (!lens) return;
    const updated = { ...lens, icon: key };
    list.setPresets((cur) => cur.map((p) => (p.id === target ? updated : p)));
    saveLensPreset(updated as unknown as LensPresetInput).catch((error: unknown) => {
      console.error('Failed to update lens icon:', error);
      // The card goes back to the icon that is stored.
      list.setPresets((cur) => cur.map((p) => (p === updated ? lens : p)));
    });
  };

  const deletion = usePresetDelete('lens', list, deleteLensPreset, showAlert);

  const imports = useImportFlow('lenses', showAlert, list.reload);
  const actions = useCardActions({
    select: list.toggleSelected,
    edit,
    remove: deletion.ask,
    togglePin,
    icon: (id) => setPicker({ open: true, target: id }),
  });

  if (list.loading) return <div className="content-wrapper">Loading lenses...</div>;

  const spec = lensSpecLine({ ...nameFields, serial: form.serial });
  const prime = lensType === 'prime';

  return (
    <div className="content-wrapper">
      <ManagerHeader kind="lenses" onExport={() => void exportPresets('lenses', showAlert)} onImport={imports.start} />
      <div className="add-new-section">
        <FormHeadingRow form={f} kind="lens" />
        <div className="lens-type-toggle">
          <span className="form-label-small">Lens Type:</span>
          <span className={prime ? 'lens-type-label active' : 'lens-type-label'}>Prime</span>
          <label className="toggle-switch">
            <input
              type="checkbox"
              aria-label="Zoom lens"
              checked={!prime}
              onChange={(e) => setLensType(e.target.checked ? 'zoom' : 'prime')}
            />
            <span className="toggle-slider" />
          </label>
          <span className={prime ? 'lens-type-label' : 'lens-type-label active'}>Zoom</span>
        </div>
        <div className="preset-form-grid lens-form-grid">
          <FormTextField label="Manufacturer *" placeholder="e.g., Sigma" value={form.manufacturer}
            onChange={(v) => f.setField('manufacturer', v)} />
          <FormTextField label="Model" optional note="(without manufacturer, optional)" placeholder="e.g., 85mm f/1.4 DG DN Art"
            value={form.model} onChange={(v) => f.setField('model', v)} />
          <FormTextField label="Serial" optional note="(Optional)" placeholder="e.g., 51620342" value={form.serial}
            onChange={(v) => f.setField('serial', v)} />
          <FormTextField label="Min Focal Length (mm) *" placeholder="e.g., 85" inputMode="decimal" value={form.focalMin}
            onChange={(v) => setNumber('focalMin', v)} />
          <FormTextField label="Max Focal Length (mm)" optional dimmed={prime} placeholder="e.g., 135" inputMode="decimal"
            value={form.focalMax} disabled={prime} onChange={(v) => setNumber('focalMax', v)} />
          <div className="form-field lens-preview-box">
            <div
              className="preset-preview-container has-custom-icon"
              title="Click to change icon"
              role="button"
              tabIndex={0}
              aria-label="Change icon"
              onClick={() => setPicker({ open: true, target: 'new-lens' })}
              onKeyDown={activateOnKey(() => setPicker({ open: true, target: 'new-lens' }))}
            >
              <img
                className="preset-preview-icon"
                src={form.focalMin !== '' ? lensIconImage(customIcon, form.focalMin) : lensIconImage('lenses/lens-small.svg', '')}
                alt=""
              />
            </div>
            <div className="lens-preview-text">
              {renaming ? (
                <input
                  className="lens-name-input"
                  autoFocus
                  value={customName ?? autoName ?? ''}
                  onChange={(e) => setCustomName(e.target.value)}
                  onBlur={() => setRenaming(false)}
                  onKeyDown={(e) => {
                    if (e.key === 'Enter') setRenaming(false);
                    else if (e.key === 'Escape') {
                      e.stopPropagation();
                      setCustomName(null);
                      setRenaming(false);
                    }
                  }}
                />
              ) : (
                <div className="lens-preview-name" title={presetName ? 'Click to rename preset' : undefined}
                  tabIndex={presetName ? 0 : undefined}
                  onClick={() => presetName && setRenaming(true)}
                  onKeyDown={activateOnKey(() => presetName && setRenaming(true))}>
                  {presetName || 'Lens name'}
                </div>
              )}
              <div className="lens-preview-spec">{spec ?? 'Enter lens details...'}</div>
              <SaveButton editing={!!editingId} name={presetName} word="Lens" onSave={() => void save()} />
            </div>
          </div>
          <FormTextField label="Max Aperture (f/) *" placeholder="e.g., 1.4" inputMode="decimal" value={form.apertureMax}
            onChange={(v) => setNumber('apertureMax', v)} />
          <FormTextField label="Min Aperture (f/)" optional note={<small className="optional-text">at longest focal length</small>}
            dimmed={prime} placeholder="e.g., 16" inputMode="decimal" value={form.apertureMin} disabled={prime}
            onChange={(v) => setNumber('apertureMin', v)} />
        </div>
      </div>
      <ManageSection<LensPreset, null>
        kind="lenses"
        list={list}
        count={shown.length}
        filterGroups={filterGroups}
        showClear={filters.type !== 'all' || filters.bands.length > 0 || list.search.trim() !== ''}
        onClear={() => {
          setFilters(NO_FILTERS);
          list.setSearch('');
        }}
        sections={sections}
        keyOf={lensPresetKey}
        usage={usage}
        actions={actions}
        body={lensCard}
        extra={null}
      />
      <DeleteConfirm deletion={deletion} />
      <IconPicker
        open={picker.open}
        title="Select Lens Icon"
        icons={lensIconChoices()}
        selected={picker.target === 'new-lens' ? customIcon : list.presets.find((p) => p.id === picker.target)?.icon}
        onPick={pickIcon}
        onClose={() => setPicker({ open: false, target: 'new-lens' })}
      />
      <ImportFlow flow={imports} />
    </div>
  );
}
