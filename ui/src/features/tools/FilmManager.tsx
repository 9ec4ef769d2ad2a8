// The film manager: stored film stocks with format and stock-type filters,
// and the form that adds or edits one film, with the icon of a custom format.
import { useMemo, useRef, useState } from 'react';
import { ConfirmModal } from '../../components/dialogs';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { activateOnKey } from '../../components/keyboard';
import { SearchableSelect } from '../../components/presets/SearchableSelect';
import { deleteFilmPreset, loadFilmPresets, saveFilmPreset, type FilmPresetInput } from '../../lib/commands';
import { FILM_ICONS, filmIconImage, filmIconKey } from '../../lib/presets/catalogue';
import { buildPresetSections, filmPresetKey, filmSearchFields, searchScoreFor } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { FilmPreset } from '../../types/backend';
import { useFilmFormats, useFilmTypes, type FormatOption } from './config';
import { IconPicker } from './IconPicker';
import { ImportFlow, useImportFlow } from './ImportFlow';
import { filmAutoName, filmFormatLabel, nowStamp } from './labels';
import { ManageSection, ManagerHeader, useCardActions, type CardParts } from './ManagerLayout';
import { PresetNameHeading } from './PresetNameHeading';
import { scrollToolsToTop } from './scroll';
import type { ShowAlert } from './show-alert';
import { exportPresets } from './transfer';
import { usePresetDelete } from './usePresetDelete';
import { shownPresets, useFilterLog, useManagerList } from './useManagerList';

const C = 'FilmManager';
export const BUILT_IN_FORMATS = ['35mm', 'medium_format', 'large_format', 'instant', 'aps', '110'];

interface FilmForm {
  manufacturer: string;
  filmName: string;
  iso: string;
  format: string;
  stockType: string;
}

const EMPTY_FORM: FilmForm = { manufacturer: '', filmName: '', iso: '', format: '', stockType: '' };

function toggleIn(list: string[], v: string): string[] {
  return list.includes(v) ? list.filter((x) => x !== v) : [...list, v];
}

function filmIconChoices() {
  return FILM_ICONS.map((key) => ({ key, image: filmIconImage(key, '') }));
}

function filmCard(p: FilmPreset, formats: FormatOption[]): CardParts {
  const fmt = p.format || '35mm';
  return {
    icon: (
      <div className="preset-card-icon">
        <img className="preset-card-icon-image" src={filmIconImage(p.icon, fmt, formats)} alt="" />
      </div>
    ),
    content: (
      <>
        <div className="preset-card-title">{p.name}</div>
        <div className="preset-card-subtitle">{filmFormatLabel(fmt, formats)}</div>
      </>
    ),
  };
}

