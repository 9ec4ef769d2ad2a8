// The parts the film and camera steps share: the preset side panel with its
// search and sections, the grid of format buttons, the heading and the
// bottom bar. Each step supplies its own texts, cards and filters.
import { Fragment, useEffect, useRef, useState, type CSSProperties, type FocusEvent, type ReactNode } from 'react';
import type { PresetSection } from '../../lib/presets/search';
import { FilterChipGroup, type FilterGroup } from '../FilterChipGroups';
import { useFocusOnShow } from '../keyboard';
import { ListFade, useScrollFades } from '../use-scroll-fades';
import { PresetSectionHeader } from './PresetSectionHeader';

export const ACCENT = '#7d7ac9';
export const AMBER = '#fbba4a';
export const SIDEBAR_WIDTH = 320;

function MagnifierIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <circle cx="11" cy="11" r="7" stroke="currentColor" strokeWidth="2" />
      <path d="M20 20l-4-4" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

export interface PresetSidebarProps {
  id: string;
  icon: string;
  title: string;
  searchId: string;
  searchPlaceholder: string;
  search: string;
  onSearchChange: (text: string) => void;
  hasPresets: boolean;
  emptyText: string;
  filters?: ReactNode;
  /** Changes whenever the listed cards change (the step's sections), so the end fades are measured again. */
  listKey: unknown;
  children: ReactNode;
}

/** The list on the left; its edge tab widens it over the form. */
export function PresetSidebar({
  id,
  icon,
  title,
  searchId,
  searchPlaceholder,
  search,
  onSearchChange,
  hasPresets,
  emptyText,
  filters,
  listKey,
  children,
}: PresetSidebarProps) {
  const [showSearch, setShowSearch] = useState(false);
  const [widened, setWidened] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const fades = useScrollFades(listRef, 'vertical', [listKey, hasPresets]);
  return (
    <div
      id={id}
      className="wizard-sidebar-enter"
      data-widened={widened ? 'true' : 'false'}
      style={{
        position: 'absolute',
        top: 0,
        left: 0,
        bottom: 0,
        width: widened ? '80%' : SIDEBAR_WIDTH,
        zIndex: widened ? 5 : 1,
        background: '#232323',
        borderRight: '2px solid #2c2c2c',
        display: 'flex',
        flexDirection: 'column',
        transition: 'width 0.25s ease',
        boxShadow: widened ? '8px 0 24px #00000080' : undefined,
      }}
    >
      <div style={{ display: 'flex', alignItems: 'center', gap: 10, padding: '16px 16px 8px', color: '#fff' }}>
        <img src={icon} alt="" style={{ width: 28, height: 28, filter: 'brightness(0) invert(1)' }} />
        <h3 style={{ fontSize: 18, fontWeight: 700, flex: 1 }}>{title}</h3>
        <button
          type="button"
          className="preset-sidebar__search-toggle"
          aria-label={showSearch ? 'Hide search' : 'Show search'}
          aria-pressed={showSearch}
          onClick={() => setShowSearch(!showSearch)}
          style={{
            background: showSearch ? ACCENT : 'transparent',
            border: '1px solid #444',
            borderRadius: 6,
            color: '#fff',
            width: 32,
            height: 32,
            display: 'inline-flex',
            alignItems: 'center',
            justifyContent: 'center',
            cursor: 'pointer',
          }}
        >
          <MagnifierIcon />
        </button>
      </div>
      {showSearch && (
        <div style={{ padding: '0 16px 8px' }}>
          <input
            id={searchId}
            className="form-input"
            type="text"
            autoFocus
            value={search}
            placeholder={searchPlaceholder}
            onChange={(e) => onSearchChange(e.target.value)}
          />
        </div>
      )}
      {hasPresets ? (
        <>
          {filters && <div style={{ padding: '0 16px 8px' }}>{filters}</div>}
          <div style={{ position: 'relative', display: 'flex', flex: 1, minHeight: 0 }}>
            <ListFade edge="top" visible={fades.start} />
            <div
              ref={listRef}
              className="hide-scrollbar preset-list-scroller"
              onScroll={fades.measure}
              style={{ display: 'block', flex: 1, minWidth: 0, overflowY: 'auto', overflowX: 'hidden', padding: '8px 16px 16px' }}
            >
              {children}
            </div>
            <ListFade edge="bottom" visible={fades.end} />
          </div>
        </>
      ) : (
        <div className="empty-state">{emptyText}</div>
      )}
      <button
        type="button"
        className="preset-sidebar__edge-tab"
        aria-label={widened ? 'Narrow the list' : 'Widen the list'}
        onClick={() => setWidened(!widened)}
        style={{
          position: 'absolute',
          top: '50%',
          right: -18,
          transform: 'translateY(-50%)',
          width: 18,
          height: 56,
          background: '#2c2c2c',
          border: '1px solid #444',
          borderLeft: 'none',
          borderRadius: '0 6px 6px 0',
          color: '#bbb',
          cursor: 'pointer',
          fontSize: 10,
          padding: 0,
        }}
      >
        {widened ? '◀' : '▶'}
      </button>
    </div>
  );
}

