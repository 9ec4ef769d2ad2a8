// The parts of a manager's view that the three kinds share: the content
// header with export and import, the manage section with sort, search,
// filter chips and the sectioned card grid, the card with its popup, and
// the delete question of the kinds that ask it alike.
import { memo, useMemo, useRef, type ReactNode } from 'react';
import { ConfirmModal } from '../../components/dialogs';
import { FilterChipGroups, type FilterGroup } from '../../components/FilterChipGroups';
import { pickable } from '../../components/keyboard';
import { PresetMarks } from '../../components/presets/PresetMarks';
import { PresetSectionList } from '../../components/presets/PresetSectionList';
import type { PresetSection } from '../../lib/presets/search';
import { artwork } from '../../lib/artwork';
import type { PresetKind, UsageStore } from '../../types/backend';
import { capitalised, SINGULAR, type ManagerKind } from './labels';
import type { PresetDelete } from './usePresetDelete';
import { SORT_OPTIONS, type ListedPreset, type ManagerList, type SortOption } from './useManagerList';

const HEADINGS: Record<ManagerKind, { icon: string; title: string; subtitle: string }> = {
  cameras: { icon: artwork.cameras, title: 'My Cameras', subtitle: 'Manage your camera database with film format compatibility.' },
  films: { icon: artwork.film, title: 'My Films', subtitle: 'Manage your film stock database.' },
  lenses: { icon: artwork.lens, title: 'My Lenses', subtitle: 'Manage your lens database.' },
};

/** An arrow over a tray: out of it for export, into it for import. */
function TrayIcon({ arrow }: { arrow: string }) {
  return (
    <svg width="24" height="24" viewBox="0 0 24 24" fill="none" aria-hidden="true">
      <path d={arrow} stroke="#33363F" strokeWidth="2" strokeLinecap="round" strokeLinejoin="round" />
      <path d="M4 14v4a2 2 0 0 0 2 2h12a2 2 0 0 0 2-2v-4" stroke="#33363F" strokeWidth="2" strokeLinecap="round" />
    </svg>
  );
}

const EXPORT_ARROW = 'M12 15V4m0 0L8 8m4-4 4 4';
const IMPORT_ARROW = 'M12 4v11m0 0-4-4m4 4 4-4';

export function ManagerHeader({ kind, onExport, onImport }: { kind: ManagerKind; onExport: () => void; onImport: () => void }) {
  const h = HEADINGS[kind];
  const word = capitalised(kind);
  return (
    <div className="content-header content-header--actions">
      <div className="content-header-left">
        <img src={h.icon} alt="" className="icon-large-invert" />
        <div>
          <h2 className="section-title">{h.title}</h2>
          <p className="section-subtitle">{h.subtitle}</p>
        </div>
      </div>
      <div className="content-header-actions">
        <button type="button" className="icon-action-button" title={`Export ${word}`} aria-label={`Export ${kind}`} onClick={onExport}>
          <TrayIcon arrow={EXPORT_ARROW} />
        </button>
        <button type="button" className="icon-action-button" title={`Import ${word}`} aria-label={`Import ${kind}`} onClick={onImport}>
          <TrayIcon arrow={IMPORT_ARROW} />
        </button>
      </div>
    </div>
  );
}

/** The film and lens managers' delete question, which closes before the delete runs. */
export function DeleteConfirm({ deletion }: { deletion: PresetDelete }) {
  return (
    <ConfirmModal
      open={deletion.open}
      onClose={deletion.close}
      onConfirm={() => void deletion.confirm()}
      title="Confirm Delete"
      message={deletion.message}
      confirmStyle="danger"
    />
  );
}

export interface ManageSectionProps<T extends ListedPreset, E> {
  kind: ManagerKind;
  list: ManagerList<T>;
  /** The presets that pass the filters and the search. */
  count: number;
  filterGroups: FilterGroup[];
  showClear: boolean;
  onClear: () => void;
  sections: PresetSection<T>[];
  keyOf: (p: T) => string;
  usage: UsageStore;
  actions: CardActions;
  body: (p: T, extra: E, actions: CardActions) => CardParts;
  extra: E;
}

const presetId = (p: { id: string }) => p.id;

