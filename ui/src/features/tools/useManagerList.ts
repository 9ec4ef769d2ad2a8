// The list side every preset manager shares: loading, search and sort,
// selection with its outside-press rule, and the debug lines written once
// per change of the shown list.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { logInfo } from '../../lib/log';
import { buildPresetSections, searchScoreFor, type PresetSection, type SearchFields } from '../../lib/presets/search';
import type { PresetKind, UsageStore } from '../../types/backend';

export type SortOption = 'name-asc' | 'name-desc' | 'date-newest' | 'date-oldest';

export const SORT_OPTIONS: { value: SortOption; label: string }[] = [
  { value: 'name-asc', label: 'Name (A-Z)' },
  { value: 'name-desc', label: 'Name (Z-A)' },
  { value: 'date-newest', label: 'Newest First' },
  { value: 'date-oldest', label: 'Oldest First' },
];

export interface ListedPreset {
  id: string;
  name: string;
  created?: string | null;
}

function createdTime(p: ListedPreset): number {
  const t = p.created ? Date.parse(p.created) : Number.NaN;
  return Number.isNaN(t) ? 0 : t;
}

export function compareBySort<T extends ListedPreset>(sort: SortOption): (a: T, b: T) => number {
  switch (sort) {
    case 'name-asc':
      return (a, b) => (a.name ?? '').localeCompare(b.name ?? '');
    case 'name-desc':
      return (a, b) => (b.name ?? '').localeCompare(a.name ?? '');
    case 'date-newest':
      return (a, b) => createdTime(b) - createdTime(a);
    case 'date-oldest':
      return (a, b) => createdTime(a) - createdTime(b);
  }
}

/**
 * Filters, searches and sorts: with a search text by score, highest first,
 * ties by the sort option; otherwise by the sort option alone. Sorting is
 * stable, so equal keys keep the loaded order.
 */
export function shownPresets<T extends ListedPreset>(
  presets: T[],
  passes: (p: T) => boolean,
  search: string,
  score: (p: T, query: string) => number,
  sort: SortOption,
): T[] {
  const bySort = compareBySort<T>(sort);
  const filtered = presets.filter(passes);
  const query = search.trim();
  if (query === '') return [...filtered].sort(bySort);
  const scored = filtered.map((p) => ({ p, s: score(p, search) })).filter((x) => x.s > 0);
  scored.sort((a, b) => b.s - a.s || bySort(a.p, b.p));
  return scored.map((x) => x.p);
}

export interface ManagerList<T extends ListedPreset> {
  presets: T[];
  /** Changes the shown list without a reload (an icon picked on a card). */
  setPresets: (update: (list: T[]) => T[]) => void;
  loading: boolean;
  reload: () => Promise<void>;
  search: string;
  setSearch: (s: string) => void;
  sort: SortOption;
  setSort: (s: SortOption) => void;
  selectedId: string | null;
  setSelectedId: (id: string | null) => void;
  toggleSelected: (id: string) => void;
  selected: T | undefined;
}

/**
 * @param load the kind's load command; its failure leaves the list as it was
 * @param onLoaded called with a freshly loaded list (for the load log lines)
 * @param onLoadFailed called with the rejection text
 */
