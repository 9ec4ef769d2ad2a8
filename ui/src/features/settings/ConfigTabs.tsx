// The Film Settings and Camera Settings tabs: the built-in film types,
// formats and frame sizes, and the user's own, with add, edit and remove.
import { useState } from 'react';
import { artwork } from '../../lib/artwork';
import {
  addCustomFilmFormat,
  addCustomFilmType,
  addFrameSizeOption,
  FILM_FORMATS,
  FILM_TYPES,
  FRAME_SIZES,
  removeCustomFilmFormat,
  removeCustomFilmType,
  removeFrameSizeOption,
  updateCustomFilmFormat,
  updateCustomFilmType,
  updateFrameSizeOption,
  type CatalogueOption,
  type CurrentConfig,
  type FrameSizeConfig,
} from '../../lib/presets/catalogue';
import { slugOfLabel } from './slug';

export type MessageKind = 'success' | 'error' | 'warning' | 'info';

export interface Question {
  title: string;
  message: string;
  confirmText: string;
  onConfirm: () => void;
}

export interface ConfigTabProps {
  config: CurrentConfig;
  frameConfig: FrameSizeConfig;
  /** Loads the configuration again after a change that was saved. */
  reload: () => Promise<void>;
  notify: (kind: MessageKind, text: string) => void;
  ask: (question: Question) => void;
}

const BLANK_LABEL = 'Please enter a label';

type FilmKind = 'film-type' | 'film-format';

interface Editing {
  original: string;
  value: string;
  label: string;
}

type FilmEditing = Editing & { kind: FilmKind };
type FrameEditing = Editing & { format: string };

/**
 * What the user has under way in the two tabs: the film subtab, the typed
 * add texts and the open inline editors. The settings screen holds it, so
 * that switching to another tab and back keeps it.
 */
export function useConfigTabsState() {
  const [subtab, setSubtab] = useState<FilmKind>('film-type');
  // One add text for both film subtabs, one editor for both kinds.
  const [filmAddText, setFilmAddText] = useState('');
  const [filmEditing, setFilmEditing] = useState<FilmEditing | null>(null);
  // One add text per film format.
  const [frameAddTexts, setFrameAddTexts] = useState<Record<string, string>>({});
  const [frameEditing, setFrameEditing] = useState<FrameEditing | null>(null);
  return {
    film: { subtab, setSubtab, addText: filmAddText, setAddText: setFilmAddText, editing: filmEditing, setEditing: setFilmEditing },
    camera: { addTexts: frameAddTexts, setAddTexts: setFrameAddTexts, editing: frameEditing, setEditing: setFrameEditing },
  };
}

export type ConfigTabsState = ReturnType<typeof useConfigTabsState>;

/** Asks before a removal; a removal that was saved reloads and says so, a failed one says that. */
function confirmRemoval(
  { ask, reload, notify }: Pick<ConfigTabProps, 'ask' | 'reload' | 'notify'>,
  texts: { title: string; question: string; removed: string; failed: string },
  remove: () => Promise<void>,
) {
  ask({
    title: texts.title,
    message: texts.question,
    confirmText: 'Remove',
    onConfirm: () => {
      remove()
        .then(async () => {
          await reload();
          notify('success', texts.removed);
        })
        .catch((error) => {
          console.error('Failed to remove a custom entry:', error);
          notify('error', texts.failed);
        });
    },
  });
}
/** The icon that film formats added here carry. */
const NEW_FORMAT_ICON = 'film.svg';

function InlineEditor({
  editing,
  onChange,
  onSave,
  onCancel,
}: {
  editing: Editing;
  onChange: (e: Editing) => void;
  onSave: () => void;
  onCancel: () => void;
}) {
  return (
    <div className="settings-inline-editor">
      {(['value', 'label'] as const).map((key) => (
        <label key={key}>
          {key === 'value' ? 'Value' : 'Label'}
          <input
            type="text"
            className="form-input"
            value={editing[key]}
            onChange={(e) => onChange({ ...editing, [key]: e.target.value })}
          />
        </label>
      ))}
      <button type="button" className="settings-btn settings-btn--green" onClick={onSave}>
        Save
      </button>
      <button type="button" className="settings-btn settings-btn--grey" onClick={onCancel}>
        Cancel
      </button>
    </div>
  );
}

function DefaultRow({ option }: { option: CatalogueOption }) {
  return (
    <div className="settings-list-row">
      <span className="settings-list-label">{option.label}</span>
      <span className="settings-badge">Default</span>
    </div>
  );
}