export function ManageSection<T extends ListedPreset, E>(props: ManageSectionProps<T, E>) {
  const { kind, list } = props;
  const word = capitalised(kind);
  return (
    <div className="manage-section">
      <div className="manage-header">
        <h3 className="section-title-small">{`Manage Existing ${word} (${props.count})`}</h3>
        <div className="sort-search-container">
          <div className="dropdown-container">
            <select className="sort-dropdown" value={list.sort} onChange={(e) => list.setSort(e.target.value as SortOption)}>
              {SORT_OPTIONS.map((o) => (
                <option key={o.value} value={o.value}>
                  {o.label}
                </option>
              ))}
            </select>
          </div>
          <div className="search-container">
            <svg className="search-icon" width="16" height="16" viewBox="0 0 24 24" fill="none" aria-hidden="true">
              <circle cx="11" cy="11" r="7" stroke="currentColor" strokeWidth="2" />
              <path d="m20 20-3.5-3.5" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
            </svg>
            <input
              type="text"
              className="search-input"
              placeholder={`Search ${kind}...`}
              value={list.search}
              onChange={(e) => list.setSearch(e.target.value)}
            />
          </div>
        </div>
      </div>
      <div className="manage-controls">
        <FilterChipGroups filterGroups={props.filterGroups} onClearAll={props.onClear} showClearButton={props.showClear} />
      </div>
      {props.count === 0 ? (
        <p className="empty-state">
          {list.presets.length === 0 ? `No ${kind} saved yet. Add one above to get started!` : `No ${kind} match your search.`}
        </p>
      ) : (
        <PresetSectionList
          kind={kind}
          sections={props.sections}
          itemKey={presetId}
          renderItem={(p) => (
            <PresetCard
              kind={kind}
              preset={p}
              presetKey={props.keyOf(p)}
              usage={props.usage}
              selected={list.selectedId === p.id}
              actions={props.actions}
              body={props.body}
              extra={props.extra}
            />
          )}
        />
      )}
    </div>
  );
}

export interface CardActions {
  select: (id: string) => void;
  edit: () => void;
  remove: () => void;
  togglePin: (kind: PresetKind, key: string) => void;
  /** A click on the card's icon (the lens manager's icon picker). */
  icon: (id: string) => void;
}

/**
 * One object of handlers whose identity never changes and that always calls
 * the latest functions, so cards can skip drawing when their preset is the same.
 */
export function useCardActions(latest: Partial<CardActions>): CardActions {
  const ref = useRef(latest);
  ref.current = latest;
  return useMemo<CardActions>(
    () => ({
      select: (id) => ref.current.select?.(id),
      edit: () => ref.current.edit?.(),
      remove: () => ref.current.remove?.(),
      togglePin: (kind, key) => ref.current.togglePin?.(kind, key),
      icon: (id) => ref.current.icon?.(id),
    }),
    [],
  );
}

export interface CardParts {
  icon?: ReactNode;
  content: ReactNode;
}

export interface PresetCardProps<T extends { id: string }, E> {
  kind: ManagerKind;
  preset: T;
  presetKey: string;
  usage: UsageStore;
  selected: boolean;
  actions: CardActions;
  /** Draws the kind's icon and texts; a function of the module, not of a render. */
  body: (p: T, extra: E, actions: CardActions) => CardParts;
  extra: E;
}

function PresetCardView<T extends { id: string }, E>(p: PresetCardProps<T, E>) {
  const parts = p.body(p.preset, p.extra, p.actions);
  return (
    <div
      data-preset-card=""
      className={p.selected ? 'preset-card selected' : 'preset-card'}
      {...pickable(() => p.actions.select(p.preset.id), p.selected)}
    >
      <PresetMarks kind={SINGULAR[p.kind]} presetKey={p.presetKey} usage={p.usage} onTogglePin={p.actions.togglePin} />
      {parts.icon}
      <div className="preset-card-content">{parts.content}</div>
      {p.selected && (
        <div className="action-buttons-popup" onClick={(e) => e.stopPropagation()}>
          <button type="button" className="action-button" onClick={p.actions.edit}>
            <img src={artwork.editPencil} alt="" width={14} height={14} />
            Edit
          </button>
          <button type="button" className="action-button danger" onClick={p.actions.remove}>
            <img src={artwork.trash} alt="" width={14} height={14} />
            Delete
          </button>
        </div>
      )}
    </div>
  );
}

/** A card draws again only when its preset, marks, selection or extra change. */
export const PresetCard = memo(PresetCardView) as typeof PresetCardView;