/** The side panel's filters: one sideways-scrolling row of chips per group. */
export function FilterRows({ groups }: { groups: FilterGroup[] }) {
  return (
    <div className="scrollable-filters">
      {groups.map((group) => (
        <FilterChipGroup key={group.label} group={group} />
      ))}
    </div>
  );
}

export interface PresetSectionListProps<T> {
  gridId: string;
  sections: PresetSection<T>[];
  itemKey: (item: T) => string;
  renderItem: (item: T) => ReactNode;
  compact?: boolean;
}

/** Entries (cards and section headers) a list draws at first, and adds each time its end nears the view. */
export const FIRST_ENTRIES = 40;
export const MORE_ENTRIES = 40;
/** How far below the view the end of the drawn entries may lie before more are added. */
const AHEAD_PX = 800;

/**
 * Each section's header (when it has a label), then its cards, as one flat
 * list keyed by preset: a card that moves to another section keeps its
 * element.
 *
 * A list of thousands of presets draws its first entries only and adds more
 * as its end comes within reach of the view (scrolling, or the keyboard
 * moving into its last cards), so that opening a step or typing a search
 * costs what the view shows, not what the list holds. A new list (another
 * search or filter) starts again from its first entries while the list is
 * at its top; scrolled further down, the entries drawn so far stay.
 */
export function PresetSectionList<T>({ gridId, sections, itemKey, renderItem, compact }: PresetSectionListProps<T>) {
  const gridRef = useRef<HTMLDivElement>(null);
  // Without a way to see what is in view, every entry is drawn.
  const watching = typeof IntersectionObserver !== 'undefined';
  const [drawn, setDrawn] = useState(FIRST_ENTRIES);
  const [seen, setSeen] = useState(sections);
  if (seen !== sections) {
    setSeen(sections);
    const scroller = gridRef.current?.parentElement;
    if (!scroller || scroller.scrollTop <= scroller.clientHeight) setDrawn(FIRST_ENTRIES);
  }

  // Which entries there are first; only the drawn ones become elements.
  const entries: ({ header: PresetSection<T>; label: string } | { item: T })[] = [];
  for (const section of sections) {
    if (section.label) entries.push({ header: section, label: section.label });
    for (const item of section.items) entries.push({ item });
  }
  const limit = watching ? drawn : Infinity;
  const more = entries.length > limit;
  const elements = (more ? entries.slice(0, limit) : entries).map((e) =>
    'header' in e ? (
      <PresetSectionHeader key={`header-${e.header.id}`} label={e.label} tone={e.header.tone} compact={compact} />
    ) : (
      <Fragment key={`item-${itemKey(e.item)}`}>{renderItem(e.item)}</Fragment>
    ),
  );

  useEffect(() => {
    const grid = gridRef.current;
    const last = grid?.lastElementChild;
    if (!more || !grid || !last) return;
    const observer = new IntersectionObserver(
      (seenEntries) => {
        if (seenEntries.some((e) => e.isIntersecting)) setDrawn((n) => n + MORE_ENTRIES);
      },
      { root: grid.parentElement, rootMargin: `0px 0px ${AHEAD_PX}px 0px` },
    );
    observer.observe(last);
    return () => observer.disconnect();
  }, [more, limit, sections]);

  // Tab and Shift+Tab walk the cards: the focus on one of the last drawn
  // cards draws the next ones before the key that would leave the list.
  const onFocus = (e: FocusEvent<HTMLDivElement>) => {
    const grid = e.currentTarget;
    if (!more) return;
    let child: Element | null = e.target;
    while (child && child.parentElement !== grid) child = child.parentElement;
    if (!child) return;
    const at = Array.prototype.indexOf.call(grid.children, child);
    if (at >= grid.children.length - 3) setDrawn((n) => n + MORE_ENTRIES);
  };

  return (
    <div id={gridId} ref={gridRef} className="preset-cards-grid" onFocus={onFocus}>
      {elements}
    </div>
  );
}

