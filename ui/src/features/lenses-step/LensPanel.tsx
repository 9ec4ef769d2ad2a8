// The frame selector's left pane: the batch lens list, the "My Lenses"
// drawer of stored presets, the lens form and the icon picker.
import { memo, useEffect, useMemo, useRef, useState } from 'react';
import { AlertModal, Modal } from '../../components/dialogs';
import { FilterChipGroup } from '../../components/FilterChipGroups';
import { activateOnKey, keepFocusNear, pickable } from '../../components/keyboard';
import { PresetMarks } from '../../components/presets/PresetMarks';
import { PresetSectionHeader } from '../../components/presets/PresetSectionHeader';
import { errorMessage } from '../../lib/errors';
import { LENS_ICONS, lensIconImage, lensIconImageForKey, lensIconKeyForFocal } from '../../lib/presets/catalogue';
import { lensPresetKey } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { LensPreset } from '../../types/backend';
import type { BatchLens, CameraData } from '../../types/wizard';
import {
  drawerBand,
  hasLensFilter,
  NO_LENS_FILTER,
  seenTypesAndBands,
  toggleBand,
  toggleType,
  type FocalBand,
  type LensFilterState,
  type LensTypeChoice,
} from './lens-filters';
import { cameraKeyAndName, lensPresetSections, presetLensName, rangeFields, saveLens, useStoredLensPresets } from './lens-presets';
import { PresetSaveOptions } from './PresetSaveOptions';
import {
  autoLensName,
  EMPTY_LENS_FORM,
  isDecimalInput,
  formFromLens,
  lensApertureMax,
  lensFocalMin,
  lensName,
  type LensFormFields,
  type LensType,
} from './lens-text';

export interface LensPanelProps {
  lenses: BatchLens[];
  active: BatchLens | null;
  camera: CameraData | null;
  onSelect: (lens: BatchLens | null) => void;
  onAppend: (lens: BatchLens) => void;
  onRemove: (lens: BatchLens) => void;
  onReplace: (old: BatchLens, entry: BatchLens) => void;
  onIcon: (lens: BatchLens, icon: string) => void;
}

const TYPE_LABELS: Record<LensTypeChoice, string> = { zoom: 'Zoom', prime: 'Prime' };
const BAND_LABELS: Record<FocalBand, string> = { wide: 'Wide', standard: 'Standard', telephoto: 'Telephoto' };

type FormKey = Exclude<keyof LensFormFields, 'lensName' | 'name'>;
const NUMBER_FIELDS = new Set<FormKey>(['focalMin', 'focalMax', 'apertureMax', 'apertureMin']);

interface StartPoint {
  fields: LensFormFields;
  id?: string;
  icon?: string;
}

/** A stored preset is already in the batch list when its own name, focal length and aperture match an entry. */
export function presetInBatch(p: LensPreset, lenses: readonly BatchLens[]): boolean {
  const name = presetLensName(p);
  return lenses.some((l) => lensName(l) === name && lensFocalMin(l) === p.focal_min && lensApertureMax(l) === p.aperture_max);
}

export function batchLensFromPreset(p: LensPreset): BatchLens {
  const name = presetLensName(p);
  const lens: BatchLens = {
    id: p.id,
    name,
    lens_name: name,
    manufacturer: p.manufacturer ?? '',
    model: p.model ?? '',
    focalMin: p.focal_min,
    apertureMax: p.aperture_max,
    lensSerial: p.lens_serial ?? '',
    icon: p.icon || lensIconKeyForFocal(p.focal_min),
  };
  if (p.focal_max) lens.focalMax = p.focal_max;
  if (p.aperture_min) lens.apertureMin = p.aperture_min;
  return lens;
}

function InfoBadge({ text }: { text: string }) {
  return (
    <span className="lens-form__info" title={text} aria-label={text}>
      i
    </span>
  );
}

