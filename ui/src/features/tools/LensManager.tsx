// The lens manager: stored lenses with type and focal-range filters, icons
// picked on the cards, and the form that adds or edits one lens.
import { useEffect, useMemo, useRef, useState } from 'react';
import { ConfirmModal } from '../../components/dialogs';
import { activateOnKey } from '../../components/keyboard';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { deleteLensPreset, loadLensPresets, saveLensPreset, type LensPresetInput } from '../../lib/commands';
import { LENS_ICONS, lensIconImage, lensIconKeyForFocal } from '../../lib/presets/catalogue';
import { buildPresetSections, lensPresetKey, lensSearchFields, searchScoreFor } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { LensPreset } from '../../types/backend';
import { IconPicker } from './IconPicker';
import { ImportFlow, useImportFlow } from './ImportFlow';
import { cleanLensModel, isNumberText, lensName, lensSpecLine, nowStamp, readWholeNumber } from './labels';
import { ManageSection, ManagerHeader, useCardActions, type CardActions, type CardParts } from './ManagerLayout';
import type { ShowAlert } from './show-alert';
import { exportPresets } from './transfer';
import { usePresetDelete } from './usePresetDelete';
import { scrollToolsToTop } from './scroll';
import { shownPresets, useFilterLog, useManagerList } from './useManagerList';

type LensType = 'prime' | 'zoom';
type Band = 'wide' | 'standard' | 'telephoto';

