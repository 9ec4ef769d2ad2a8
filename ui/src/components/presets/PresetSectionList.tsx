// A step's list of preset cards in its usage sections, drawn a part at a
// time so that a list of thousands costs what the view shows.
import { Fragment, useEffect, useMemo, useRef, useState, type FocusEvent, type ReactNode } from 'react';
import { buildPresetSections, rankBySearch, type PresetSection, type SearchFields } from '../../lib/presets/search';
import type { PresetKind, UsageStore } from '../../types/backend';
import { PresetSectionHeader } from './PresetSectionHeader';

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

/**
 * A step's presets in their usage sections, the best matches of the search
 * first within each. `fields` and `keyOf` are functions of the module, not
 * of a render.
 */
export function useSearchedSections<T>(
  ordered: T[],
  search: string,
  fields: SearchFields<T>,
  keyOf: (item: T) => string,
  usage: UsageStore,
  kind: PresetKind,
): PresetSection<T>[] {
  return useMemo(
    () => buildPresetSections(rankBySearch(ordered, search, fields), keyOf, usage, kind),
    [ordered, search, fields, keyOf, usage, kind],
  );
}