export function FilmManager({ showAlert }: { showAlert: ShowAlert }) {
  const list = useManagerList<FilmPreset>(
    () => loadFilmPresets(),
    (loaded) => console.log(`Loaded ${loaded.length} film presets`),
    (error) => console.error('Failed to load film presets:', error),
  );
  const { usage, togglePin } = usePresetUsageState();
  const formats = useFilmFormats(C, true);
  const types = useFilmTypes(C, true);
  const [formatFilter, setFormatFilter] = useState<string[]>([]);
  const [typeFilter, setTypeFilter] = useState<string[]>([]);

  const optionsOf = (key: 'format' | 'film_stock_type', labels: { value: string; label: string }[]) =>
    [...new Set(list.presets.map((p) => p[key] ?? '').filter((v) => v !== ''))]
      .map((v) => ({ value: v, label: labels.find((l) => l.value === v)?.label ?? v }))
      .sort((a, b) => a.label.localeCompare(b.label));

  const shown = useMemo(
    () =>
      shownPresets(
        list.presets,
        (p) =>
          (formatFilter.length === 0 || formatFilter.includes(p.format ?? '')) &&
          (typeFilter.length === 0 || typeFilter.includes(p.film_stock_type ?? '')),
        list.search,
        (p, q) => searchScoreFor(p, q, filmSearchFields),
        list.sort,
      ),
    [list.presets, formatFilter, typeFilter, list.search, list.sort],
  );
  const sections = useMemo(
    () => buildPresetSections(shown, filmPresetKey, usage, 'film', {}),
    [shown, usage],
  );
  useFilterLog(C, shown, list.presets.length, list.search, (p, s) => `Preset "${p.name}" matches filter "${s}"`, undefined, !list.loading);

  const filterGroups: FilterGroup[] = [
    {
      label: 'Format',
      options: optionsOf('format', formats).map((o) => ({ ...o, icon: filmIconImage(null, o.value, formats) })),
      selectedValues: new Set(formatFilter),
      onToggle: (v: string) => setFormatFilter((cur) => toggleIn(cur, v)),
      multiSelect: true,
    },
    {
      label: 'Stock Type',
      options: optionsOf('film_stock_type', types),
      selectedValues: new Set(typeFilter),
      onToggle: (v: string) => setTypeFilter((cur) => toggleIn(cur, v)),
      multiSelect: true,
    },
  ];

  // ---- the form ----
  const [form, setForm] = useState<FilmForm>(EMPTY_FORM);
  const formRef = useRef(form);
  formRef.current = form;
  const [editingId, setEditingId] = useState<string | null>(null);
  const [customName, setCustomName] = useState<string | null>(null);
  const [customIcon, setCustomIcon] = useState<string | null>(null);
  const [pickerOpen, setPickerOpen] = useState(false);

  const autoName = filmAutoName(form.manufacturer, form.filmName, form.iso);
  const presetName = customName ? customName : autoName;
  const format = form.format === '' ? '35mm' : form.format;
  const customFormat = form.format !== '' && !BUILT_IN_FORMATS.includes(form.format);

  const resetForm = () => {
    setForm(EMPTY_FORM);
    setEditingId(null);
    setCustomName(null);
    setCustomIcon(null);
  };

  const save = async () => {
    const f = formRef.current;
    if (f.manufacturer === '' || f.filmName === '' || f.iso === '') {
      showAlert('Please fill in Make, Type, and ISO', 'warning');
      return;
    }
    const name = customName ? customName : (filmAutoName(f.manufacturer, f.filmName, f.iso) ?? '');
    const fmt = f.format === '' ? '35mm' : f.format;
    if (!editingId) {
      const key = filmPresetKey({ manufacturer: f.manufacturer, film_name: f.filmName, iso: f.iso, format: fmt });
      const match = list.presets.find((p) => filmPresetKey(p) === key);
      if (key !== '' && match) {
        showAlert(`A preset for this film already exists ("${match.name}"). Select it and choose Edit to change it.`, 'warning');
        return;
      }
    }
    const now = nowStamp();
    const stored = editingId ? list.presets.find((p) => p.id === editingId) : undefined;
    const record: Record<string, unknown> = {
      id: editingId ?? String(Date.now()),
      name,
      manufacturer: f.manufacturer,
      film_name: f.filmName,
    };
    if (f.stockType !== '') record.film_stock_type = f.stockType;
    Object.assign(record, {
      film_iso: f.iso,
      iso: f.iso,
      format: fmt,
      icon: customIcon ?? filmIconKey(fmt, formats),
      created: editingId ? (stored?.created || now) : now,
      modified: now,
    });
    try {
      await saveFilmPreset(record as unknown as FilmPresetInput);
      await list.reload();
      resetForm();
      list.setSelectedId(null);
    } catch (error) {
      showAlert(`Failed to ${editingId ? 'update' : 'add'} film: ${String(error)}`, 'error');
    }
  };

  const edit = () => {
    const p = list.selected;
    if (!p) return;
    setForm({
      manufacturer: p.manufacturer ?? '',
      filmName: p.film_name ?? '',
      iso: p.iso ?? '',
      format: p.format ?? '',
      stockType: p.film_stock_type ?? '',
    });
    setEditingId(p.id);
    const joined = `${p.manufacturer ?? ''} ${p.film_name ?? ''} ${p.iso ?? ''}`;
    setCustomName(p.name !== joined ? p.name : null);
    const storedFormat = p.format ?? '';
    const isCustom = storedFormat === '' || !BUILT_IN_FORMATS.includes(storedFormat);
    setCustomIcon(p.icon && isCustom ? p.icon : null);
    scrollToolsToTop();
  };

  const deletion = usePresetDelete('film', list, deleteFilmPreset, showAlert);

  const imports = useImportFlow('films', showAlert, list.reload);
  const actions = useCardActions({ select: list.toggleSelected, edit, remove: deletion.ask, togglePin });

  if (list.loading) return <div className="content-wrapper">Loading films...</div>;

  const tileClasses = ['preset-preview-container'];
  if (!(form.format === '' || (customFormat && !customIcon))) tileClasses.push('film-preview');
  if (form.format !== '') tileClasses.push('has-format');
  if (customFormat && customIcon) tileClasses.push('has-custom-icon');

  return (
    <div className="content-wrapper">
      <ManagerHeader kind="films" onExport={() => void exportPresets('films', showAlert)} onImport={imports.start} />
      <div className="add-new-section">
        <div className="flex-between section-header-row">
          <PresetNameHeading
            name={presetName}
            autoName={autoName}
            customName={customName}
            onCustomName={setCustomName}
            placeholderTitle={editingId ? 'Edit film preset' : 'Add a new film'}
          />
          {editingId && (
            <button type="button" className="btn-cancel" onClick={resetForm}>
              Cancel Edit
            </button>
          )}
        </div>
        <div className="film-form-layout">
          <div
            className={tileClasses.join(' ')}
            title={customFormat ? 'Click to change icon' : 'Film format icon (automatically determined)'}
            role={customFormat ? 'button' : undefined}
            tabIndex={customFormat ? 0 : undefined}
            aria-label={customFormat ? 'Change icon' : undefined}
            onClick={() => {
              if (customFormat) setPickerOpen(true);
            }}
            onKeyDown={activateOnKey(() => {
              if (customFormat) setPickerOpen(true);
            })}
          >
            <img className="preset-preview-icon" src={filmIconImage(customIcon, format, formats)} alt="" />
          </div>
          <div className="preset-form-grid">
            <div className="form-grid-3">
              <div className="form-field">
                <label className="form-label-small">Manufacturer</label>
                <input className="form-input" placeholder="e.g., Kodak, Ilford" value={form.manufacturer}
                  onChange={(e) => setForm({ ...formRef.current, manufacturer: e.target.value })} />
              </div>
              <div className="form-field">
                <label className="form-label-small">Film Name</label>
                <input className="form-input" placeholder="e.g., Portra, HP5" value={form.filmName}
                  onChange={(e) => setForm({ ...formRef.current, filmName: e.target.value })} />
              </div>
              <div className="form-field">
                <label className="form-label-small">ISO</label>
                <input className="form-input" placeholder="e.g., 400" value={form.iso}
                  onChange={(e) => setForm({ ...formRef.current, iso: e.target.value })} />
              </div>
            </div>
            <div className="form-grid-3">
              <div className="form-field">
                <label className="form-label-small-optional">
                  Film Stock Type <span className="optional-text">(Optional)</span>
                </label>
                <SearchableSelect
                  value={form.stockType}
                  onChange={(v: string) => setForm({ ...formRef.current, stockType: v })}
                  options={types}
                  placeholder="Select Film Type"
                  label="Film Stock Type"
                  searchable
                />
              </div>
              <div className="form-field">
                <label className="form-label-small">Format</label>
                <SearchableSelect
                  value={form.format}
                  onChange={(v: string) => {
                    setForm({ ...formRef.current, format: v });
                    if (BUILT_IN_FORMATS.includes(v)) setCustomIcon(null);
                  }}
                  options={formats}
                  placeholder="Select Format"
                  label="Format"
                  searchable
                />
              </div>
              <div className="form-field">
                <button type="button" className={editingId ? 'btn-add-update update' : 'btn-add-update'} style={{ width: '100%' }}
                  onClick={() => void save()}>
                  {editingId ? `Update ${presetName || 'Film'}` : `+ Add ${presetName || 'Film'}`}
                </button>
              </div>
            </div>
          </div>
        </div>
      </div>
      <ManageSection<FilmPreset, FormatOption[]>
        kind="films"
        list={list}
        count={shown.length}
        filterGroups={filterGroups}
        showClear={formatFilter.length > 0 || typeFilter.length > 0 || list.search.trim() !== ''}
        onClear={() => {
          setFormatFilter([]);
          setTypeFilter([]);
          list.setSearch('');
        }}
        sections={sections}
        keyOf={filmPresetKey}
        usage={usage}
        actions={actions}
        body={filmCard}
        extra={formats}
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
        open={pickerOpen}
        title="Select Film Icon"
        icons={filmIconChoices()}
        selected={customIcon}
        onPick={(key) => {
          setCustomIcon(key);
          setPickerOpen(false);
        }}
        onClose={() => setPickerOpen(false)}
      />
      <ImportFlow flow={imports} />
    </div>
  );
}
