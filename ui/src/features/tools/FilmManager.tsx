// The film manager: stored film stocks with format and stock-type filters,
// and the form that adds or edits one film, with the icon of a custom format.
import { useState } from 'react';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { activateOnKey } from '../../components/keyboard';
import { SearchableSelect } from '../../components/presets/SearchableSelect';
import { deleteFilmPreset, loadFilmPresets, saveFilmPreset, type FilmPresetInput } from '../../lib/commands';
import { FILM_ICONS, filmIconImage, filmIconKey } from '../../lib/presets/icon-keys';
import { filmPresetKey, filmSearchFields } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { FilmPreset } from '../../types/backend';
import { useFilmFormats, useFilmTypes, type FormatOption } from './config';
import { IconPicker } from './IconPicker';
import { ImportFlow, useImportFlow } from './ImportFlow';
import { filmAutoName, filmFormatLabel } from './labels';
import { FormHeadingRow, FormTextField, SaveButton } from './ManagerFormParts';
import { DeleteConfirm, ManageSection, ManagerHeader, useCardActions, type CardParts } from './ManagerLayout';
import type { ShowAlert } from './show-alert';
import { exportPresets } from './transfer';
import { useManagerForm } from './useManagerForm';
import { usePresetDelete } from './usePresetDelete';
import { useManagerList, useShownList } from './useManagerList';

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

interface FilmFilters {
  formats: string[];
  stockTypes: string[];
}

const NO_FILTERS: FilmFilters = { formats: [], stockTypes: [] };

const passesFilters = (p: FilmPreset, f: FilmFilters) =>
  (f.formats.length === 0 || f.formats.includes(p.format ?? '')) && (f.stockTypes.length === 0 || f.stockTypes.includes(p.film_stock_type ?? ''));

const filterLine = (p: FilmPreset, s: string) => `Preset "${p.name}" matches filter "${s}"`;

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
  const [filters, setFilters] = useState<FilmFilters>(NO_FILTERS);

  const optionsOf = (key: 'format' | 'film_stock_type', labels: { value: string; label: string }[]) =>
    [...new Set(list.presets.map((p) => p[key] ?? '').filter((v) => v !== ''))]
      .map((v) => ({ value: v, label: labels.find((l) => l.value === v)?.label ?? v }))
      .sort((a, b) => a.label.localeCompare(b.label));

  const { shown, sections } = useShownList(C, list, filters, passesFilters, filmSearchFields, filmPresetKey, usage, 'film', {
    perPreset: filterLine,
  });

  const filterGroups: FilterGroup[] = [
    {
      label: 'Format',
      options: optionsOf('format', formats).map((o) => ({ ...o, icon: filmIconImage(null, o.value, formats) })),
      selectedValues: new Set(filters.formats),
      onToggle: (v: string) => setFilters((cur) => ({ ...cur, formats: toggleIn(cur.formats, v) })),
      multiSelect: true,
    },
    {
      label: 'Stock Type',
      options: optionsOf('film_stock_type', types),
      selectedValues: new Set(filters.stockTypes),
      onToggle: (v: string) => setFilters((cur) => ({ ...cur, stockTypes: toggleIn(cur.stockTypes, v) })),
      multiSelect: true,
    },
  ];

  // ---- the form ----
  const f = useManagerForm<FilmForm, FilmPreset>('film', EMPTY_FORM, list, filmPresetKey, showAlert);
  const { form, editingId, customName, customIcon } = f;
  const [pickerOpen, setPickerOpen] = useState(false);

  const autoName = filmAutoName(form.manufacturer, form.filmName, form.iso);
  const presetName = customName ? customName : autoName;
  const format = form.format === '' ? '35mm' : form.format;
  const customFormat = form.format !== '' && !BUILT_IN_FORMATS.includes(form.format);

  const save = async () => {
    const typed = f.latest();
    if (typed.manufacturer === '' || typed.filmName === '' || typed.iso === '') {
      showAlert('Please fill in Make, Type, and ISO', 'warning');
      return;
    }
    const name = customName ? customName : (filmAutoName(typed.manufacturer, typed.filmName, typed.iso) ?? '');
    const fmt = typed.format === '' ? '35mm' : typed.format;
    if (f.repeatsStored(filmPresetKey({ manufacturer: typed.manufacturer, film_name: typed.filmName, iso: typed.iso, format: fmt }))) return;
    const { created, modified } = f.stamps();
    const record: Record<string, unknown> = {
      id: editingId ?? String(Date.now()),
      name,
      manufacturer: typed.manufacturer,
      film_name: typed.filmName,
    };
    if (typed.stockType !== '') record.film_stock_type = typed.stockType;
    Object.assign(record, {
      film_iso: typed.iso,
      iso: typed.iso,
      format: fmt,
      icon: customIcon ?? filmIconKey(fmt, formats),
      created,
      modified,
    });
    await f.store(() => saveFilmPreset(record as unknown as FilmPresetInput));
  };

  const edit = () => {
    const p = list.selected;
    if (!p) return;
    f.startEdit(p.id, {
      manufacturer: p.manufacturer ?? '',
      filmName: p.film_name ?? '',
      iso: p.iso ?? '',
      format: p.format ?? '',
      stockType: p.film_stock_type ?? '',
    });
    const joined = `${p.manufacturer ?? ''} ${p.film_name ?? ''} ${p.iso ?? ''}`;
    f.setCustomName(p.name !== joined ? p.name : null);
    const storedFormat = p.format ?? '';
    const isCustom = storedFormat === '' || !BUILT_IN_FORMATS.includes(storedFormat);
    f.setCustomIcon(p.icon && isCustom ? p.icon : null);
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
        <FormHeadingRow form={f} kind="film" naming={{ autoName }} />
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
              <FormTextField label="Manufacturer" placeholder="e.g., Kodak, Ilford" value={form.manufacturer}
                onChange={(v) => f.setField('manufacturer', v)} />
              <FormTextField label="Film Name" placeholder="e.g., Portra, HP5" value={form.filmName}
                onChange={(v) => f.setField('filmName', v)} />
              <FormTextField label="ISO" placeholder="e.g., 400" value={form.iso} onChange={(v) => f.setField('iso', v)} />
            </div>
            <div className="form-grid-3">
              <div className="form-field">
                <label className="form-label-small-optional">
                  Film Stock Type <span className="optional-text">(Optional)</span>
                </label>
                <SearchableSelect
                  value={form.stockType}
                  onChange={(v: string) => f.setField('stockType', v)}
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
                    f.setField('format', v);
                    if (BUILT_IN_FORMATS.includes(v)) f.setCustomIcon(null);
                  }}
                  options={formats}
                  placeholder="Select Format"
                  label="Format"
                  searchable
                />
              </div>
              <div className="form-field">
                <SaveButton editing={!!editingId} name={presetName} word="Film" style={{ width: '100%' }} onSave={() => void save()} />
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
        showClear={filters.formats.length > 0 || filters.stockTypes.length > 0 || list.search.trim() !== ''}
        onClear={() => {
          setFilters(NO_FILTERS);
          list.setSearch('');
        }}
        sections={sections}
        keyOf={filmPresetKey}
        usage={usage}
        actions={actions}
        body={filmCard}
        extra={formats}
      />
      <DeleteConfirm deletion={deletion} />
      <IconPicker
        open={pickerOpen}
        title="Select Film Icon"
        icons={filmIconChoices()}
        selected={customIcon}
        onPick={(key) => {
          f.setCustomIcon(key);
          setPickerOpen(false);
        }}
        onClose={() => setPickerOpen(false)}
      />
      <ImportFlow flow={imports} />
    </div>
  );
}