export interface FormatButtonOption {
  value: string;
  label: string;
  image: string;
}

/** Three columns of format buttons; the chosen one has an amber border. */
export function FormatButtonGrid({
  options,
  value,
  onChoose,
  className,
}: {
  options: readonly FormatButtonOption[];
  value: string;
  onChoose: (value: string) => void;
  className: string;
}) {
  return (
    <div style={{ display: 'grid', gridTemplateColumns: 'repeat(3, 1fr)', gap: 12 }}>
      {options.map((o) => {
        const chosen = o.value === value;
        return (
          <button
            key={o.value}
            type="button"
            className={chosen ? `${className} chosen` : className}
            aria-pressed={chosen}
            onClick={() => onChoose(o.value)}
            style={{
              display: 'flex',
              flexDirection: 'column',
              alignItems: 'center',
              gap: 8,
              padding: '14px 8px',
              background: chosen ? '#3a3424' : '#2a2a2a',
              border: `2px solid ${chosen ? AMBER : '#444'}`,
              borderRadius: 8,
              color: '#fff',
              fontSize: 13,
              fontWeight: 600,
              cursor: 'pointer',
            }}
          >
            <img src={o.image} alt="" style={{ width: 40, height: 40, objectFit: 'contain' }} />
            <span>{o.label}</span>
          </button>
        );
      })}
    </div>
  );
}

/** The step's heading, which takes the focus when the step comes up. */
export function StepHeading({ icon, title, subtitle }: { icon: string; title: string; subtitle: string }) {
  const heading = useFocusOnShow<HTMLHeadingElement>();
  return (
    <div style={{ display: 'flex', alignItems: 'center', gap: 20, color: '#fff', marginBottom: 24 }}>
      <img className="wizard-step-header-icon" src={icon} alt="" />
      <div>
        <h2 ref={heading} tabIndex={-1} style={{ fontSize: 28 }}>
          {title}
        </h2>
        <p style={{ color: '#bbbbbb', marginTop: 4 }}>{subtitle}</p>
      </div>
    </div>
  );
}

export interface StepBottomNavProps {
  id: string;
  backId?: string;
  backText: string;
  onBack: () => void;
  continueId?: string;
  continueText: string;
  canContinue: boolean;
  onContinue: () => void;
}

export function StepBottomNav({ id, backId, backText, onBack, continueId, continueText, canContinue, onContinue }: StepBottomNavProps) {
  return (
    <div
      id={id}
      className="wizard-bottom-nav nav-container"
      style={{ padding: '16px 32px', borderTop: '2px solid #2c2c2c', background: '#1a1a1a' }}
    >
      <button type="button" id={backId} className="btn btn-secondary" onClick={onBack} style={{ borderRadius: 6 }}>
        {backText}
      </button>
      <button
        type="button"
        id={continueId}
        className={canContinue ? 'btn btn-success' : 'btn btn-neutral'}
        disabled={!canContinue}
        onClick={onContinue}
        style={{ borderRadius: 6 }}
      >
        {continueText}
      </button>
    </div>
  );
}

