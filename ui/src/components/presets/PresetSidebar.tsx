// The film and camera steps' list on the left: its title, the search it
// shows on demand, the filter chips, the cards with fades at their scrolled
// ends, and the edge tab that widens it over the form.
import { useRef, useState, type ReactNode } from 'react';
import type { PresetSection } from '../../lib/presets/search';
import { FilterChipGroup, type FilterGroup } from '../FilterChipGroups';
import { ListFade, useScrollFades } from '../use-scroll-fades';
import { ACCENT, SIDEBAR_WIDTH } from './step-palette';

function MagnifierIcon() {
  return (
    <svg width="18" height="18" viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <circle cx="11" cy="11" r="7" stroke="currentColor" strokeWidth="2" />
      <path d="M20 20l-4-4" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

/** What a step's list says, and the ids it carries. */
export interface PresetSidebarTexts {
  id: string;
  icon: string;
  title: string;
  searchId: string;
  searchPlaceholder: string;
  emptyText: string;
}

/** A step's list as its hook hands it to the side panel. */
export interface PresetListView<T> {
  search: string;
  onSearchChange: (text: string) => void;
  /** The chip rows over the cards. */
  filterGroups: FilterGroup[];
  /** The cards; a new value measures the end fades again. */
  sections: PresetSection<T>[];
}

export interface PresetSidebarProps {
  texts: PresetSidebarTexts;
  list: PresetListView<unknown>;
  hasPresets: boolean;
  /** The cards, drawn from the list's sections. */
  children: ReactNode;
}

/** The list on the left; its edge tab widens it over the form. */
export function PresetSidebar({ texts, list, hasPresets, children }: PresetSidebarProps) {
  const { id, icon, title, searchId, searchPlaceholder, emptyText } = texts;
  const { search, onSearchChange, filterGroups, sections } = list;
  const [showSearch, setShowSearch] = useState(false);
  const [widened, setWidened] = useState(false);
  const listRef = useRef<HTMLDivElement>(null);
  const fades = useScrollFades(listRef, 'vertical', [sections, hasPresets]);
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
          <div style={{ padding: '0 16px 8px' }}>
            <FilterRows groups={filterGroups} />
          </div>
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
function FilterRows({ groups }: { groups: FilterGroup[] }) {
  return (
    <div className="scrollable-filters">
      {groups.map((group) => (
        <FilterChipGroup key={group.label} group={group} />
      ))}
    </div>
  );
}
