// The add section's heading: the preset name, which a click turns into a
// field for renaming in place; without a name, the section's title.
import { useState } from 'react';
import { activateOnKey } from '../../components/keyboard';

export interface PresetNameHeadingProps {
  name: string | null;
  autoName: string | null;
  customName: string | null;
  onCustomName: (name: string | null) => void;
  placeholderTitle: string;
  /** The camera manager keeps the field at most 500 pixels wide. */
  limitWidth?: boolean;
  /** The camera manager turns an empty custom name back into the automatic one. */
  emptyResets?: boolean;
}

export function PresetNameHeading(p: PresetNameHeadingProps) {
  const [renaming, setRenaming] = useState(false);
  const end = () => {
    setRenaming(false);
    if (p.emptyResets && p.customName === '') p.onCustomName(null);
  };
  if (renaming) {
    return (
      <input
        className="preset-name-input"
        autoFocus
        style={p.limitWidth ? { maxWidth: 500 } : undefined}
        value={p.customName ?? p.autoName ?? ''}
        onChange={(e) => p.onCustomName(e.target.value)}
        onBlur={end}
        onKeyDown={(e) => {
          if (e.key === 'Enter') {
            e.preventDefault();
            end();
          } else if (e.key === 'Escape') {
            e.preventDefault();
            e.stopPropagation();
            p.onCustomName(null);
            setRenaming(false);
          }
        }}
      />
    );
  }
  if (p.name) {
    return (
      <h3
        className="editable-title"
        title="Click to rename preset"
        tabIndex={0}
        onClick={() => setRenaming(true)}
        onKeyDown={activateOnKey(() => setRenaming(true))}
      >
        {p.name}
      </h3>
    );
  }
  return <h3 className="section-title-small">{p.placeholderTitle}</h3>;
}
