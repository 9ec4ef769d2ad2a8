// A preset list (a step's, a manager's) in its usage sections, of which only
// the rows near the view are drawn, so that a list of thousands costs what
// the view shows.
import { Fragment, useMemo, useRef, type ReactNode } from 'react';
import { buildPresetSections, rankBySearch, type PresetSection, type SearchFields } from '../../lib/presets/search';
import type { PresetKind, UsageStore } from '../../types/backend';
import { drawPieces, useGridWindow } from '../use-grid-window';
import { PresetSectionHeader } from './PresetSectionHeader';

export interface PresetSectionListProps<T> {
  gridId?: string;
  /** The grid's `data-kind`, which the stylesheet reads (the managers' cards). */
  kind?: string;
  sections: PresetSection<T>[];
  itemKey: (item: T) => string;
  /** One element per item: the list measures the rows it draws by their elements. */
  renderItem: (item: T) => ReactNode;
  compact?: boolean;
  /** The item (by `itemKey`) whose card is drawn wherever the list is scrolled: the selected one. */
  keepKey?: string | null;
}

/** A list of at most this many entries (cards and section headers) is drawn whole. */
export const WHOLE_UP_TO = 40;
/** Row heights counted before a row of the kind is drawn: a card's (an icon and its padding), a header's. */
const ESTIMATE = { row: 100, fullRow: 24 };

type Entry<T> = { header: PresetSection<T>; label: string } | { item: T };

/**
 * Each section's header (when it has a label), then its cards, as one flat
 * list keyed by preset: a card that moves to another section keeps its
 * element, and the focus.
 *
 * Of a long list only the rows in view, a margin, the rows around the card
 * the keyboard is on and the selected card's row are drawn; the rest stands
 * as empty blocks of its height (components/use-grid-window.ts). The scroll
 * position stays where it is when the list changes, as it would with every
 * card there.
 */
export function PresetSectionList<T>({ gridId, kind, sections, itemKey, renderItem, compact, keepKey = null }: PresetSectionListProps<T>) {
  // Each card's key is made once per record, not on every key press of a
  // search for every match: the window looks its measured height up by it.
  const cardKeys = useRef(new WeakMap<object, string>());
  const { entries, keys, fullRow } = useMemo(() => {
    const cardKey = (item: T) => {
      if (typeof item !== 'object' || item === null) return `item-${itemKey(item)}`;
      let key = cardKeys.current.get(item);
      if (key === undefined) cardKeys.current.set(item, (key = `item-${itemKey(item)}`));
      return key;
    };
    const list: Entry<T>[] = [];
    const keys: string[] = [];
    const fullRow: boolean[] = [];
    for (const section of sections) {
      if (section.label) {
        list.push({ header: section, label: section.label });
        keys.push(`header-${section.id}`);
        fullRow.push(true);
      }
      for (const item of section.items) {
        list.push({ item });
        keys.push(cardKey(item));
        fullRow.push(false);
      }
    }
    return { entries: list, keys, fullRow };
    // itemKey is a function of the module or of the caller's first render.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [sections]);
  const win = useGridWindow({ keys, fullRow, estimate: ESTIMATE, wholeUpTo: WHOLE_UP_TO, keepKey: keepKey === null ? null : `item-${keepKey}` });

  const elements = drawPieces(
    win.pieces,
    (i) => {
      const e = entries[i];
      return 'header' in e ? (
        <PresetSectionHeader key={keys[i]} label={e.label} tone={e.header.tone} compact={compact} />
      ) : (
        <Fragment key={keys[i]}>{renderItem(e.item)}</Fragment>
      );
    },
    (key, height) => <div key={key} className="preset-cards-block" aria-hidden="true" style={{ height }} />,
  );

  return (
    <div id={gridId} ref={win.gridRef} className="preset-cards-grid" data-kind={kind} onFocus={win.onFocus} onBlur={win.onBlur}>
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