export function useManagerList<T extends ListedPreset>(
  load: () => Promise<T[]>,
  onLoaded?: (list: T[]) => void,
  onLoadFailed?: (error: unknown) => void,
): ManagerList<T> {
  const [presets, setPresets] = useState<T[]>([]);
  const [loading, setLoading] = useState(true);
  const [search, setSearch] = useState('');
  const [sort, setSort] = useState<SortOption>('name-asc');
  const [selectedId, setSelectedId] = useState<string | null>(null);
  const callbacks = useRef({ load, onLoaded, onLoadFailed });
  callbacks.current = { load, onLoaded, onLoadFailed };

  const reload = useCallback(async () => {
    try {
      const list = await callbacks.current.load();
      setPresets(list);
      callbacks.current.onLoaded?.(list);
    } catch (error) {
      callbacks.current.onLoadFailed?.(error);
    } finally {
      setLoading(false);
    }
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  // A press outside every card and every dialog drops the selection.
  useEffect(() => {
    if (selectedId === null) return;
    const onDown = (e: MouseEvent) => {
      const target = e.target as Element | null;
      if (!target || typeof target.closest !== 'function') return;
      if (target.closest('[data-preset-card]') || target.closest('.modal-overlay') || target.closest('.preset-name-input')) {
        return;
      }
      setSelectedId(null);
    };
    document.addEventListener('mousedown', onDown);
    return () => document.removeEventListener('mousedown', onDown);
  }, [selectedId]);

  const toggleSelected = useCallback((id: string) => {
    setSelectedId((cur) => (cur === id ? null : id));
  }, []);

  const selected = useMemo(() => presets.find((p) => p.id === selectedId), [presets, selectedId]);

  return {
    presets,
    setPresets,
    loading,
    reload,
    search,
    setSearch,
    sort,
    setSort,
    selectedId,
    setSelectedId,
    toggleSelected,
    selected,
  };
}

export interface ShownList<T extends ListedPreset> {
  /** The presets that pass the filters and the search, in the order shown. */
  shown: T[];
  sections: PresetSection<T>[];
}

/**
 * The shown list of a manager: its presets through the kind's filters, the
 * search and the sort, in the pinned, frequent and recent sections, with the
 * search's debug lines written once per change.
 *
 * @param filters the manager's filter choices, one value that changes when any of them does
 * @param passes whether a preset passes those choices; `passes`, `fields` and
 *   `keyOf` are functions of the module, not of a render
 */
export function useShownList<T extends ListedPreset, F>(
  component: string,
  list: ManagerList<T>,
  filters: F,
  passes: (preset: T, filters: F) => boolean,
  fields: SearchFields<T>,
  keyOf: (preset: T) => string,
  usage: UsageStore,
  kind: PresetKind,
  log: { perPreset: (p: T, search: string) => string | null; afterFirst?: () => string | null },
): ShownList<T> {
  const shown = useMemo(
    () => shownPresets(list.presets, (p) => passes(p, filters), list.search, (p, q) => searchScoreFor(p, q, fields), list.sort),
    [list.presets, filters, passes, list.search, fields, list.sort],
  );
  const sections = useMemo(() => buildPresetSections(shown, keyOf, usage, kind, {}), [shown, keyOf, usage, kind]);
  useFilterLog(component, shown, list.presets.length, list.search, log.perPreset, log.afterFirst, !list.loading);
  return { shown, sections };
}

// The search's debug lines can run to one per listed preset. They are
// written in order but after the frame that shows the list, a slice at a
// time, so a key press is painted before its log lines are sent.
const pending: { component: string; line: string }[] = [];
let flushing = false;
const LOG_SLICE = 100;

function flushSlice() {
  for (const { component, line } of pending.splice(0, LOG_SLICE)) void logInfo(component, line);
  if (pending.length > 0) setTimeout(flushSlice, 0);
  else flushing = false;
}

export function logAfterPaint(component: string, lines: string[]) {
  for (const line of lines) pending.push({ component, line });
  if (flushing || pending.length === 0) return;
  flushing = true;
  const later = () => setTimeout(flushSlice, 0);
  if (typeof requestAnimationFrame === 'function') requestAnimationFrame(later);
  else later();
}

/**
 * Writes the search's debug lines when the shown list or the search text
 * changes (rather than on every drawing of the view; the texts are the same).
 */
export function useFilterLog<T extends ListedPreset>(
  component: string,
  shown: T[],
  total: number,
  search: string,
  perPreset: (p: T, search: string) => string | null,
  afterFirst?: () => string | null,
  ready = true,
) {
  const signature = `${search}\u0000${total}\u0000${shown.map((p) => p.id).join('\u0001')}`;
  const latest = useRef({ shown, perPreset, afterFirst });
  latest.current = { shown, perPreset, afterFirst };
  useEffect(() => {
    if (!ready) return;
    const { shown: list, perPreset: line, afterFirst: extra } = latest.current;
    if (search.trim() === '') {
      logAfterPaint(component, [`No search query - showing all ${total} presets`]);
      return;
    }
    const lines = [`Filter result: ${list.length} of ${total} presets match "${search}"`];
    const second = extra?.();
    if (second) lines.push(second);
    for (const p of list) {
      const text = line(p, search);
      if (text) lines.push(text);
    }
    logAfterPaint(component, lines);
    // The signature stands for the shown list, the total and the search.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [component, signature, ready]);
}