// Drawn again only when its own properties change, not with each batch of
// thumbnails that the strips beside it receive.
export const LensPanel = memo(function LensPanel({ lenses, active, camera, onSelect, onAppend, onRemove, onReplace, onIcon }: LensPanelProps) {
  const { presets, setPresets, reload } = useStoredLensPresets();
  const usage = usePresetUsageState();
  const [drawerOpen, setDrawerOpen] = useState(false);
  const [drawerWide, setDrawerWide] = useState(false);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<LensFilterState>(NO_LENS_FILTER);
  const [hoverId, setHoverId] = useState<string | null>(null);

  const [formOpen, setFormOpen] = useState(false);
  const [fields, setFields] = useState<LensFormFields>({ ...EMPTY_LENS_FORM });
  const [type, setType] = useState<LensType>('prime');
  const [editing, setEditing] = useState<BatchLens | null>(null);
  const [start, setStart] = useState<StartPoint | null>(null);
  const [changed, setChanged] = useState(false);
  const [savingNew, setSavingNew] = useState(false);
  const [namingText, setNamingText] = useState('');
  // A name the user typed stays until the user changes it: `keptName` is
  // the edited lens's own name (not the automatic one of its values),
  // `typedText` the "Lens Name:" text typed by hand.
  const [keptName, setKeptName] = useState(false);
  const [typedText, setTypedText] = useState(false);
  const [iconFor, setIconFor] = useState<BatchLens | null>(null);
  const [alert, setAlert] = useState<string | null>(null);

  useEffect(() => {
    void reload();
  }, [reload]);

  // ---- drawer ----
  const offered = useMemo(() => presets.filter((p) => !presetInBatch(p, lenses)), [presets, lenses]);
  const seen = useMemo(() => seenTypesAndBands(presets, drawerBand), [presets]);
  const sections = useMemo(
    () => lensPresetSections(offered, { search, filter, bandOf: drawerBand, usage: usage.usage, camera, sortByName: false }),
    [offered, search, filter, usage.usage, camera],
  );
  const { cameraKey } = cameraKeyAndName(camera);
  const drawerEmpty = sections.every((s) => s.items.length === 0);

  const toggleDrawer = () => {
    if (!drawerOpen) {
      setFormOpen(false);
      // The drawer lists what is stored each time it opens.
      void reload();
    }
    setDrawerOpen((o) => !o);
  };

  const addFromPreset = (p: LensPreset) => onAppend(batchLensFromPreset(p));
  // Where the keyboard goes once the drawer's last row has joined the batch.
  const searchRef = useRef<HTMLInputElement>(null);
  const drawerSearch = () => searchRef.current;

  // ---- form ----
  const resetForm = () => {
    setFields({ ...EMPTY_LENS_FORM });
    setType('prime');
    setEditing(null);
    setStart(null);
    setChanged(false);
    setSavingNew(false);
    setNamingText('');
    setKeptName(false);
    setTypedText(false);
  };

  const withAutoName = (next: LensFormFields, t: LensType): LensFormFields => {
    const follow = t === 'prime' && next.focalMin !== '' && next.focalMax !== next.focalMin ? { ...next, focalMax: next.focalMin } : next;
    if (keptName) return follow;
    const name = autoLensName(follow, t);
    if (name && !typedText) setNamingText(name);
    return { ...follow, name };
  };

  const markChanged = (key: keyof LensFormFields, value: string) => {
    const base = start ? (start.fields[key] ?? '') : '';
    if (start ? value !== base : value.trim() !== '') setChanged(true);
  };

  const changeField = (key: FormKey, value: string) => {
    if (NUMBER_FIELDS.has(key) && !isDecimalInput(value)) return;
    // The serial is no part of the name.
    setFields(key === 'lensSerial' ? { ...fields, lensSerial: value } : withAutoName({ ...fields, [key]: value }, type));
    markChanged(key, value);
  };

  const typeNamingText = (text: string) => {
    setNamingText(text);
    setTypedText(true);
  };

  const changeType = (t: LensType) => {
    setType(t);
    setFields(withAutoName(fields, t));
  };

  const openAdd = () => {
    if (formOpen && !editing) {
      setFormOpen(false);
      return;
    }
    setDrawerOpen(false);
    resetForm();
    setFormOpen(true);
  };

  const openEdit = () => {
    if (formOpen && editing) {
      setFormOpen(false);
      setEditing(null);
      return;
    }
    if (!active) return;
    setDrawerOpen(false);
    const f = formFromLens(active);
    const t: LensType = f.focalMax && f.focalMax !== f.focalMin ? 'zoom' : 'prime';
    setFields(f);
    setType(t);
    setKeptName(f.name !== '' && f.name !== autoLensName(f, t));
    setTypedText(false);
    setStart({ fields: f, id: typeof active.id === 'string' ? active.id : undefined, icon: active.icon });
    setEditing(active);
    setChanged(false);
    setSavingNew(false);
    setNamingText('');
    setFormOpen(true);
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
    resetForm();
    setFormOpen(false);
  };

  const putPreset = (stored: LensPreset, replacing?: string) => {
    setPresets((list) => {
      const at = list.findIndex((p) => p.id === stored.id || (replacing !== undefined && p.id === replacing));
      if (at < 0) return [...list, stored];
      const next = [...list];
      next[at] = stored;
      return next;
    });
  };

  const updatePreset = async () => {
    const id = start?.id || `lens_${Date.now()}`;
    try {
      const stored = await saveLens({
        id,
        name: namingText.trim() || fields.name,
        lens_name: fields.name,
        manufacturer: fields.manufacturer.trim(),
        model: fields.model.trim(),
        ...rangeFields(fields),
        lens_serial: fields.lensSerial || null,
        icon: start?.icon || lensIconKeyForFocal(fields.focalMin),
      });
      putPreset(stored, id);
      setStart({ fields: { ...fields }, id: stored.id, icon: start?.icon });
      setChanged(false);
    } catch (error) {
      // Nothing was stored: the form stays changed, to try again.
      console.error('❌ Failed to update lens preset:', error);
      setAlert(`Failed to update lens preset: ${errorMessage(error)}`);
    }
  };

  const saveAsNew = () => {
    setSavingNew(true);
    setNamingText(fields.name.trim());
    setStart(null);
    setEditing(null);
  };

  const saveNewLens = async () => {
    const name = namingText.trim() || fields.name.trim();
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
      putPreset(stored);
      storedId = stored.id;
    } catch (error) {
      console.error('❌ Failed to save lens preset:', error);
      setAlert(`Failed to save lens preset: ${errorMessage(error)}`);
    }
    setSavingNew(false);
    setChanged(false);
    submit(name, storedId);
  };

  const leaveNaming = () => {
    setSavingNew(false);
    setNamingText('');
    setTypedText(false);
  };

  const cancelForm = () => {
    resetForm();
    setFormOpen(false);
  };

  const zoom = type === 'zoom';
  const showUpdate = !!editing && !savingNew;

  return (
    <div className="lens-panel">
      <div className="lens-panel__head">
        <h3>Lens Management</h3>
        <p>Add, remove, or select lenses for frame assignment</p>
      </div>
      <div
        className="lens-panel__list"
        onClick={(e) => {
          if (e.target === e.currentTarget) onSelect(null);
        }}
      >
        {lenses.length === 0 ? (
          <div className="lens-panel__empty" onClick={() => onSelect(null)}>
            <div>No lenses available</div>
            <div>Add lenses using the ADD button below</div>
          </div>
        ) : (
          lenses.map((lens, i) => {
            const isActive = lens === active;
            const apMax = lensApertureMax(lens);
            return (
              <div
                key={`${lensName(lens)}-${i}`}
                className={`lens-panel__item${isActive ? ' is-active' : ''}`}
                title={isActive ? 'Click again to deselect' : 'Select to assign to frames'}
                {...pickable(() => onSelect(isActive ? null : lens), isActive)}
                onDoubleClick={() => onRemove(lens)}
              >
                <button
                  type="button"
                  className="lens-panel__icon"
                  aria-label="Change icon"
                  onClick={(e) => {
                    e.stopPropagation();
                    setIconFor(lens);
                  }}
                  onDoubleClick={(e) => e.stopPropagation()}
                >
                  <img src={lensIconImage(lens.icon, lensFocalMin(lens))} alt="" />
                </button>
                <div className="lens-panel__text">
                  <div className="lens-panel__name">{lensName(lens)}</div>
                  <div className="lens-panel__spec">{`${lensFocalMin(lens)}mm${apMax ? ` • f/${apMax}` : ''}`}</div>
                </div>
              </div>
            );
          })
        )}
        {drawerOpen && (
          <div className={`lens-drawer${drawerWide ? ' lens-drawer--wide' : ''}`}>
            <div className="lens-drawer__head">
              <h4>My Lenses</h4>
              <button type="button" className="lens-drawer__close" aria-label="Close" onClick={() => setDrawerOpen(false)}>✕</button>
            </div>
            <input ref={searchRef} className="search-input lens-drawer__search" type="text" placeholder="Search lenses..." value={search} onChange={(e) => setSearch(e.target.value)} />
            {(seen.types.length > 0 || seen.bands.length > 0) && (
              <div className="lens-drawer__filters">
                <div className="lens-drawer__filters-title">Filter Lenses</div>
                {seen.types.length > 0 && (
                  <div className="lens-drawer__chip-row">
                    <FilterChipGroup
                      group={{
                        label: 'Type',
                        options: seen.types.map((t) => ({ value: t, label: TYPE_LABELS[t] })),
                        selectedValues: new Set(filter.type ? [filter.type] : []),
                        onToggle: (v: LensTypeChoice) => setFilter((f) => toggleType(f, v)),
                      }}
                    />
                    {filter.type && <button type="button" className="filter-clear-button" onClick={() => setFilter((f) => ({ ...f, type: null }))}>Clear</button>}
                  </div>
                )}
                {seen.bands.length > 0 && (
                  <div className="lens-drawer__chip-row">
                    <FilterChipGroup
                      group={{
                        label: 'Focal Length',
                        options: seen.bands.map((b) => ({ value: b, label: BAND_LABELS[b] })),
                        selectedValues: filter.bands,
                        onToggle: (v: FocalBand) => setFilter((f) => toggleBand(f, v)),
                        multiSelect: true,
                      }}
                    />
                    {filter.bands.size > 0 && <button type="button" className="filter-clear-button" onClick={() => setFilter((f) => ({ ...f, bands: new Set() }))}>Clear</button>}
                  </div>
                )}
              </div>
            )}
            <div className="lens-drawer__list">
              {drawerEmpty ? (
                <div className="lens-drawer__empty">
                  {search.trim() || hasLensFilter(filter) ? (
                    <><div>No matches found</div><div>Try adjusting your search or filters</div></>
                  ) : presets.length > 0 ? (
                    <><div>✓ All lenses in use</div><div>Delete a lens from the list below to add it back</div></>
                  ) : (
                    <><div>No saved lenses</div><div>Save lenses from the Tools page to quickly add them here</div></>
                  )}
                </div>
              ) : (
                // One keyed list: a row that moves to another section (a pin) keeps its element, and the focus.
                sections.flatMap((section) => [
                  section.label ? <PresetSectionHeader key={`h-${section.id}`} label={section.label} tone={section.tone} compact /> : null,
                  ...section.items.map((p) => (
                    <div
                      key={p.id}
                      className="lens-drawer__row"
                      data-preset-id={p.id}
                      {...pickable(() => addFromPreset(p))}
                      onKeyDown={activateOnKey((e) =>
                        keepFocusNear(e.currentTarget, '.lens-drawer__row', 'data-preset-id', () => addFromPreset(p), drawerSearch),
                      )}
                      onMouseEnter={() => setHoverId(p.id)}
                      onMouseLeave={() => setHoverId(null)}
                    >
                      <PresetMarks kind="lens" presetKey={lensPresetKey(p)} usage={usage.usage} onTogglePin={usage.togglePin} cameraKey={cameraKey} />
                      <img className="lens-drawer__icon" src={lensIconImage(p.icon, p.focal_min)} alt="" />
                      <div className="lens-drawer__text">
                        <div className="lens-drawer__name">{presetLensName(p) || 'Unknown Lens'}</div>
                        <div className="lens-drawer__spec">{`${p.focal_min || 'Unknown'}mm ${p.aperture_max ? `• ƒ/${p.aperture_max}` : ''}`.trim()}</div>
                      </div>
                      {hoverId === p.id && <span className="lens-drawer__plus" aria-hidden="true">+</span>}
                    </div>
                  )),
                ])
              )}
            </div>
            <button type="button" className="lens-drawer__tab" onClick={() => setDrawerWide((w) => !w)} aria-label={drawerWide ? 'Narrow the drawer' : 'Widen the drawer'}>
              {drawerWide ? '◀' : '▶'}
            </button>
          </div>
        )}
      </div>
      <div className="lens-panel__buttons">
        <button type="button" className={`btn btn-secondary lens-panel__my-lenses${drawerOpen ? ' is-active' : ''}`} onClick={toggleDrawer}>My Lenses</button>
        <div className="lens-panel__row">
          <button type="button" className="btn btn-secondary" onClick={openAdd}>{formOpen && !editing ? 'Close' : 'Add'}</button>
          <button type="button" className="btn btn-secondary" disabled={!active && !(formOpen && editing)} onClick={openEdit}>{formOpen && editing ? 'Close' : 'Edit'}</button>
          <button type="button" className="btn btn-secondary" disabled={!active} onClick={() => active && onRemove(active)}>Remove</button>
        </div>
      </div>
      {formOpen && (
        <div className="lens-form">
          <div className="lens-form__type">
            <span>Type:</span>
            <div className="lenses-switch" role="group">
              <button type="button" className={!zoom ? 'is-active' : ''} aria-pressed={!zoom} onClick={() => changeType('prime')}>Prime</button>
              <button type="button" className={zoom ? 'is-active' : ''} aria-pressed={zoom} onClick={() => changeType('zoom')}>Zoom</button>
            </div>
          </div>
          <label className="lens-form__field">
            <span>Manufacturer <span className="lens-form__req">*</span></span>
            <input className="form-input" name="manufacturer" placeholder="e.g. Minolta" value={fields.manufacturer} onChange={(e) => changeField('manufacturer', e.target.value)} />
          </label>
          <label className="lens-form__field">
            <span>Model <span className="lens-form__opt">(optional)</span></span>
            <input className="form-input" name="model" placeholder="e.g. AF 28mm" value={fields.model} onChange={(e) => changeField('model', e.target.value)} />
          </label>
          <div className="lens-form__field">
            <span>Focal length (mm) <InfoBadge text={zoom ? 'Enter both ends of the zoom range, for example 70 and 210.' : 'Prime lenses use one focal length. Switch Type to Zoom for a range.'} /></span>
            <div className="lens-form__pair">
              <input className="form-input" name="focalMin" inputMode="decimal" placeholder={zoom ? 'Min *' : 'Focal *'} value={fields.focalMin} onChange={(e) => changeField('focalMin', e.target.value)} />
              <input className="form-input" name="focalMax" inputMode="decimal" placeholder="Max" disabled={!zoom} value={fields.focalMax} onChange={(e) => changeField('focalMax', e.target.value)} />
            </div>
          </div>
          <div className="lens-form__field">
            <span>Aperture (f/) <InfoBadge text={zoom ? 'Max is the widest aperture (smallest f-number) at the short end. Min is the widest aperture at the long end, for example 4 and 5.6. Leave Min empty for a constant-aperture zoom.' : 'The widest aperture, for example 1.8.'} /></span>
            <div className="lens-form__pair">
              <input className="form-input" name="apertureMax" inputMode="decimal" placeholder="Max *" value={fields.apertureMax} onChange={(e) => changeField('apertureMax', e.target.value)} />
              <input className="form-input" name="apertureMin" inputMode="decimal" placeholder="Min" disabled={!zoom} value={fields.apertureMin} onChange={(e) => changeField('apertureMin', e.target.value)} />
            </div>
          </div>
          <label className="lens-form__field">
            <span>Serial <span className="lens-form__opt">(optional)</span></span>
            <input className="form-input" name="lensSerial" placeholder="e.g. 51620342" value={fields.lensSerial} onChange={(e) => changeField('lensSerial', e.target.value)} />
          </label>
          {changed && (
            <PresetSaveOptions
              offerUpdate={showUpdate}
              namingText={namingText}
              onNamingText={typeNamingText}
              onUpdate={updatePreset}
              onSaveAsNew={saveAsNew}
              onSave={saveNewLens}
              onCancel={start ? leaveNaming : undefined}
            />
          )}
          <div className="lens-form__actions">
            <button type="button" className="btn btn-secondary" onClick={cancelForm}>Cancel</button>
            <button type="button" className="btn btn-primary" disabled={!canSubmit} onClick={() => submit()}>{editing ? 'Update' : 'Add'}</button>
          </div>
        </div>
      )}
      <Modal open={iconFor !== null} onClose={() => setIconFor(null)} title="Select Lens Icon">
        <div className="icon-picker-grid lens-icon-grid">
          {LENS_ICONS.map((key) => (
            <button
              key={key}
              type="button"
              className={`icon-picker-button${iconFor?.icon === key ? ' selected' : ''}`}
              data-icon={key}
              onClick={() => {
                if (iconFor) onIcon(iconFor, key);
                setIconFor(null);
              }}
            >
              <img className="icon-picker-icon" src={lensIconImageForKey(key) ?? ''} alt={key.slice('lenses/'.length)} />
            </button>
          ))}
        </div>
        <div className="modal-actions">
          <button type="button" className="modal-button modal-button-secondary" onClick={() => setIconFor(null)}>Cancel</button>
        </div>
      </Modal>
      <AlertModal open={alert !== null} onClose={() => setAlert(null)} title="Error" message={alert ?? ''} type="error" />
    </div>
  );
});
