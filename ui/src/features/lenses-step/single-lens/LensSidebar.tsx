// The lenses step's "My Lenses" sidebar: stored lens presets to pick from,
// with search, type and focal chips, and sections by use.
import { useEffect, useMemo, useRef, useState } from 'react';
import { FilterChipGroups } from '../../../components/FilterChipGroups';
import { pickable } from '../../../components/keyboard';
import { PresetMarks } from '../../../components/presets/PresetMarks';
import { PresetSectionHeader } from '../../../components/presets/PresetSectionHeader';
import { lensIconImage } from '../../../lib/presets/icon-keys';
import { lensPresetKey } from '../../../lib/presets/search';
import type { PresetUsageState } from '../../../lib/presets/usage';
import type { LensPreset } from '../../../types/backend';
import type { CameraData } from '../../../types/wizard';
import {
  bandChips,
  hasLensFilter,
  isZoomPreset,
  NO_LENS_FILTER,
  seenTypesAndBands,
  sidebarBand,
  typeChips,
  withoutBands,
  withoutType,
  type FocalBand,
  type LensFilterState,
  type LensTypeChoice,
} from '../lens-filters';
import { cameraKeyAndName, lensPresetSections, presetLensName } from '../lens-presets';
import { ListFade, useScrollFades } from '../../../components/use-scroll-fades';

const TYPE_LABELS: Record<LensTypeChoice, string> = { prime: 'Prime', zoom: 'Zoom' };
const BAND_LABELS: Record<FocalBand, string> = {
  wide: 'Wide (< 35mm)',
  standard: 'Standard (35-85mm)',
  telephoto: 'Telephoto (> 85mm)',
};

/** The card's line of focal length, aperture and type: "24-70mm • ƒ/2.8 • Zoom". */
export function presetSpecLine(p: LensPreset): string {
  const zoom = isZoomPreset(p);
  let line = `${p.focal_min || '?'}mm`;
  if (zoom) line += `-${p.focal_max}mm`;
  line += ` • ƒ/${p.aperture_max}`;
  if (p.aperture_min && p.aperture_min !== p.aperture_max) line += `-${p.aperture_min}`;
  return `${line} • ${zoom ? 'Zoom' : 'Prime'}`;
}

export interface LensSidebarProps {
  presets: LensPreset[];
  selectedId: string | null;
  camera: CameraData | null;
  usage: PresetUsageState;
  onPick: (preset: LensPreset) => void;
}

export function LensSidebar({ presets, selectedId, camera, usage, onPick }: LensSidebarProps) {
  const [showSearch, setShowSearch] = useState(false);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<LensFilterState>(NO_LENS_FILTER);
  const [wide, setWide] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);
  const listRef = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (showSearch) searchRef.current?.focus();
  }, [showSearch]);

  const seen = useMemo(() => seenTypesAndBands(presets, sidebarBand), [presets]);
  const types = (['prime', 'zoom'] as const).filter((t) => seen.types.includes(t));
  const bands = (['wide', 'standard', 'telephoto'] as const).filter((b) => seen.bands.includes(b));
  const sections = useMemo(
    () => lensPresetSections(presets, { search, filter, bandOf: sidebarBand, usage: usage.usage, camera, sortByName: true }),
    [presets, search, filter, usage.usage, camera],
  );
  const { cameraKey } = cameraKeyAndName(camera);
  const fades = useScrollFades(listRef, 'vertical', [sections]);
  const empty = sections.every((s) => s.items.length === 0);

  if (presets.length === 0) {
    return (
      <aside className="lenses-sidebar wizard-sidebar-enter">
        <div className="lenses-sidebar__empty">
          <div className="lenses-sidebar__empty-title">No saved lenses</div>
          <div className="lenses-sidebar__empty-text">Save lenses from the Tools page to quickly apply them here.</div>
        </div>
      </aside>
    );
  }

  return (
    <aside className={`lenses-sidebar wizard-sidebar-enter${wide ? ' lenses-sidebar--wide' : ''}`}>
      <div className="lenses-sidebar__header">
        <h3>My Lenses</h3>
        <button
          type="button"
          className="lenses-sidebar__search-toggle"
          aria-label={showSearch ? 'Hide search' : 'Show search'}
          onClick={() => setShowSearch((v) => !v)}
        >
          <svg width="16" height="16" viewBox="0 0 24 24" fill="none" aria-hidden="true">
            <circle cx="11" cy="11" r="7" stroke="currentColor" strokeWidth="2" />
            <path d="M20 20l-4-4" stroke="currentColor" strokeWidth="2" strokeLinecap="round" />
          </svg>
        </button>
      </div>
      {showSearch && (
        <input
          ref={searchRef}
          className="search-input lenses-sidebar__search"
          type="text"
          placeholder="Search lenses..."
          value={search}
          onChange={(e) => setSearch(e.target.value)}
        />
      )}
      {(types.length > 0 || bands.length > 0) && (
        <div className="lenses-sidebar__filters">
          <div className="lenses-sidebar__filters-title">Filter Lenses</div>
          {types.length > 0 && (
            <FilterChipGroups
              filterGroups={[typeChips('Lens Type', types, TYPE_LABELS, filter, setFilter)]}
              showClearButton={filter.type !== null}
              onClearAll={() => setFilter(withoutType)}
            />
          )}
          {bands.length > 0 && (
            <FilterChipGroups
              filterGroups={[bandChips('Focal Length', bands, BAND_LABELS, filter, setFilter)]}
              showClearButton={filter.bands.size > 0}
              onClearAll={() => setFilter(withoutBands)}
            />
          )}
        </div>
      )}
      <div className="lenses-sidebar__list-wrap">
        <ListFade edge="top" visible={fades.start} />
        <div className="lenses-sidebar__list preset-cards-grid" ref={listRef} onScroll={fades.measure}>
          {empty ? (
            <div className="empty-state">
              {search.trim() || hasLensFilter(filter) ? 'No lenses match your filters' : 'No saved lenses yet'}
            </div>
          ) : (
            // One keyed list: a row that moves to another section (a pin) keeps its element, and the focus.
            sections.flatMap((section) => [
              section.label ? (
                <PresetSectionHeader key={`h-${section.id}`} label={section.label} tone={section.tone} compact />
              ) : null,
              ...section.items.map((p) => (
                <div
                  key={p.id}
                  className={`preset-card${p.id === selectedId ? ' selected' : ''}`}
                  data-preset-id={p.id}
                  {...pickable(() => onPick(p), p.id === selectedId)}
                >
                  <PresetMarks kind="lens" presetKey={lensPresetKey(p)} usage={usage.usage} onTogglePin={usage.togglePin} cameraKey={cameraKey} />
                  <div className="preset-card-icon">
                    <img className="preset-card-icon-image" src={lensIconImage(p.icon, p.focal_min)} alt="" />
                  </div>
                  <div className="preset-card-content">
                    <div className="preset-card-title">{presetLensName(p)}</div>
                    <div className="preset-card-subtitle">{`${p.manufacturer ?? ''} ${p.model ?? ''}`.trim() || 'Custom Lens'}</div>
                    <div className="preset-card-frame-sizes">{presetSpecLine(p)}</div>
                  </div>
                  {p.id === selectedId && <span className="lenses-card-check">✓</span>}
                </div>
              )),
            ])
          )}
        </div>
        <ListFade edge="bottom" visible={fades.end} />
      </div>
      <button type="button" className="lenses-side-tab" onClick={() => setWide((w) => !w)} aria-label={wide ? 'Narrow the list' : 'Widen the list'}>
        {wide ? '◀' : '▶'}
      </button>
    </aside>
  );
}
