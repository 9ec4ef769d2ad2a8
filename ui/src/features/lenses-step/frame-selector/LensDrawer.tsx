// The "My Lenses" drawer over the batch lens list: stored presets not in the
// list yet, with a search, type and focal chips and sections by use; a click
// on a row adds its lens to the list.
import { useRef } from 'react';
import { FilterChipGroup, type FilterGroup } from '../../../components/FilterChipGroups';
import { activateOnKey, keepFocusNear, pickable } from '../../../components/keyboard';
import { PresetMarks } from '../../../components/presets/PresetMarks';
import { PresetSectionHeader } from '../../../components/presets/PresetSectionHeader';
import { lensIconImage } from '../../../lib/presets/icon-keys';
import { lensPresetKey } from '../../../lib/presets/search';
import type { PresetUsageState } from '../../../lib/presets/usage';
import type { LensPreset } from '../../../types/backend';
import { bandChips, hasLensFilter, typeChips, withoutBands, withoutType, type FocalBand, type LensTypeChoice } from '../lens-filters';
import { presetLensName } from '../lens-presets';
import type { LensDrawerState } from './use-lens-drawer';

const TYPE_LABELS: Record<LensTypeChoice, string> = { zoom: 'Zoom', prime: 'Prime' };
const BAND_LABELS: Record<FocalBand, string> = { wide: 'Wide', standard: 'Standard', telephoto: 'Telephoto' };

/** One row of chips with its "Clear" while it has a choice. */
function DrawerChipRow<V extends string>({ group, chosen, onClear }: { group: FilterGroup<V>; chosen: boolean; onClear: () => void }) {
  return (
    <div className="lens-drawer__chip-row">
      <FilterChipGroup group={group} />
      {chosen && <button type="button" className="filter-clear-button" onClick={onClear}>Clear</button>}
    </div>
  );
}

export interface LensDrawerProps {
  drawer: LensDrawerState;
  /** Every stored preset, for what the empty list says. */
  presets: readonly LensPreset[];
  usage: PresetUsageState;
  cameraKey: string;
  onAdd: (preset: LensPreset) => void;
}

export function LensDrawer({ drawer, presets, usage, cameraKey, onAdd }: LensDrawerProps) {
  const { filter, setFilter, seen, search, wide } = drawer;
  // Where the keyboard goes once the drawer's last row has joined the batch.
  const searchRef = useRef<HTMLInputElement>(null);
  const drawerSearch = () => searchRef.current;
  return (
    <div className={`lens-drawer${wide ? ' lens-drawer--wide' : ''}`}>
      <div className="lens-drawer__head">
        <h4>My Lenses</h4>
        <button type="button" className="lens-drawer__close" aria-label="Close" onClick={() => drawer.setOpen(false)}>✕</button>
      </div>
      <input ref={searchRef} className="search-input lens-drawer__search" type="text" placeholder="Search lenses..." value={search} onChange={(e) => drawer.setSearch(e.target.value)} />
      {(seen.types.length > 0 || seen.bands.length > 0) && (
        <div className="lens-drawer__filters">
          <div className="lens-drawer__filters-title">Filter Lenses</div>
          {seen.types.length > 0 && (
            <DrawerChipRow group={typeChips('Type', seen.types, TYPE_LABELS, filter, setFilter)} chosen={filter.type !== null} onClear={() => setFilter(withoutType)} />
          )}
          {seen.bands.length > 0 && (
            <DrawerChipRow group={bandChips('Focal Length', seen.bands, BAND_LABELS, filter, setFilter)} chosen={filter.bands.size > 0} onClear={() => setFilter(withoutBands)} />
          )}
        </div>
      )}
      <div className="lens-drawer__list">
        {drawer.empty ? (
          <div className="lens-drawer__empty">
            {search.trim() || hasLensFilter(filter) ? (
              <><div>No matches found</div><div>Try adjusting your search or filters</div></>
            ) : presets.length > 0 ? (
              <><div>✓ All lenses in use</div><div>Delete a lens from the list below to add it back</div></>
            ) : (
              <><div>No saved lenses</div><div>Save lenses from the Tools page to quickly add them here</div></>
            )}
          </div>
        ) : (
          // One keyed list: a row that moves to another section (a pin) keeps its element, and the focus.
          drawer.sections.flatMap((section) => [
            section.label ? <PresetSectionHeader key={`h-${section.id}`} label={section.label} tone={section.tone} compact /> : null,
            ...section.items.map((p) => (
              <div
                key={p.id}
                className="lens-drawer__row"
                data-preset-id={p.id}
                {...pickable(() => onAdd(p))}
                onKeyDown={activateOnKey((e) =>
                  keepFocusNear(e.currentTarget, '.lens-drawer__row', 'data-preset-id', () => onAdd(p), drawerSearch),
                )}
                onMouseEnter={() => drawer.setHoverId(p.id)}
                onMouseLeave={() => drawer.setHoverId(null)}
              >
                <PresetMarks kind="lens" presetKey={lensPresetKey(p)} usage={usage.usage} onTogglePin={usage.togglePin} cameraKey={cameraKey} />
                <img className="lens-drawer__icon" src={lensIconImage(p.icon, p.focal_min)} alt="" />
                <div className="lens-drawer__text">
                  <div className="lens-drawer__name">{presetLensName(p) || 'Unknown Lens'}</div>
                  <div className="lens-drawer__spec">{`${p.focal_min || 'Unknown'}mm ${p.aperture_max ? `• ƒ/${p.aperture_max}` : ''}`.trim()}</div>
                </div>
                {drawer.hoverId === p.id && <span className="lens-drawer__plus" aria-hidden="true">+</span>}
              </div>
            )),
          ])
        )}
      </div>
      <button type="button" className="lens-drawer__tab" onClick={drawer.toggleWide} aria-label={wide ? 'Narrow the drawer' : 'Widen the drawer'}>
        {wide ? '◀' : '▶'}
      </button>
    </div>
  );
}
