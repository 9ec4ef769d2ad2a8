import {
  useEffect,
  useId,
  useLayoutEffect,
  useRef,
  useState,
  type CSSProperties,
  type FocusEvent,
  type KeyboardEvent,
} from 'react';
import type { CatalogueOption } from '../../lib/presets/built-in-tables';

export interface SearchableSelectProps {
  value: string;
  onChange: (value: string) => void;
  options: readonly CatalogueOption[];
  placeholder?: string;
  width?: CSSProperties['width'];
  disabled?: boolean;
  searchable?: boolean;
  /** The accessible name of the control, where no label element names it. */
  label?: string;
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

const MENU_MAX = 300;
const MENU_GAP = 4;
// The least room below worth opening downwards into (about three options);
// with less, and more room above, the list opens upwards.
const MENU_MIN = 120;

/** Where the list goes: below or above the control, and how tall it may be. */
interface Placement {
  up: boolean;
  maxHeight: number;
}

/**
 * The part of the window that `el` can be seen in: the window less whatever
 * a scrolling or clipping ancestor cuts off (the step's pane ends above its
 * bottom bar).
 */
function visibleBounds(el: HTMLElement): { top: number; bottom: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (let a = el.parentElement; a && a !== document.body; a = a.parentElement) {
    const style = getComputedStyle(a);
    if (style.overflowY === 'visible' && style.overflowX === 'visible') continue;
    const r = a.getBoundingClientRect();
    top = Math.max(top, r.top);
    bottom = Math.min(bottom, r.bottom);
  }
  return { top, bottom };
}

export function placeMenu(control: DOMRect, bounds: { top: number; bottom: number }, wanted: number): Placement {
  const below = bounds.bottom - control.bottom - MENU_GAP;
  const above = control.top - bounds.top - MENU_GAP;
  const want = Math.min(wanted, MENU_MAX);
  if (below >= want || below >= Math.min(MENU_MIN, want) || below >= above) {
    return { up: false, maxHeight: Math.max(0, Math.min(MENU_MAX, below)) };
  }
  return { up: true, maxHeight: Math.max(0, Math.min(MENU_MAX, above)) };
}

/** A drop-down over a list of options, optionally narrowed by typing. */
export function SearchableSelect({
  value,
  onChange,
  options,
  placeholder = 'Select...',
  width = '100%',
  disabled = false,
  searchable = false,
  label,
}: SearchableSelectProps) {
  const [open, setOpen] = useState(false);
  const [query, setQuery] = useState('');
  // The option the arrow keys are on, as an index into the shown options.
  const [active, setActive] = useState(-1);
  const [placement, setPlacement] = useState<Placement>({ up: false, maxHeight: MENU_MAX });
  const root = useRef<HTMLDivElement>(null);
  const button = useRef<HTMLButtonElement>(null);
  const menu = useRef<HTMLDivElement>(null);
  const uid = useId();
  const optionId = (i: number) => `${uid}-option-${i}`;

  const selected = options.find((o) => o.value === value);
  const needle = query.toLowerCase();
  const shown = searchable ? options.filter((o) => o.label.toLowerCase().includes(needle)) : options;

  // Set when the list closes from a key or a choice: the search field goes
  // with the list, so the button takes the focus back once it is drawn
  // (before the screen around it looks for a focus that fell).
  const refocus = useRef(false);
  const close = (focusButton: boolean) => {
    refocus.current = focusButton;
    setOpen(false);
    setQuery('');
    setActive(-1);
  };
  useLayoutEffect(() => {
    if (open || !refocus.current) return;
    refocus.current = false;
    button.current?.focus();
  }, [open]);

  const openList = () => {
    if (disabled) return;
    setQuery('');
    setActive(Math.max(0, options.findIndex((o) => o.value === value)));
    setOpen(true);
  };

  // A press anywhere outside closes the list. Listened to on the way down, so
  // a control that keeps its press to itself (a card's pin) still closes it.
  useEffect(() => {
    if (!open) return;
    const onPress = (e: MouseEvent) => {
      if (root.current && e.target instanceof Node && root.current.contains(e.target)) return;
      close(false);
    };
    document.addEventListener('mousedown', onPress, true);
    return () => document.removeEventListener('mousedown', onPress, true);
  }, [open]);

  // A list that would run past the bottom of what can be seen opens upwards
  // when there is more room there, and scrolls inside itself either way.
  useLayoutEffect(() => {
    if (!open || !root.current) return;
    const wanted = menu.current ? menu.current.scrollHeight : MENU_MAX;
    setPlacement(placeMenu(root.current.getBoundingClientRect(), visibleBounds(root.current), wanted));
  }, [open]);

  // The option under the arrow keys stays in view.
  useEffect(() => {
    if (!open || active < 0) return;
    const el = menu.current?.querySelector<HTMLElement>(`[data-option-index="${active}"]`);
    el?.scrollIntoView?.({ block: 'nearest' });
  }, [open, active]);

  const choose = (o: CatalogueOption, refocus: boolean) => {
    onChange(o.value);
    close(refocus);
  };

  const move = (to: number) => {
    if (shown.length === 0) return;
    setActive(Math.min(shown.length - 1, Math.max(0, to)));
  };

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (disabled) return;
    if (!open) {
      if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
        e.preventDefault();
        openList();
      }
      // Enter and Space press the button, which opens the list.
      return;
    }
    const page = Math.max(1, Math.floor(placement.maxHeight / 40));
    switch (e.key) {
      case 'ArrowDown':
        e.preventDefault();
        move(active + 1);
        break;
      case 'ArrowUp':
        e.preventDefault();
        move(active - 1);
        break;
      case 'PageDown':
        e.preventDefault();
        move(active + page);
        break;
      case 'PageUp':
        e.preventDefault();
        move(active - page);
        break;
      case 'Home':
      case 'End':
        // In the search field these move the caret.
        if (searchable) return;
        e.preventDefault();
        move(e.key === 'Home' ? 0 : shown.length - 1);
        break;
      case 'Enter':
        e.preventDefault();
        if (active >= 0 && active < shown.length) choose(shown[active], true);
        else close(true);
        break;
      case ' ':
        // A space is typed into the search; on the button it picks.
        if (searchable) return;
        e.preventDefault();
        if (active >= 0 && active < shown.length) choose(shown[active], true);
        break;
      case 'Escape':
        // The list closes, not the dialog or screen around it.
        e.preventDefault();
        e.stopPropagation();
        close(true);
        break;
      default:
        break;
    }
  };

  // Tab (or anything else) taking the focus out of the control closes the list.
  const onBlur = (e: FocusEvent<HTMLDivElement>) => {
    if (!open) return;
    const to = e.relatedTarget;
    if (to instanceof Node && root.current?.contains(to)) return;
    // Focus that goes nowhere is a press elsewhere, which closes it on its own.
    if (to === null) return;
    close(false);
  };

  // The list's id is the one every select's list has; only one is open at a time.
  const listId = 'custom-dropdown-menu';
  const activeId = open && active >= 0 && active < shown.length ? optionId(active) : undefined;

  return (
    <div id="custom-dropdown-root" ref={root} style={{ position: 'relative', width }} onBlur={onBlur}>
      {open && searchable ? (
        <input
          className="form-input"
          type="text"
          autoFocus
          role="combobox"
          aria-label={label}
          aria-autocomplete="list"
          aria-expanded="true"
          aria-controls={listId}
          aria-activedescendant={activeId}
          value={query}
          placeholder="Type to search..."
          onChange={(e) => {
            setQuery(e.target.value);
            setActive(0);
          }}
          onKeyDown={onKeyDown}
          style={{ ...fieldStyle, borderColor: '#7d7ac9' }}
        />
      ) : (
        <button
          id="custom-dropdown-button"
          ref={button}
          type="button"
          disabled={disabled}
          role="combobox"
          aria-label={label}
          aria-haspopup="listbox"
          aria-expanded={open}
          aria-controls={open ? listId : undefined}
          aria-activedescendant={activeId}
          onClick={() => (open ? close(false) : openList())}
          onKeyDown={onKeyDown}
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
          id={listId}
          ref={menu}
          className="dropdown-menu-scroll"
          role="listbox"
          aria-label={label}
          data-placement={placement.up ? 'above' : 'below'}
          // A press on the list keeps the focus on the control.
          onMouseDown={(e) => e.preventDefault()}
          style={{
            position: 'absolute',
            ...(placement.up ? { bottom: '100%', marginBottom: MENU_GAP } : { top: '100%', marginTop: MENU_GAP }),
            left: 0,
            right: 0,
            maxHeight: placement.maxHeight,
            overflowY: 'auto',
            background: '#2a2a2a',
            border: '1px solid #444',
            borderRadius: 6,
            zIndex: 20,
            boxShadow: '0 8px 20px #00000080',
          }}
        >
          {shown.map((o, i) => {
            const isSelected = o.value === value;
            const isActive = i === active;
            return (
              <div
                key={o.value}
                id={optionId(i)}
                role="option"
                aria-selected={isSelected}
                data-option-index={i}
                className={isActive ? 'dropdown-option is-active' : 'dropdown-option'}
                onMouseEnter={() => setActive(i)}
                onClick={() => choose(o, true)}
                style={{
                  padding: '10px 16px',
                  cursor: 'pointer',
                  color: '#fff',
                  fontSize: 14,
                  background: isSelected ? '#7d7ac9' : isActive ? '#3a3a4d' : 'transparent',
                  outline: isActive ? '2px solid #c9c7f2' : undefined,
                  outlineOffset: -2,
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
