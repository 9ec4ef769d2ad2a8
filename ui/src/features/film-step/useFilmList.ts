// The film step's list: the search, the format and film type chips (a chip
// for each value some preset has), and the presets they leave in their usage
// sections.
import { useEffect, useMemo, useState } from 'react';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { useSearchedSections } from '../../components/presets/PresetSectionList';
import { filmTypeLabel } from '../../lib/presets/built-in-tables';
import { filmIconImage } from '../../lib/presets/icon-keys';
import type { PresetListView } from '../../components/presets/PresetSidebar';
import { byName, filmPresetKey, filmSearchFields, prepareSearchSoon } from '../../lib/presets/search';
import type { FilmPreset, UsageStore } from '../../types/backend';
import { distinctSorted, info } from './film-data';
import type { FilmCatalogue } from './useFilmCatalogue';

const ALL = 'all';

export interface FilmListView extends PresetListView<FilmPreset> {
  /** What the list says when nothing passes the search and the chips. */
  noMatch: string;
}

export function useFilmList(
  { presets, filmTypes, formats }: FilmCatalogue,
  formatLabel: (value: string) => string,
  usage: UsageStore,
): FilmListView {
  const [search, setSearch] = useState('');
  const [formatFilter, setFormatFilter] = useState(ALL);
  const [typeFilter, setTypeFilter] = useState(ALL);

  useEffect(() => {
    info(`Available formats for filtering: ${formats.map((f) => f.value).join(', ')}`);
    info(`Available film types for filtering: ${filmTypes.map((t) => t.value).join(', ')}`);
    info(`Current filters - Format: ${formatFilter}, Film Type: ${typeFilter}, Search: "${search}"`);
  });

  // The first key press of a search finds the presets' texts ready.
  useEffect(() => prepareSearchSoon(presets, filmSearchFields), [presets]);

  const presetFormats = useMemo(() => distinctSorted(presets.map((p) => p.format)), [presets]);
  const presetTypes = useMemo(() => distinctSorted(presets.map((p) => p.film_stock_type)), [presets]);

  const ordered = useMemo(
    () =>
      presets
        .filter((p) => (formatFilter === ALL || p.format === formatFilter) && (typeFilter === ALL || p.film_stock_type === typeFilter))
        .sort(byName),
    [presets, formatFilter, typeFilter],
  );
  // The list draws only the cards near the view (PresetSectionList), so it follows
  // the key in the same frame as the field's text rather than a frame later.
  const listSearch = search;
  const sections = useSearchedSections(ordered, listSearch, filmSearchFields, filmPresetKey, usage, 'film');

  const chooseFormatFilter = (value: string) => {
    info(`Format filter changed to: ${value}`);
    setFormatFilter(value);
  };
  const chooseTypeFilter = (value: string) => {
    info(`Film type filter changed to: ${value}`);
    setTypeFilter(value);
  };
  const filterGroups: FilterGroup[] = [
    {
      label: 'Format',
      options: [
        ...(presetFormats.length > 1 ? [{ value: ALL, label: 'All' }] : []),
        ...presetFormats.map((f) => ({ value: f, label: formatLabel(f), icon: filmIconImage(null, f, formats) })),
      ],
      selectedValues: new Set([formatFilter]),
      onToggle: chooseFormatFilter,
    },
    {
      label: 'Film Type',
      options: [{ value: ALL, label: 'All Types' }, ...presetTypes.map((t) => ({ value: t, label: filmTypeLabel(t, filmTypes) }))],
      selectedValues: new Set([typeFilter]),
      onToggle: chooseTypeFilter,
    },
  ];

  const onSearchChange = (text: string) => {
    info(`Search query changed to: "${text}"`);
    setSearch(text);
  };

  const noMatch =
    listSearch || formatFilter !== ALL
      ? `No films found matching "${listSearch}"${formatFilter !== ALL ? ` with format "${formatFilter}"` : ''}`
      : 'No films saved yet';

  return { search, onSearchChange, filterGroups, sections, noMatch };
}
