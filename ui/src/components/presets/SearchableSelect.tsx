import { useEffect, useRef, useState, type CSSProperties } from 'react';
import type { CatalogueOption } from '../../lib/presets/catalogue';

export interface SearchableSelectProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly CatalogueOption[];
  placeholder?: string;
  width?: CSSProperties['width'];
  disabled?: boolean;
  searchable?: boolean;
}

const fieldStyle: CSSProperties = {
  width: '100%',
  padding: '12px 16px',
  background: '#1a1a1a',
  border: '1px solid #444',
  borderRadius: 6,
  color: '#fff',
  fontSize: 15,
  textAlign: 'left',
};

/** A drop-down over a list of options, optionally narrowed by typing. */
export function SearchableSelect({
  value,
  onChange,
  options,
  placeholder = 'Select...',
  width = '100%',
  disabled = false,
  searchable = false,
}: SearchableSelectProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && root.current.contains(e.target)) return;
      setOpen(false);
      setQuery('');
    };
    document.addEventListener('mousedown', onPress);
    return () => document.removeEventListener('mousedown', onPress);
  }, [open]);

  const selected = options.find((o) => o.value === value);
  const needle = query.toLowerCase();
  const shown = searchable ? options.filter((o) => o.label.toLowerCase().includes(needle)) : options;

  const toggle = () => {
    if (disabled) return;
    if (!open && searchable) setQuery('');
    setOpen(!open);
  };

  return (
    <div id="custom-dropdown-root" ref={root} style={{ position: 'relative', width }}>
      {open && searchable ? (
        <input
          className="form-input"
          type="text"
          autoFocus
          value={query}
          placeholder="Type to search..."
          onChange={(e) => setQuery(e.target.value)}
          style={{ ...fieldStyle, borderColor: '#7d7ac9' }}
        />
      ) : (
        <button
          id="custom-dropdown-button"
          type="button"
          disabled={disabled}
          aria-haspopup="listbox"
          aria-expanded={open}
          onClick={toggle}
          style={{
            ...fieldStyle,
            display: 'flex',
            justifyContent: 'space-between',
            alignItems: 'center',
            cursor: disabled ? 'not-allowed' : 'pointer',
            color: value ? '#fff' : '#888',
          }}
        >
          <span style={{ overflow: 'hidden', textOverflow: 'ellipsis', whiteSpace: 'nowrap' }}>
            {selected ? selected.label : placeholder}
          </span>
          <span aria-hidden="true" style={{ marginLeft: 8, color: '#7d7ac9' }}>
            {open ? '▲' : '▼'}
          </span>
        </button>
      )}
      {open && (
        <div
          id="custom-dropdown-menu"
          className="dropdown-menu-scroll"
          role="listbox"
          style={{
            position: 'absolute',
            top: '100%',
            left: 0,
            right: 0,
            marginTop: 4,
            maxHeight: 300,
            overflowY: 'auto',
            background: '#2a2a2a',
            border: '1px solid #444',
            borderRadius: 6,
            zIndex: 20,
            boxShadow: '0 8px 20px #00000080',
          }}
        >
          {shown.map((o) => {
            const isSelected = o.value === value;
            return (
              <div
                key={o.value}
                role="option"
                aria-selected={isSelected}
                onClick={() => {
                  onChange(o.value);
                  setOpen(false);
                  setQuery('');
                }}
                style={{
                  padding: '10px 16px',
                  cursor: 'pointer',
                  color: '#fff',
                  fontSize: 14,
                  background: isSelected ? '#7d7ac9' : 'transparent',
                }}
              >
                {o.label}
              </div>
            );
          })}
        </div>
      )}
    </div>
  );
}