interface LensForm {
  lensName: string;
  manufacturer: string;
  model: string;
  focalMin: string;
  focalMax: string;
  apertureMax: string;
  apertureMin: string;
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

const BANDS: { value: Band; label: string; test: (n: number) => boolean }[] = [
  { value: 'wide', label: 'Wide (< 35mm)', test: (n) => n < 35 },
  { value: 'standard', label: 'Standard (35-85mm)', test: (n) => n >= 35 && n <= 85 },
  { value: 'telephoto', label: 'Telephoto (> 85mm)', test: (n) => n > 85 },
];

const isZoom = (p: Pick<LensPreset, 'focal_min' | 'focal_max'>) => !!p.focal_max && p.focal_max !== p.focal_min;

function lensIconChoices() {
  return LENS_ICONS.map((key) => ({ key, image: lensIconImage(key, '') }));
}

function bandLine(p: LensPreset, search: string): string {
  const focal = readWholeNumber(p.focal_min);
  // The search text as typed: " wide" is a text search, not the band.
  switch (search.toLowerCase()) {
    case 'wide':
      return `Preset "${p.name}" matches Wide filter (${focal}mm < 35mm)`;
    case 'standard':
      return `Preset "${p.name}" matches Standard filter (${focal}mm between 35-85mm)`;
    case 'telephoto':
      return `Preset "${p.name}" matches Telephoto filter (${focal}mm > 85mm)`;
    default:
      return `Preset "${p.name}" matches text filter "${search}"`;
  }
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

export function LensManager({ showAlert }: { showAlert: ShowAlert }) {
  const list = useManagerList<LensPreset>(
    () => loadLensPresets(),
    (loaded) => console.log(`Loaded ${loaded.length} lens presets`),
    (error) => console.error('Failed to load lens presets:', error),
  );
  const { usage, togglePin } = usePresetUsageState();
  const [typeFilter, setTypeFilter] = useState<'all' | LensType>('all');
  const [bandFilter, setBandFilter] = useState<Band[]>([]);

  const shown = useMemo(
    () =>
      shownPresets(
        list.presets,
        (p) => {
          if (typeFilter === 'zoom' && !isZoom(p)) return false;
          if (typeFilter === 'prime' && isZoom(p)) return false;
          if (bandFilter.length === 0) return true;
          const n = readWholeNumber(p.focal_min);
          return n !== null && BANDS.some((b) => bandFilter.includes(b.value) && b.test(n));
        },
        list.search,
        (p, q) => searchScoreFor(p, q, lensSearchFields),
        list.sort,
      ),
    [list.presets, typeFilter, bandFilter, list.search, list.sort],
  );
  const sections = useMemo(
    () => buildPresetSections(shown, lensPresetKey, usage, 'lens', {}),
    [shown, usage],
  );
  useFilterLog('LensManager', shown, list.presets.length, list.search, bandLine, undefined, !list.loading);

  const typeOptions = [
    ...(list.presets.some((p) => !isZoom(p)) ? [{ value: 'prime', label: 'Prime' }] : []),
    ...(list.presets.some(isZoom) ? [{ value: 'zoom', label: 'Zoom' }] : []),
  ];
  const bandOptions = BANDS.filter((b) =>
    list.presets.some((p) => {
      const n = readWholeNumber(p.focal_min);
      return n !== null && b.test(n);
    }),
  ).map((b) => ({ value: b.value, label: b.label }));

  const filterGroups: FilterGroup[] = [];
  if (typeOptions.length > 0) {
    filterGroups.push({
      label: 'Lens Type',
      options: typeOptions,
      selectedValues: new Set(typeFilter === 'all' ? [] : [typeFilter]),
      onToggle: (v: string) => setTypeFilter((cur) => (cur === v ? 'all' : (v as LensType))),
      multiSelect: false,
    });
  }
  if (bandOptions.length > 0) {
    filterGroups.push({
      label: 'Focal Length',
      options: bandOptions,
      selectedValues: new Set(bandFilter),
      onToggle: (v: string) =>
        setBandFilter((cur) => (cur.includes(v as Band) ? cur.filter((x) => x !== v) : [...cur, v as Band])),
      multiSelect: true,
    });
  }

  // ---- the form ----
  const [form, setForm] = useState<LensForm>(EMPTY_FORM);
  const formRef = useRef(form);
  formRef.current = form;
  const [lensType, setLensType] = useState<LensType>('prime');
  const [editingId, setEditingId] = useState<string | null>(null);
  const [customName, setCustomName] = useState<string | null>(null);
  const [renaming, setRenaming] = useState(false);
  const [customIcon, setCustomIcon] = useState<string | null>(null);
  const [picker, setPicker] = useState<{ open: boolean; target: string }>({ open: false, target: 'new-lens' });

  // A prime lens has one focal length.
  useEffect(() => {
    if (lensType === 'prime' && form.focalMin !== '' && form.focalMax !== form.focalMin) {
      setForm((f) => ({ ...f, focalMax: f.focalMin }));
    }
  }, [lensType, form.focalMin, form.focalMax]);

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
    setForm({ ...formRef.current, [key]: value });
  };

  const resetForm = () => {
    setForm(EMPTY_FORM);
    setEditingId(null);
    setCustomName(null);
    setCustomIcon(null);
  };

  const save = async () => {
    const f = formRef.current;
    if (f.manufacturer === '' || f.focalMin === '' || f.apertureMax === '') {
      showAlert('Please fill in Manufacturer, Min Focal Length, and Max Aperture', 'warning');
      return;
    }
    const cleaned = cleanLensModel(f.manufacturer, f.model);
    const name = customName ? customName : lensName({ ...nameFields, ...f });
    if (!editingId) {
      const key = lensPresetKey({ lens_name: name, focal_min: f.focalMin, focal_max: f.focalMax, aperture_max: f.apertureMax });
      const match = list.presets.find((p) => lensPresetKey(p) === key);
      if (key !== '' && match) {
        showAlert(`A preset for this lens already exists ("${match.name}"). Select it and choose Edit to change it.`, 'warning');
        return;
      }
    }
    const now = nowStamp();
    const stored = editingId ? list.presets.find((p) => p.id === editingId) : undefined;
    const record: Record<string, unknown> = { id: editingId ?? String(Date.now()), name, lens_name: name };
    if (cleaned.manufacturer !== '') record.manufacturer = cleaned.manufacturer;
    if (cleaned.model !== '') record.model = cleaned.model;
    record.focal_min = f.focalMin;
    if (f.focalMax !== '') record.focal_max = f.focalMax;
    record.aperture_max = f.apertureMax;
    if (f.apertureMin !== '') record.aperture_min = f.apertureMin;
    record.lens_serial = f.serial === '' ? null : f.serial;
    record.icon = customIcon ?? lensIconKeyForFocal(f.focalMin);
    record.created = editingId ? (stored?.created || now) : now;
    record.modified = now;
    try {
      await saveLensPreset(record as unknown as LensPresetInput);
      await list.reload();
      resetForm();
      list.setSelectedId(null);
    } catch (error) {
      showAlert(`Failed to ${editingId ? 'update' : 'add'} lens: ${String(error)}`, 'error');
    }
  };

  const edit = () => {
    const p = list.selected;
    if (!p) return;
    const f: LensForm = {
      lensName: p.lens_name ?? '',
      manufacturer: p.manufacturer ?? '',
      model: p.model ?? '',
      focalMin: p.focal_min ?? '',
      focalMax: p.focal_max ?? '',
      apertureMax: p.aperture_max ?? '',
      apertureMin: p.aperture_min ?? '',
      serial: p.lens_serial ?? '',
    };
    setForm(f);
    setEditingId(p.id);
    const expected =
      lensName(f) ||
      `${p.lens_name ?? ''} ${p.focal_min ?? ''}mm${p.aperture_max ? ` ƒ/${p.aperture_max}` : ''}`;
    setCustomName(p.name !== expected ? p.name : null);
    setCustomIcon(p.icon ?? null);
    setLensType(isZoom(p) ? 'zoom' : 'prime');
    scrollToolsToTop();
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
        <div className="flex-between section-header-row">
          <h3 className="section-title-small">{editingId ? 'Edit lens preset' : 'Add a new lens'}</h3>
          {editingId && (
            <button type="button" className="btn-cancel" onClick={resetForm}>
              Cancel Edit
            </button>
          )}
        </div>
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
          <div className="form-field">
            <label className="form-label-small">Manufacturer *</label>
            <input className="form-input" placeholder="e.g., Sigma" value={form.manufacturer}
              onChange={(e) => setForm({ ...formRef.current, manufacturer: e.target.value })} />
          </div>
          <div className="form-field">
            <label className="form-label-small-optional">
              Model <span className="optional-text">(without manufacturer, optional)</span>
            </label>
            <input className="form-input" placeholder="e.g., 85mm f/1.4 DG DN Art" value={form.model}
              onChange={(e) => setForm({ ...formRef.current, model: e.target.value })} />
          </div>
          <div className="form-field">
            <label className="form-label-small-optional">
              Serial <span className="optional-text">(Optional)</span>
            </label>
            <input className="form-input" placeholder="e.g., 51620342" value={form.serial}
              onChange={(e) => setForm({ ...formRef.current, serial: e.target.value })} />
          </div>
          <div className="form-field">
            <label className="form-label-small">Min Focal Length (mm) *</label>
            <input className="form-input" placeholder="e.g., 85" inputMode="decimal" value={form.focalMin}
              onChange={(e) => setNumber('focalMin', e.target.value)} />
          </div>
          <div className={prime ? 'form-field is-dimmed' : 'form-field'}>
            <label className="form-label-small-optional">Max Focal Length (mm)</label>
            <input className="form-input" placeholder="e.g., 135" inputMode="decimal" value={form.focalMax} disabled={prime}
              onChange={(e) => setNumber('focalMax', e.target.value)} />
          </div>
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
              <button type="button" className={editingId ? 'btn-add-update update' : 'btn-add-update'} onClick={() => void save()}>
                {editingId ? `Update ${presetName || 'Lens'}` : `+ Add ${presetName || 'Lens'}`}
              </button>
            </div>
          </div>
          <div className="form-field">
            <label className="form-label-small">Max Aperture (f/) *</label>
            <input className="form-input" placeholder="e.g., 1.4" inputMode="decimal" value={form.apertureMax}
              onChange={(e) => setNumber('apertureMax', e.target.value)} />
          </div>
          <div className={prime ? 'form-field is-dimmed' : 'form-field'}>
            <label className="form-label-small-optional">
              Min Aperture (f/) <small className="optional-text">at longest focal length</small>
            </label>
            <input className="form-input" placeholder="e.g., 16" inputMode="decimal" value={form.apertureMin} disabled={prime}
              onChange={(e) => setNumber('apertureMin', e.target.value)} />
          </div>
        </div>
      </div>
      <ManageSection<LensPreset, null>
        kind="lenses"
        list={list}
        count={shown.length}
        filterGroups={filterGroups}
        showClear={typeFilter !== 'all' || bandFilter.length > 0 || list.search.trim() !== ''}
        onClear={() => {
          setTypeFilter('all');
          setBandFilter([]);
          list.setSearch('');
        }}
        sections={sections}
        keyOf={lensPresetKey}
        usage={usage}
        actions={actions}
        body={lensCard}
        extra={null}
      />
      <ConfirmModal
        open={deletion.open}
        onClose={deletion.close}
        onConfirm={() => void deletion.confirm()}
        title="Confirm Delete"
        message={deletion.message}
        confirmStyle="danger"
      />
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
