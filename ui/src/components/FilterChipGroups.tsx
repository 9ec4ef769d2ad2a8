// Rows of toggle chips that narrow a preset list. The component draws the
// chips and reports clicks; each owner decides what a click means (one
// choice or many) and filters its own list.
import { useCallback, useEffect, useRef, useState } from 'react';

export interface FilterOption<V extends string = string> {
  value: V;
  label: string;
  icon?: string;
  getIcon?(value: V): string;
}

export interface FilterGroup<V extends string = string> {
  label: string;
  options: FilterOption<V>[];
  selectedValues: ReadonlySet<V>;
  // Method syntax: a group of narrower values still fits `FilterGroup[]`.
  onToggle(value: V): void;
  /** For the owner's own use; the chips look the same either way. */
  multiSelect?: boolean;
}

export interface FilterChipGroupsProps {
  filterGroups: FilterGroup[];
  onClearAll?: () => void;
  showClearButton?: boolean;
}

/** The delays after a change at which the fades are measured again (layout and fonts settle). */
const FADE_RECHECK_MS = [100, 500];

interface Fades {
  left: boolean;
  right: boolean;
}

export function FilterChipGroup<V extends string>({ group }: { group: FilterGroup<V> }) {
  const scroller = useRef<HTMLDivElement>(null);
  const body = useRef<HTMLDivElement>(null);
  const [fades, setFades] = useState<Fades>({ left: false, right: false });

  const measure = useCallback(() => {
    const el = scroller.current;
    if (!el) return;
    const left = el.scrollLeft > 0;
    const right = el.scrollLeft + el.clientWidth < el.scrollWidth - 1;
    setFades((old) => (old.left === left && old.right === right ? old : { left, right }));
  }, []);

  const selectionKey = [...group.selectedValues].join('\u0000');
  const optionsKey = group.options.map((o) => `${o.value}\u0001${o.label}`).join('\u0000');
  useEffect(() => {
    measure();
    const timers = FADE_RECHECK_MS.map((ms) => setTimeout(measure, ms));
    return () => timers.forEach(clearTimeout);
  }, [measure, selectionKey, optionsKey]);

  // The row's own box changes size without the window (a sidebar widened
  // over the form): the fades follow it as they follow the window.
  useEffect(() => {
    window.addEventListener('resize', measure);
    const el = scroller.current;
    const resized = el && typeof ResizeObserver !== 'undefined' ? new ResizeObserver(() => measure()) : null;
    if (el) resized?.observe(el);
    return () => {
      window.removeEventListener('resize', measure);
      resized?.disconnect();
    };
  }, [measure]);

  // A wheel over overflowing chips scrolls them sideways instead of the page.
  // React's wheel listeners are passive, so this one is added by hand.
  useEffect(() => {
    const el = body.current;
    if (!el) return undefined;
    const onWheel = (e: WheelEvent) => {
      const s = scroller.current;
      if (!s || s.scrollWidth <= s.clientWidth) return;
      const delta = Math.abs(e.deltaY) > Math.abs(e.deltaX) ? e.deltaY : e.deltaX;
      s.scrollLeft += delta;
      e.preventDefault();
      measure();
    };
    el.addEventListener('wheel', onWheel, { passive: false });
    return () => el.removeEventListener('wheel', onWheel);
  }, [measure]);

  return (
    <div className="filter-group">
      <div className="filter-group__label">{group.label}</div>
      <div className="filter-group__body" ref={body}>
        <div className={`filter-group__fade filter-group__fade--left${fades.left ? ' is-visible' : ''}`} aria-hidden="true" />
        <div className="filter-group__scroller" ref={scroller} onScroll={measure}>
          {group.options.map((option) => {
            const active = group.selectedValues.has(option.value);
            const icon = option.getIcon ? option.getIcon(option.value) : option.icon;
            return (
              <button
                key={option.value}
                type="button"
                className={`filter-chip${active ? ' is-active' : ''}`}
                aria-pressed={active}
                onClick={() => group.onToggle(option.value)}
              >
                {icon ? <img className="filter-chip__icon" src={icon} alt="" /> : null}
                <span className="filter-chip__label">{option.label}</span>
              </button>
            );
          })}
        </div>
        <div className={`filter-group__fade filter-group__fade--right${fades.right ? ' is-visible' : ''}`} aria-hidden="true" />
      </div>
    </div>
  );
}

export function FilterChipGroups({ filterGroups, onClearAll, showClearButton = false }: FilterChipGroupsProps) {
  return (
    <div className="scrollable-filters">
      {showClearButton && onClearAll ? (
        <div className="scrollable-filters__header">
          <button type="button" className="filter-clear-button" onClick={onClearAll}>
            Clear Filters
          </button>
        </div>
      ) : null}
      <div className="filter-groups-row">
        {filterGroups.map((group) => (
          <div className="filter-group-wrapper" key={group.label}>
            <FilterChipGroup group={group} />
          </div>
        ))}
      </div>
    </div>
  );
}
