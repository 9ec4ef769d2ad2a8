import { memo, useCallback, useEffect, useMemo, useState } from 'react';
import { AlertModal } from '../../components/dialogs';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { pickable } from '../../components/keyboard';
import { PresetMarks } from '../../components/presets/PresetMarks';
import { SearchableSelect } from '../../components/presets/SearchableSelect';
import {
  FilterRows,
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
import { loadFilmPresets, saveFilmPreset, type FilmPresetInput } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { logDebug, logInfo } from '../../lib/log';
import {
  FILM_FORMATS,
  FILM_TYPES,
  filmIconImage,
  filmIconKey,
  filmTypeLabel,
  getCurrentConfig,
  type CatalogueOption,
  type FilmFormatOption,
} from '../../lib/presets/catalogue';
import {
  buildPresetSections,
  byName,
  filmPresetKey,
  filmSearchFields,
  prepareSearchSoon,
  rankBySearch,
  type PresetSection,
} from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { FilmPreset, PresetKind, UsageStore } from '../../types/backend';
import type { FilmData, TransitionDirection } from '../../types/wizard';

export interface FilmStepProps {
  photos: string[];
  importMethod: string | null;
  initialData: FilmData | null;
  transitionDirection: TransitionDirection;
  onBack: () => void;
  onComplete: (film: FilmData) => void;
}

const COMPONENT = 'FilmStep';
const ALL = 'all';

type FilmField = 'manufacturer' | 'film_name' | 'iso' | 'format' | 'film_stock_type';

const FIELD_NAMES: Record<FilmField, string> = {
  manufacturer: 'Manufacturer',
  film_name: 'Film name',
  iso: 'ISO',
  format: 'Format',
  film_stock_type: 'Film Stock Type',
};
const ENTERED_NAMES: Partial<Record<FilmField, string>> = { manufacturer: 'manufacturer', film_name: 'film name', iso: 'ISO' };

function info(text: string) {
  void logInfo(COMPONENT, text);
}

function emptyFilm(): FilmData {
  return { manufacturer: '', film_name: '', iso: '', format: '', film_stock_type: '' };
}

function fromInitial(data: FilmData | null): FilmData {
  if (!data) return emptyFilm();
  return {
    ...data,
    manufacturer: data.manufacturer ?? '',
    film_name: data.film_name ?? '',
    iso: data.iso ?? '',
    format: data.format ?? '',
    film_stock_type: data.film_stock_type ?? '',
  };
}

function describe(f: FilmData): string {
  return `Manufacturer=${f.manufacturer}, Film Name=${f.film_name}, Film Stock Type=${f.film_stock_type}, Format=${f.format}, ISO=${f.iso}`;
}

/** The formats offered: the built-ins (a stored entry of the same value may change the icon), then the user's. */
export function mergeFilmFormats(configured: readonly FilmFormatOption[]): FilmFormatOption[] {
  const list = FILM_FORMATS.map((f) => ({ ...f }));
  for (const f of configured) {
    const existing = list.find((e) => e.value === f.value);
    if (existing) {
      if (f.icon !== 'film.svg') {
        existing.icon = f.icon;
        info(`Updated format ${f.value} with custom icon: ${f.icon}`);
      }
    } else {
      list.push({ ...f });
      info(`Added new custom format: ${f.value} (${f.label})`);
    }
  }
  return list;
}

export function formatLabelOf(value: string, configured: readonly FilmFormatOption[]): string {
  return FILM_FORMATS.find((f) => f.value === value)?.label ?? configured.find((f) => f.value === value)?.label ?? value;
}

/** The live name suggestion: manufacturer, film name and ISO, then the format's label. */
export function suggestFilmName(form: FilmData, formatLabel: (value: string) => string): string {
  const base = [form.manufacturer, form.film_name, form.iso].join(' ');
  return (form.format ? `${base} ${formatLabel(form.format)}` : base).trim();
}

const distinctSorted = (values: (string | null | undefined)[]) =>
  [...new Set(values.filter((v): v is string => !!v))].sort();

interface FilmCardProps {
  preset: FilmPreset;
  selected: boolean;
  formatLabel: string;
  icon: string;
  usage: UsageStore;
  onPick: (preset: FilmPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

const FilmCard = memo(function FilmCard({ preset, selected, formatLabel, icon, usage, onPick, onTogglePin }: FilmCardProps) {
  const pair = `${preset.manufacturer} ${preset.film_name}`;
  return (
    <div
      className={selected ? 'preset-card selected' : 'preset-card'}
      data-preset-id={preset.id}
      {...pickable(() => onPick(preset), selected)}
    >
      <PresetMarks kind="film" presetKey={filmPresetKey(preset)} usage={usage} onTogglePin={onTogglePin} />
      <div className="preset-card-icon">
        <img className="preset-card-icon-image" src={icon} alt="" style={{ opacity: selected ? 1 : 0.6 }} />
      </div>
      <div className="preset-card-content">
        <div className="preset-card-title">{preset.name}</div>
        {preset.name !== pair && <div className="preset-card-subtitle">{pair}</div>}
        <div className="preset-card-subtitle">
          ISO {preset.iso} • {formatLabel}
        </div>
      </div>
    </div>
  );
});

interface FilmListProps {
  sections: PresetSection<FilmPreset>[];
  noMatch: string;
  selectedId: string | null;
  formats: FilmFormatOption[];
  configFormats: FilmFormatOption[];
  usage: UsageStore;
  onPick: (preset: FilmPreset) => void;
  onTogglePin: (kind: PresetKind, key: string) => void;
}

// Kept apart so that typing in the form does not redraw every card.
const FilmList = memo(function FilmList({ sections, noMatch, selectedId, formats, configFormats, usage, onPick, onTogglePin }: FilmListProps) {
  if (sections.length === 0) return <div className="empty-state">{noMatch}</div>;
  return (
    <PresetSectionList
      gridId="film-preset-grid"
      sections={sections}
      itemKey={(p) => p.id}
      renderItem={(p) => (
        <FilmCard
          preset={p}
          selected={p.id === selectedId}
          formatLabel={formatLabelOf(p.format, configFormats)}
          icon={filmIconImage(p.icon, p.format, formats)}
          usage={usage}
          onPick={onPick}
          onTogglePin={onTogglePin}
        />
      )}
    />
  );
});

export function FilmStep({ initialData, onBack, onComplete }: FilmStepProps) {
  const [presets, setPresets] = useState<FilmPreset[]>([]);
  const [filmTypes, setFilmTypes] = useState<CatalogueOption[]>([...FILM_TYPES]);
  const [configFormats, setConfigFormats] = useState<FilmFormatOption[]>([...FILM_FORMATS]);
  const [formats, setFormats] = useState<FilmFormatOption[]>([...FILM_FORMATS]);
  const [form, setForm] = useState<FilmData>(() => fromInitial(initialData));
  const [loaded, setLoaded] = useState<FilmPreset | null>(null);
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const [modified, setModified] = useState(false);
  const [saveAsNew, setSaveAsNew] = useState(false);
  const [presetName, setPresetName] = useState('');
  const [search, setSearch] = useState('');
  const [formatFilter, setFormatFilter] = useState(ALL);
  const [typeFilter, setTypeFilter] = useState(ALL);
  const [error, setError] = useState('');
  const { usage, togglePin } = usePresetUsageState();

  useEffect(() => {
    info('Component mounted - loading presets and configuration');
    const loadPresets = async () => {
      info('Loading film presets...');
      try {
        const list = await loadFilmPresets();
        setPresets(list);
        info(`Loaded ${list.length} film presets`);
        if (list.length > 0) info(`Preset names: ${list.map((p) => p.name).join(', ')}`);
      } catch (e) {
        info(`Film presets load failed: ${errorMessage(e)}`);
      }
    };
    const loadConfig = async () => {
      info('Loading configuration...');
      try {
        const config = await getCurrentConfig();
        setConfigFormats(config.filmFormats);
        info('Configuration loaded: Success');
        info(`Film types count: ${config.filmTypes.length}`);
        info(`Film formats count: ${config.filmFormats.length}`);
        setFilmTypes(config.filmTypes);
      } catch (e) {
        info(`Configuration load failed: ${errorMessage(e)}`);
        setFilmTypes([...FILM_TYPES]);
      }
    };
    const loadFormats = async () => {
      info('Loading available film formats...');
      try {
        const config = await getCurrentConfig();
        info(`Found ${config.filmFormats.length} total formats (including defaults)`);
        const merged = mergeFilmFormats(config.filmFormats);
        info(`Using ${merged.length} total formats`);
        setFormats(merged);
      } catch (e) {
        info(`Film formats load failed: ${errorMessage(e)}`);
        setFormats([...FILM_FORMATS]);
      }
    };
    void Promise.all([loadPresets(), loadConfig(), loadFormats()]);
  }, []);

  const formatLabel = useCallback((value: string) => formatLabelOf(value, configFormats), [configFormats]);

  useEffect(() => {
    info(`Available formats for filtering: ${formats.map((f) => f.value).join(', ')}`);
    info(`Available film types for filtering: ${filmTypes.map((t) => t.value).join(', ')}`);
    info(`Current filters - Format: ${formatFilter}, Film Type: ${typeFilter}, Search: "${search}"`);
  });

  // The name follows the four fields that make it up.
  const suggestion = suggestFilmName(form, formatLabel);
  useEffect(() => {
    if (suggestion) {
      setPresetName(suggestion);
      info(`Live preset name suggestion: ${suggestion}`);
    }
  }, [form.manufacturer, form.film_name, form.iso, form.format]);

  useEffect(() => {
    if (!saveAsNew) return;
    const name = suggestion || 'Unnamed Film';
    setPresetName(name);
    info(`Auto-generated preset name: ${name}`);
  }, [saveAsNew, form]);

  const markModified = (logText: string) => {
    setModified(true);
    setSelectedId(null);
    info(logText);
  };

  const change = (field: FilmField, value: string) => {
    if (field === 'format') info(`Format changed to: ${value} (${formatLabel(value)})`);
    else info(`${FIELD_NAMES[field]} changed to: ${value}`);
    setForm((f) => ({ ...f, [field]: value }));
    if (loaded) {
      if (value !== (loaded[field] ?? '')) markModified(`${FIELD_NAMES[field]} differs from loaded preset - marking as modified`);
    } else if (value.trim()) {
      if (field === 'format') markModified('No preset loaded and format selected - marking as modified');
      else if (field === 'film_stock_type') markModified('No preset loaded and Film Stock Type selected - marking as modified');
      else markModified(`No preset loaded and ${ENTERED_NAMES[field]} entered - marking as modified`);
    }
  };

  const pick = useCallback((preset: FilmPreset) => {
    info(`Loading preset: ${preset.name}`);
    const next: FilmData = {
      manufacturer: preset.manufacturer ?? '',
      film_name: preset.film_name ?? '',
      iso: preset.iso ?? '',
      format: preset.format ?? '',
      film_stock_type: preset.film_stock_type ?? '',
    };
    info(`Preset data: ${describe(next)}`);
    setForm((f) => ({ ...f, ...next }));
    setLoaded(preset);
    setSelectedId(preset.id);
    setModified(false);
    setSaveAsNew(false);
    setPresetName('');
    info('Preset loaded successfully');
  }, []);

  const fields = (f: FilmData) => ({
    manufacturer: f.manufacturer,
    film_name: f.film_name,
    iso: f.iso,
    format: f.format,
  });

  const update = async () => {
    if (!loaded) return;
    info(`Updating preset: ${loaded.name}`);
    info(`New data: ${describe(form)}`);
    const record: FilmPreset = {
      ...loaded,
      ...fields(form),
      film_stock_type: form.film_stock_type,
      modified: new Date().toISOString(),
    };
    let stored: FilmPreset;
    try {
      const saved = await saveFilmPreset(record);
      stored = saved && typeof saved === 'object' && saved.id ? saved : record;
      info('Preset updated successfully');
    } catch (e) {
      // The card keeps what is stored; the form keeps the change to try again.
      info(`Preset update failed: ${errorMessage(e)}`);
      setError(`Failed to update preset: ${errorMessage(e)}`);
      return;
    }
    setPresets((list) => list.map((p) => (p.id === loaded.id ? stored : p)));
    // The form now edits the stored record; a preset first saved under the
    // page's own id also has its file's id now.
    setLoaded(stored);
    setSelectedId((id) => (id === loaded.id ? stored.id : id));
    setModified(false);
  };

  const startSaveAsNew = () => {
    info('Save as New button clicked');
    const name = `${form.manufacturer} ${form.film_name}`;
    info(`Setting preset name to: ${name}`);
    setPresetName(name);
    setSaveAsNew(true);
    setSelectedId(null);
  };

  const saveNew = async () => {
    const name = presetName || `${form.manufacturer} ${form.film_name}`;
    info(`Creating new preset: ${name}`);
    info(`Preset data: ${describe(form)}`);
    const stamp = new Date().toISOString();
    const local: FilmPreset = {
      id: `film_${Date.now()}`,
      name,
      ...fields(form),
      film_stock_type: form.film_stock_type,
      icon: null,
      created: stamp,
      modified: stamp,
    };
    // The stored record's id is its file: keeping it makes a later update
    // on this visit rewrite that file instead of adding a second one.
    let kept: FilmPreset;
    try {
      const saved = await saveFilmPreset(local);
      kept = saved && typeof saved === 'object' && saved.id ? saved : local;
      info('New preset saved successfully');
    } catch (e) {
      // Nothing was stored, so no card is added.
      info(`New preset save failed: ${errorMessage(e)}`);
      setError(`Failed to save new preset: ${errorMessage(e)}`);
      return;
    }
    setPresets((list) => [...list, kept]);
    setLoaded(kept);
    setSelectedId(kept.id);
    setModified(false);
    setSaveAsNew(false);
    setPresetName('');
  };

  const canContinue = !!(form.manufacturer && form.film_name && form.iso && form.format);
  const canSave = !!(form.manufacturer.trim() && form.film_name.trim() && form.iso.trim());

  const handleContinue = async () => {
    info('Continue button clicked');
    info(`Current film data: ${describe(form)}`);
    try {
      if (saveAsNew && presetName.trim()) {
        info(`Saving new preset: ${presetName}`);
        const key = filmPresetKey(form);
        const lower = presetName.trim().toLowerCase();
        const exists = presets.some((p) => (p.name ?? '').trim().toLowerCase() === lower || (!!key && filmPresetKey(p) === key));
        if (exists) {
          info('Preset save cancelled');
        } else {
          void logDebug(`Saving film preset: ${presetName}`);
          const stamp = new Date().toISOString();
          const record: FilmPresetInput = {
            id: String(Date.now()),
            name: presetName,
            ...fields(form),
            film_stock_type: form.film_stock_type || null,
            icon: filmIconKey(form.format, formats),
            created: stamp,
            modified: stamp,
          };
          await saveFilmPreset(record);
          info('New preset saved successfully');
        }
      }
      info('Calling onComplete with film data');
      onComplete(form);
    } catch (e) {
      void logDebug(`Failed to save film preset: ${errorMessage(e)}`);
      info(`Continue failed: ${errorMessage(e)}`);
      setError(`Failed to save film preset: ${errorMessage(e)}`);
    }
  };

  // ---- The list ----

  // The first key press of a search finds the presets' texts ready.
  useEffect(() => prepareSearchSoon(presets, filmSearchFields), [presets]);

  const presetFormats = useMemo(() => distinctSorted(presets.map((p) => p.format)), [presets]);
  const presetTypes = useMemo(() => distinctSorted(presets.map((p) => p.film_stock_type)), [presets]);

  const ordered = useMemo(
    () =>
      presets
        .filter((p) => (formatFilter === ALL || p.format === formatFilter) && (typeFilter === ALL || p.film_stock_type === typeFilter))
        .sort(byName),
    [presets, formatFilter, typeFilter],
  );
  // The list draws only its first cards (PresetSectionList), so it follows
  // the key in the same frame as the field's text rather than a frame later.
  const listSearch = search;
  const sections = useMemo(
    () => buildPresetSections(rankBySearch(ordered, listSearch, filmSearchFields), filmPresetKey, usage, 'film'),
    [ordered, listSearch, usage],
  );

  const chooseFormatFilter = (value: string) => {
    info(`Format filter changed to: ${value}`);
    setFormatFilter(value);
  };
  const chooseTypeFilter = (value: string) => {
    info(`Film type filter changed to: ${value}`);
    setTypeFilter(value);
  };
  const filterGroups: FilterGroup[] = [
    {
      label: 'Format',
      options: [
        ...(presetFormats.length > 1 ? [{ value: ALL, label: 'All' }] : []),
        ...presetFormats.map((f) => ({ value: f, label: formatLabel(f), icon: filmIconImage(null, f, formats) })),
      ],
      selectedValues: new Set([formatFilter]),
      onToggle: chooseFormatFilter,
    },
    {
      label: 'Film Type',
      options: [{ value: ALL, label: 'All Types' }, ...presetTypes.map((t) => ({ value: t, label: filmTypeLabel(t, filmTypes) }))],
      selectedValues: new Set([typeFilter]),
      onToggle: chooseTypeFilter,
    },
  ];

  const onSearchChange = (text: string) => {
    info(`Search query changed to: "${text}"`);
    setSearch(text);
  };

  const noMatch =
    listSearch || formatFilter !== ALL
      ? `No films found matching "${listSearch}"${formatFilter !== ALL ? ` with format "${formatFilter}"` : ''}`
      : 'No films saved yet';

  const sidebar = (
    <PresetSidebar
      id="film-sidebar"
      icon={artwork.film}
      title="My Films"
      searchId="film-search-input"
      searchPlaceholder="Search films..."
      search={search}
      onSearchChange={onSearchChange}
      hasPresets={presets.length > 0}
      emptyText="No film presets saved yet"
      filters={<FilterRows groups={filterGroups} />}
      listKey={sections}
    >
      <FilmList
        sections={sections}
        noMatch={noMatch}
        selectedId={selectedId}
        formats={formats}
        configFormats={configFormats}
        usage={usage}
        onPick={pick}
        onTogglePin={togglePin}
      />
    </PresetSidebar>
  );

  const textField = (id: string, label: string, field: 'manufacturer' | 'film_name' | 'iso', placeholder: string) => (
    <TextField
      id={id}
      label={label}
      value={form[field]}
      placeholder={placeholder}
      onChange={(v) => change(field, field === 'iso' ? v.replace(/\D/g, '') : v)}
    />
  );

  return (
    <StepFrame
      rootId="film-step-root"
      paneId="film-right-content"
      sidebar={sidebar}
      bottom={
        <StepBottomNav
          id="film-bottom-nav"
          backId="film-back-button"
          backText="← Back to Method"
          onBack={onBack}
          continueId="film-continue-button"
          continueText="Continue to Camera →"
          canContinue={canContinue}
          onContinue={() => void handleContinue()}
        />
      }
    >
      <StepHeading icon={artwork.film} title="Select Film" subtitle="Choose the film stock you're using" />
      <div id="film-manual-entry-form" style={{ maxWidth: 1200 }}>
        <h3 style={{ color: '#fff', fontSize: 20, marginBottom: 20 }}>{presets.length > 0 ? 'Film Information' : 'Enter Film Details'}</h3>
        <div style={{ display: 'grid', gridTemplateColumns: '1fr 1fr', gap: 32 }}>
          <div>
            {textField('film-manufacturer-input', 'Manufacturer', 'manufacturer', 'e.g., Kodak, Fujifilm, Ilford')}
            {textField('film-name-input', 'Film Name', 'film_name', 'e.g., Portra 400, Tri-X 400, Velvia 50')}
            {textField('film-iso-input', 'ISO', 'iso', 'e.g., 400, 100, 800')}
            <div>
              <label className="form-label-optional">
                Film Type <span>(Optional)</span>
              </label>
              <SearchableSelect
                value={form.film_stock_type}
                onChange={(v) => change('film_stock_type', v)}
                options={filmTypes}
                placeholder="Select film type..."
                label="Film Type"
                searchable
              />
            </div>
          </div>
          <div>
            <label className="form-label">Film Format</label>
            <FormatButtonGrid
              className="film-step-format-button"
              options={formats.map((f) => ({ value: f.value, label: f.label, image: filmIconImage(f.icon, f.value, formats) }))}
              value={form.format}
              onChoose={(v) => change('format', v)}
            />
          </div>
        </div>
        {modified && (
          <SavePanel
            id="film-save-panel"
            offerUpdate={!!loaded && !saveAsNew}
            updateText="Update Film Preset"
            onUpdate={() => void update()}
            saveAsNewText="Save as New Film"
            onStartSaveAsNew={startSaveAsNew}
            nameLabel="Film Name:"
            nameInputId="film-preset-name-input"
            name={presetName}
            namePlaceholder="Film name"
            onNameChange={setPresetName}
            saveText="Save Film"
            saveDisabled={!canSave}
            onSave={() => void saveNew()}
          />
        )}
      </div>
      <AlertModal open={error !== ''} onClose={() => setError('')} title="Error" message={error} type="error" />
    </StepFrame>
  );
}