/** The step's frame: side panel, form pane beside it, bottom bar below. */
export function StepFrame({
  rootId,
  paneId,
  sidebar,
  children,
  bottom,
}: {
  rootId: string;
  paneId: string;
  sidebar: ReactNode;
  children: ReactNode;
  bottom: ReactNode;
}) {
  const pane: CSSProperties = {
    marginLeft: SIDEBAR_WIDTH,
    flex: 1,
    minWidth: 0,
    overflowY: 'auto',
    padding: '32px 40px',
  };
  return (
    <div id={rootId} style={{ display: 'flex', flexDirection: 'column', flex: 1, minHeight: 0, height: '100%' }}>
      <div style={{ position: 'relative', display: 'flex', flex: 1, minHeight: 0 }}>
        {sidebar}
        <div id={paneId} className="wizard-pane-enter-from-right" style={pane}>
          {children}
        </div>
      </div>
      {bottom}
    </div>
  );
}

const savePanelStyle: CSSProperties = {
  marginTop: 24,
  padding: 20,
  background: '#232323',
  border: `2px solid ${ACCENT}`,
  borderRadius: 8,
  display: 'flex',
  flexWrap: 'wrap',
  alignItems: 'center',
  gap: 12,
};

function panelButtonStyle(background: string, color = '#fff'): CSSProperties {
  return { background, color, borderRadius: 6, padding: '10px 20px' };
}

export interface TextFieldProps {
  id: string;
  label: string;
  optional?: boolean;
  value: string;
  placeholder: string;
  onChange: (value: string) => void;
}

/** A labelled text field of the step forms; "(Optional)" marks a field that may stay empty. */
export function TextField({ id, label, optional = false, value, placeholder, onChange }: TextFieldProps) {
  return (
    <div style={{ marginBottom: 20 }}>
      <label className={optional ? 'form-label-optional' : 'form-label'} htmlFor={id}>
        {label}
        {optional && (
          <>
            {' '}
            <span>(Optional)</span>
          </>
        )}
      </label>
      <input id={id} className="form-input" type="text" value={value} placeholder={placeholder} onChange={(e) => onChange(e.target.value)} />
    </div>
  );
}

export interface SavePanelProps {
  id: string;
  /** A picked preset outside save-as-new mode: offer update or save as new. */
  offerUpdate: boolean;
  updateText: string;
  updateDisabled?: boolean;
  onUpdate: () => void;
  saveAsNewText: string;
  onStartSaveAsNew: () => void;
  nameLabel: string;
  nameInputId: string;
  name: string;
  namePlaceholder: string;
  onNameChange: (name: string) => void;
  saveText: string;
  saveDisabled?: boolean;
  onSave: () => void;
  /** Shown as "Cancel" when given. */
  onCancel?: () => void;
}

/** The panel under a changed form: update the picked preset, or name and save a new one. */
export function SavePanel(p: SavePanelProps) {
  return (
    <div id={p.id} style={savePanelStyle}>
      {p.offerUpdate ? (
        <>
          <button type="button" className="btn" style={panelButtonStyle('#27ae60')} disabled={p.updateDisabled} onClick={p.onUpdate}>
            {p.updateText}
          </button>
          <button type="button" className="btn" style={panelButtonStyle(ACCENT)} onClick={p.onStartSaveAsNew}>
            {p.saveAsNewText}
          </button>
        </>
      ) : (
        <>
          <label className="form-label" htmlFor={p.nameInputId} style={{ marginBottom: 0 }}>
            {p.nameLabel}
          </label>
          <input
            id={p.nameInputId}
            className="form-input"
            type="text"
            style={{ flex: 1, minWidth: 200 }}
            value={p.name}
            placeholder={p.namePlaceholder}
            onChange={(e) => p.onNameChange(e.target.value)}
          />
          <button type="button" className="btn" style={panelButtonStyle(ACCENT)} disabled={p.saveDisabled} onClick={p.onSave}>
            {p.saveText}
          </button>
          {p.onCancel && (
            <button type="button" className="btn" style={panelButtonStyle('#e74c3c')} onClick={p.onCancel}>
              Cancel
            </button>
          )}
        </>
      )}
    </div>
  );
}
