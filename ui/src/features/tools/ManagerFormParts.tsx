// The pieces of a manager's add section that the three kinds draw alike:
// the heading row with "Cancel Edit", the labelled text fields and the add
// or update button.
import type { CSSProperties, HTMLAttributes, ReactNode } from 'react';
import type { PresetKindSingular } from './labels';
import { PresetNameHeading } from './PresetNameHeading';
import type { ManagerForm } from './useManagerForm';

export interface FormHeadingRowProps {
  form: Pick<ManagerForm<unknown>, 'editingId' | 'reset' | 'customName' | 'setCustomName'>;
  kind: PresetKindSingular;
  /** The preset's name as the heading, renamed in place (the film and camera managers). */
  naming?: { autoName: string | null; limitWidth?: boolean; emptyResets?: boolean };
}

/** The add section's top row: its heading, and "Cancel Edit" while a stored preset is edited. */
export function FormHeadingRow({ form, kind, naming }: FormHeadingRowProps) {
  const title = form.editingId ? `Edit ${kind} preset` : `Add a new ${kind}`;
  return (
    <div className="flex-between section-header-row">
      {naming ? (
        <PresetNameHeading
          name={form.customName ? form.customName : naming.autoName}
          autoName={naming.autoName}
          customName={form.customName}
          onCustomName={form.setCustomName}
          placeholderTitle={title}
          limitWidth={naming.limitWidth}
          emptyResets={naming.emptyResets}
        />
      ) : (
        <h3 className="section-title-small">{title}</h3>
      )}
      {form.editingId && (
        <button type="button" className="btn-cancel" onClick={form.reset}>
          Cancel Edit
        </button>
      )}
    </div>
  );
}

export interface FormTextFieldProps {
  label: string;
  /** A field that may stay empty; its label is the lighter one. */
  optional?: boolean;
  /** Said after the label: a text in the optional style, or a node of its own. */
  note?: ReactNode;
  placeholder: string;
  value: string;
  onChange: (value: string) => void;
  inputMode?: HTMLAttributes<HTMLInputElement>['inputMode'];
  disabled?: boolean;
  /** Drawn faded (a field a prime lens does not use). */
  dimmed?: boolean;
}

export function FormTextField({ label, optional = false, note, placeholder, value, onChange, inputMode, disabled, dimmed }: FormTextFieldProps) {
  return (
    <div className={dimmed ? 'form-field is-dimmed' : 'form-field'}>
      <label className={optional ? 'form-label-small-optional' : 'form-label-small'}>
        {label}
        {note !== undefined && (
          <>
            {' '}
            {typeof note === 'string' ? <span className="optional-text">{note}</span> : note}
          </>
        )}
      </label>
      <input
        className="form-input"
        placeholder={placeholder}
        inputMode={inputMode}
        value={value}
        disabled={disabled}
        onChange={(e) => onChange(e.target.value)}
      />
    </div>
  );
}

/** "+ Add <name>" for a new preset, "Update <name>" for a stored one; the kind's word while there is no name. */
export function SaveButton({
  editing,
  name,
  word,
  onSave,
  style,
}: {
  editing: boolean;
  name: string | null;
  word: string;
  onSave: () => void;
  style?: CSSProperties;
}) {
  return (
    <button type="button" className={editing ? 'btn-add-update update' : 'btn-add-update'} style={style} onClick={onSave}>
      {editing ? `Update ${name || word}` : `+ Add ${name || word}`}
    </button>
  );
}
