// The parts the Film Settings and Camera Settings tabs share: the add row, a built-in entry's row, a user entry's row with its
// inline editor, and the question before a removal.
import type { CatalogueOption } from '../../lib/presets/built-in-tables';
import type { CurrentConfig, FrameSizeConfig } from '../../lib/presets/custom-config';
import type { Editing } from './config-tabs-state';
import type { Ask, Notify } from './settings-dialogs';

export interface ConfigTabProps {
  config: CurrentConfig;
  frameConfig: FrameSizeConfig;
  /** Loads the configuration again after a change that was saved. */
  reload: () => Promise<void>;
  notify: Notify;
  ask: Ask;
}

export const BLANK_LABEL = 'Please enter a label';

/** A field for a new entry's label and the button that adds it. */
export function AddRow({
  placeholder,
  value,
  onChange,
  buttonText,
  onAdd,
}: {
  placeholder: string;
  value: string;
  onChange: (text: string) => void;
  buttonText: string;
  onAdd: () => void;
}) {
  return (
    <div className="settings-add-row">
      <input type="text" className="form-input" placeholder={placeholder} value={value} onChange={(e) => onChange(e.target.value)} />
      <button type="button" className="settings-btn settings-btn--green" onClick={onAdd}>
        {buttonText}
      </button>
    </div>
  );
}

/** Asks before a removal; a removal that was saved reloads and says so, a failed one says that. */
export function confirmRemoval(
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

export function DefaultRow({ option }: { option: CatalogueOption }) {
  return (
    <div className="settings-list-row">
      <span className="settings-list-label">{option.label}</span>
      <span className="settings-badge">Default</span>
    </div>
  );
}

export function CustomRow({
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
