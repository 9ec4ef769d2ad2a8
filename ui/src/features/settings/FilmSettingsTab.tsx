// The Film Settings tab: the built-in film types and formats, and the
// user's own, with add, edit and remove.
import { artwork } from '../../lib/artwork';
import { FILM_FORMATS, FILM_TYPES, type CatalogueOption } from '../../lib/presets/built-in-tables';
import {
  addCustomFilmFormat,
  addCustomFilmType,
  removeCustomFilmFormat,
  removeCustomFilmType,
  updateCustomFilmFormat,
  updateCustomFilmType,
} from '../../lib/presets/custom-config';
import { AddRow, BLANK_LABEL, confirmRemoval, CustomRow, DefaultRow, type ConfigTabProps } from './config-rows';
import type { ConfigTabsState, FilmKind } from './config-tabs-state';
import { slugOfLabel } from './slug';
import { TabBody } from './TabBody';

/** The icon that film formats added here carry. */
const NEW_FORMAT_ICON = 'film.svg';

interface FilmTexts {
  placeholder: string;
  defaultsTitle: string;
  defaultsText: string;
  customTitle: string;
  customText: string;
  empty: string;
  addFailed: string;
  updateFailed: string;
  removeFailed: string;
  removed: string;
  removeTitle: string;
  removeQuestion: string;
}

const FILM_TEXTS: Record<FilmKind, FilmTexts> = {
  'film-type': {
    placeholder: 'Label (e.g., Custom Type)',
    defaultsTitle: 'Default Film Types',
    defaultsText: 'These are the built-in film types. They cannot be edited but can be used as templates.',
    customTitle: 'User Custom Film Types',
    customText: 'Add your own custom film types. These will appear alongside the defaults in the film selection wizard.',
    empty: 'No custom film types added yet. Use the "Add" button above to create custom film types.',
    addFailed: 'Failed to add film type. It may already exist.',
    updateFailed: 'Failed to update film type. It may already exist.',
    removeFailed: 'Failed to remove film type.',
    removed: 'Film type removed successfully!',
    removeTitle: 'Remove Film Type',
    removeQuestion: 'Are you sure you want to remove this film type?',
  },
  'film-format': {
    placeholder: 'Label (e.g., Custom Format)',
    defaultsTitle: 'Default Film Formats',
    defaultsText: 'These are the built-in film formats. They cannot be edited but can be used as templates.',
    customTitle: 'User Custom Film Formats',
    customText: 'Add your own custom film formats. These will appear alongside the defaults in the film selection wizard.',
    empty: 'No custom film formats added yet. Use the "Add" button above to create custom film formats.',
    addFailed: 'Failed to add film format. It may already exist.',
    updateFailed: 'Failed to update film format. It may already exist.',
    removeFailed: 'Failed to remove film format.',
    removed: 'Film format removed successfully!',
    removeTitle: 'Remove Film Format',
    removeQuestion: 'Are you sure you want to remove this film format?',
  },
};

const FILM_OPS: Record<
  FilmKind,
  {
    /** `typed` is the add field's text as typed, `label` the same trimmed. */
    add: (typed: string, label: string) => Promise<void>;
    update: (original: string, value: string, label: string) => Promise<void>;
    remove: (value: string) => Promise<void>;
  }
> = {
  'film-type': {
    add: (_typed, label) => addCustomFilmType({ value: label, label }),
    update: (original, value, label) => updateCustomFilmType(original, { value, label }),
    remove: (value) => removeCustomFilmType(value),
  },
  'film-format': {
    add: (typed, label) => addCustomFilmFormat({ value: slugOfLabel(typed), label, icon: NEW_FORMAT_ICON }),
    update: (original, value, label) => updateCustomFilmFormat(original, { value, label, icon: NEW_FORMAT_ICON }),
    remove: (value) => removeCustomFilmFormat(value),
  },
};

export function FilmSettingsTab({ config, reload, notify, ask, state }: ConfigTabProps & { state: ConfigTabsState['film'] }) {
  const { subtab, setSubtab, addText, setAddText, editing, setEditing } = state;

  const texts = FILM_TEXTS[subtab];
  const ops = FILM_OPS[subtab];
  const builtIn: readonly CatalogueOption[] = subtab === 'film-type' ? FILM_TYPES : FILM_FORMATS;
  const all: CatalogueOption[] = subtab === 'film-type' ? config.filmTypes : config.filmFormats;
  const custom = all.filter((o) => !builtIn.some((b) => b.value === o.value));

  const add = async () => {
    const label = addText.trim();
    if (!label) {
      notify('warning', BLANK_LABEL);
      return;
    }
    try {
      await ops.add(addText, label);
      setAddText('');
      await reload();
    } catch (error) {
      console.error('Failed to add custom entry:', error);
      notify('error', texts.addFailed);
    }
  };

  const save = async () => {
    if (!editing) return;
    const { kind, original, value, label } = editing;
    try {
      await FILM_OPS[kind].update(original, value, label);
      // The editor closes on the stored list, never on the row's old label.
      await reload();
      setEditing(null);
    } catch (error) {
      console.error('Failed to update custom entry:', error);
      notify('error', FILM_TEXTS[kind].updateFailed);
    }
  };

  const remove = (value: string) => {
    const t = FILM_TEXTS[subtab];
    const op = FILM_OPS[subtab];
    confirmRemoval(
      { ask, reload, notify },
      { title: t.removeTitle, question: t.removeQuestion, removed: t.removed, failed: t.removeFailed },
      () => op.remove(value),
    );
  };

  return (
    <TabBody id="settings-film-tab" icon={artwork.film} title="Film Settings">
      <div className="settings-subtabs">
        {(['film-type', 'film-format'] as FilmKind[]).map((k) => (
          <button
            key={k}
            type="button"
            className={subtab === k ? 'settings-subtab settings-subtab--active' : 'settings-subtab'}
            onClick={() => setSubtab(k)}
          >
            {k === 'film-type' ? 'Film Types' : 'Film Formats'}
          </button>
        ))}
      </div>
      <section className="settings-section">
        <AddRow placeholder={texts.placeholder} value={addText} onChange={setAddText} buttonText="Add" onAdd={() => void add()} />
      </section>
      <section className="settings-section">
        <h3>{texts.defaultsTitle}</h3>
        <p className="settings-note">{texts.defaultsText}</p>
        {builtIn.map((o) => (
          <DefaultRow key={o.value} option={o} />
        ))}
      </section>
      <section className="settings-section">
        <h3>{texts.customTitle}</h3>
        <p className="settings-note">{texts.customText}</p>
        {custom.length === 0 ? (
          <p className="settings-empty">{texts.empty}</p>
        ) : (
          custom.map((o) => (
            <CustomRow
              key={o.value}
              option={o}
              editing={editing && editing.kind === subtab && editing.original === o.value ? editing : null}
              onEdit={() => setEditing({ kind: subtab, original: o.value, value: o.value, label: o.label })}
              onEditChange={(e) => setEditing({ ...e, kind: subtab })}
              onSave={() => void save()}
              onCancel={() => setEditing(null)}
              onRemove={() => remove(o.value)}
            />
          ))
        )}
      </section>
    </TabBody>
  );
}