function CustomRow({
  option,
  editing,
  onEdit,
  onEditChange,
  onSave,
  onCancel,
  onRemove,
}: {
  option: CatalogueOption;
  editing: Editing | null;
  onEdit: () => void;
  onEditChange: (e: Editing) => void;
  onSave: () => void;
  onCancel: () => void;
  onRemove: () => void;
}) {
  if (editing) {
    return (
      <div className="settings-list-row">
        <InlineEditor editing={editing} onChange={onEditChange} onSave={onSave} onCancel={onCancel} />
      </div>
    );
  }
  return (
    <div className="settings-list-row">
      <span className="settings-list-label">{option.label}</span>
      <span className="settings-list-actions">
        <button type="button" className="settings-btn settings-btn--purple" onClick={onEdit}>
          Edit
        </button>
        <button type="button" className="settings-btn settings-btn--red" onClick={onRemove}>
          Remove
        </button>
      </span>
    </div>
  );
}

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
    <div className="settings-tab-body" id="settings-film-tab">
      <h2 className="settings-tab-title">
        <img src={artwork.film} alt="" className="settings-title-icon" />
        Film Settings
      </h2>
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
        <div className="settings-add-row">
          <input
            type="text"
            className="form-input"
            placeholder={texts.placeholder}
            value={addText}
            onChange={(e) => setAddText(e.target.value)}
          />
          <button type="button" className="settings-btn settings-btn--green" onClick={() => void add()}>
            Add
          </button>
        </div>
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
    </div>
  );
}

export function CameraSettingsTab({
  config,
  frameConfig,
  reload,
  notify,
  ask,
  state,
}: ConfigTabProps & { state: ConfigTabsState['camera'] }) {
  const { addTexts, setAddTexts, editing, setEditing } = state;

  const add = async (format: string) => {
    const typed = addTexts[format] ?? '';
    const label = typed.trim();
    if (!label) {
      notify('warning', BLANK_LABEL);
      return;
    }
    try {
      await addFrameSizeOption(format, { value: slugOfLabel(typed), label });
      setAddTexts((t) => ({ ...t, [format]: '' }));
      await reload();
    } catch (error) {
      console.error('Failed to add frame size:', error);
      notify('error', 'Failed to add camera frame size. It may already exist.');
    }
  };

  const save = async () => {
    if (!editing) return;
    try {
      await updateFrameSizeOption(editing.format, editing.original, { value: editing.value, label: editing.label });
      await reload();
      setEditing(null);
    } catch (error) {
      console.error('Failed to update frame size:', error);
      notify('error', 'Failed to update camera frame size. It may already exist.');
    }
  };

  const remove = (format: string, value: string) => {
    confirmRemoval(
      { ask, reload, notify },
      {
        title: 'Remove Frame Size',
        question: 'Are you sure you want to remove this frame size?',
        removed: 'Camera frame size removed successfully!',
        failed: 'Failed to remove camera frame size.',
      },
      () => removeFrameSizeOption(format, value),
    );
  };

  return (
    <div className="settings-tab-body" id="settings-camera-tab">
      <h2 className="settings-tab-title">
        <img src={artwork.cameras} alt="" className="settings-title-icon" />
        Camera Settings
      </h2>
      <section className="settings-section">
        <h3>Camera Frame Sizes</h3>
        <h4>Frame Sizes</h4>
        <p className="settings-note">
          Frame sizes for each film format are shown below. Add custom frame sizes that will appear alongside the
          defaults in the camera creation wizard.
        </p>
        {config.filmFormats.map((format) => {
          const builtIn = Object.hasOwn(FRAME_SIZES, format.value) ? FRAME_SIZES[format.value] : [];
          const user = Object.hasOwn(frameConfig.userCustom, format.value) ? frameConfig.userCustom[format.value] : [];
          return (
            <div key={format.value} className="settings-format-group" data-format={format.value}>
              <h5 className="settings-format-label">{format.label}</h5>
              {builtIn.map((o) => (
                <DefaultRow key={o.value} option={o} />
              ))}
              <div className="settings-add-row">
                <input
                  type="text"
                  className="form-input"
                  placeholder="Label (e.g., XPAN)"
                  value={addTexts[format.value] ?? ''}
                  onChange={(e) => setAddTexts((t) => ({ ...t, [format.value]: e.target.value }))}
                />
                <button type="button" className="settings-btn settings-btn--green" onClick={() => void add(format.value)}>
                  Add Custom
                </button>
              </div>
              {user.map((o) => (
                <CustomRow
                  key={o.value}
                  option={o}
                  editing={editing && editing.format === format.value && editing.original === o.value ? editing : null}
                  onEdit={() => setEditing({ format: format.value, original: o.value, value: o.value, label: o.label })}
                  onEditChange={(e) => setEditing({ ...e, format: format.value })}
                  onSave={() => void save()}
                  onCancel={() => setEditing(null)}
                  onRemove={() => remove(format.value, o.value)}
                />
              ))}
            </div>
          );
        })}
      </section>
    </div>
  );
}
