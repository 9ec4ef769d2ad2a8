// The film step: the film stock of the batch, typed or taken from a stored
// preset, with the panel that updates that preset or saves a new one.
import { useCallback, useState } from 'react';
import { PresetSidebar, type PresetSidebarTexts } from '../../components/presets/PresetSidebar';
import { FormatButtonGrid, StepFrame, TextField, type StepFrameTexts } from '../../components/presets/PresetStepLayout';
import { SearchableSelect } from '../../components/presets/SearchableSelect';
import { presetExists, usePresetChoice } from '../../components/presets/usePresetChoice';
import { artwork } from '../../lib/artwork';
import { saveFilmPreset, type FilmPresetInput } from '../../lib/commands';
import { errorMessage } from '../../lib/errors';
import { logDebug } from '../../lib/log';
import { filmIconImage, filmIconKey } from '../../lib/presets/icon-keys';
import { filmPresetKey } from '../../lib/presets/search';
import { usePresetUsageState } from '../../lib/presets/usage';
import type { FilmPreset } from '../../types/backend';
import type { FilmData, WizardStepProps } from '../../types/wizard';
import { describe, filmDataFromPreset, formatLabelOf, fromInitial, info, suggestFilmName } from './film-data';
import { FilmList } from './FilmList';
import { useFilmCatalogue } from './useFilmCatalogue';
import { useFilmList } from './useFilmList';

export interface FilmStepProps extends WizardStepProps<FilmData> {
  initialData: FilmData | null;
}

const FRAME: StepFrameTexts = {
  rootId: 'film-step-root',
  paneId: 'film-right-content',
  heading: { icon: artwork.film, title: 'Select Film', subtitle: "Choose the film stock you're using" },
  formId: 'film-manual-entry-form',
  save: {
    id: 'film-save-panel',
    updateText: 'Update Film Preset',
    saveAsNewText: 'Save as New Film',
    nameLabel: 'Film Name:',
    nameInputId: 'film-preset-name-input',
    namePlaceholder: 'Film name',
    saveText: 'Save Film',
  },
  nav: {
    id: 'film-bottom-nav',
    backId: 'film-back-button',
    backText: '← Back to Method',
    continueId: 'film-continue-button',
    continueText: 'Continue to Camera →',
  },
};

const SIDEBAR: PresetSidebarTexts = {
  id: 'film-sidebar',
  icon: artwork.film,
  title: 'My Films',
  searchId: 'film-search-input',
  searchPlaceholder: 'Search films...',
  emptyText: 'No film presets saved yet',
};

type FilmField = 'manufacturer' | 'film_name' | 'iso' | 'format' | 'film_stock_type';

const FIELD_NAMES: Record<FilmField, string> = {
  manufacturer: 'Manufacturer',
  film_name: 'Film name',
  iso: 'ISO',
  format: 'Format',
  film_stock_type: 'Film Stock Type',
};
const ENTERED_NAMES: Partial<Record<FilmField, string>> = { manufacturer: 'manufacturer', film_name: 'film name', iso: 'ISO' };

export function FilmStep({ initialData, onBack, onComplete }: FilmStepProps) {
  const [form, setForm] = useState<FilmData>(() => fromInitial(initialData));
  const { usage, togglePin } = usePresetUsageState();
  const catalogue = useFilmCatalogue();
  const { presets, setPresets, configFormats, formats, filmTypes } = catalogue;

  const formatLabel = useCallback((value: string) => formatLabelOf(value, configFormats), [configFormats]);
  const list = useFilmList(catalogue, formatLabel, usage);

  // The name follows the four fields that make it up.
  const choice = usePresetChoice<FilmPreset>(
    {
      text: suggestFilmName(form, formatLabel),
      inputs: [form.manufacturer, form.film_name, form.iso, form.format],
      unnamed: 'Unnamed Film',
      onFollowed: (name) => info(`Live preset name suggestion: ${name}`),
      onNamedNew: (name) => info(`Auto-generated preset name: ${name}`),
    },
    form,
  );
  const { loaded, saveAsNew, name: presetName, setError } = choice;

  const markModified = (logText: string) => {
    choice.setModified(true);
    choice.setSelectedId(null);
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
    const next = filmDataFromPreset(preset);
    info(`Preset data: ${describe(next)}`);
    setForm((f) => ({ ...f, ...next }));
    choice.edit(preset);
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
    const stored = await choice.store(record, saveFilmPreset, (e) => {
      info(`Preset update failed: ${errorMessage(e)}`);
      return `Failed to update preset: ${errorMessage(e)}`;
    });
    // A failure leaves the card with what is stored and the form with the change, to try again.
    if (!stored) return;
    info('Preset updated successfully');
    setPresets((list) => list.map((p) => (p.id === loaded.id ? stored : p)));
    // The form now edits the stored record; a preset first saved under the
    // page's own id also has its file's id now.
    choice.setLoaded(stored);
    choice.setSelectedId((id) => (id === loaded.id ? stored.id : id));
    choice.setModified(false);
  };

  const startSaveAsNew = () => {
    info('Save as New button clicked');
    const name = `${form.manufacturer} ${form.film_name}`;
    info(`Setting preset name to: ${name}`);
    choice.startSaveAsNew(name);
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
    const kept = await choice.store(local, saveFilmPreset, (e) => {
      info(`New preset save failed: ${errorMessage(e)}`);
      return `Failed to save new preset: ${errorMessage(e)}`;
    });
    // Nothing was stored, so no card is added.
    if (!kept) return;
    info('New preset saved successfully');
    setPresets((list) => [...list, kept]);
    choice.edit(kept);
  };

  const canContinue = !!(form.manufacturer && form.film_name && form.iso && form.format);
  // A film is stored only with all four: a preset without its format could
  // not be restored from a backup, and the back end refuses it.
  const canSave = !!(form.manufacturer.trim() && form.film_name.trim() && form.iso.trim() && form.format.trim());

  const handleContinue = async () => {
    info('Continue button clicked');
    info(`Current film data: ${describe(form)}`);
    try {
      if (saveAsNew && presetName.trim()) {
        info(`Saving new preset: ${presetName}`);
        if (presetExists(presets, presetName, filmPresetKey(form), filmPresetKey)) {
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

  const sidebar = (
    <PresetSidebar texts={SIDEBAR} list={list} hasPresets={presets.length > 0}>
      <FilmList
        sections={list.sections}
        noMatch={list.noMatch}
        selectedId={choice.selectedId}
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
      texts={FRAME}
      sidebar={sidebar}
      formTitle={presets.length > 0 ? 'Film Information' : 'Enter Film Details'}
      choice={choice}
      saveActions={{
        onUpdate: () => void update(),
        onStartSaveAsNew: startSaveAsNew,
        saveDisabled: !canSave,
        onSave: () => void saveNew(),
      }}
      canContinue={canContinue}
      onBack={onBack}
      onContinue={() => void handleContinue()}
    >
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
    </StepFrame>
  );
}
