// The camera step's list: the stored cameras, the film format chips (set
// at first to the family of the batch's film when some camera has it) and
// the size chips of a format, the search, and the cameras they leave in
// their usage sections.
import { useDeferredValue, useEffect, useMemo, useState, type Dispatch, type SetStateAction } from 'react';
import type { FilterGroup } from '../../components/FilterChipGroups';
import { useSearchedSections } from '../../components/presets/PresetSectionList';
import { loadCameraPresets } from '../../lib/commands';
import type { PresetListView } from '../../components/presets/PresetSidebar';
import { byName, cameraPresetKey, cameraSearchFields } from '../../lib/presets/search';
import type { CameraPreset, UsageStore } from '../../types/backend';
import { cameraFormatFamily, cleanCameraFormat, familyLabel, filmFormatFamily, sizeValueOf, sizeValuesOf } from './camera-formats';
import { info, json } from './camera-log';

const ALL = 'all';

/** A listed preset and the format it was stored with (older presets carry a frame size in it). */
export interface Listed {
  preset: CameraPreset;
  raw: string;
}

export function listedOf(preset: CameraPreset): Listed {
  return { preset: { ...preset, film_format: cleanCameraFormat(preset.film_format) }, raw: preset.film_format ?? '' };
}

export interface CameraListView extends PresetListView<CameraPreset> {
  /** The listed cameras with their formats cleaned. */
  presets: CameraPreset[];
  /** Changes the list without a reload (a camera the step saved). */
  setListed: Dispatch<SetStateAction<Listed[]>>;
}

/** @param selectedFilmFormat the batch's film format, which picks the first format chip */
export function useCameraList(selectedFilmFormat: string | null, usage: UsageStore): CameraListView {
  const [listed, setListed] = useState<Listed[]>([]);
  const [search, setSearch] = useState('');
  const [formatFilter, setFormatFilterState] = useState(ALL);
  const [sizeFilter, setSizeFilter] = useState(ALL);

  const setFormatFilter = (value: string) => {
    setFormatFilterState(value);
    setSizeFilter(ALL);
  };

  useEffect(() => {
    void (async () => {
      try {
        const raw = await loadCameraPresets();
        info(`Raw presets loaded: ${json(raw)}`);
        const cleaned = raw.map(listedOf);
        info(`Cleaned presets: ${json(cleaned.map((c) => c.preset))}`);
        setListed(cleaned);
      } catch (e) {
        console.error('Failed to load camera presets:', e);
      }
    })();
  }, []);

  const presets = useMemo(() => listed.map((l) => l.preset), [listed]);

  useEffect(() => {
    if (!selectedFilmFormat || listed.length === 0) return;
    const family = filmFormatFamily(selectedFilmFormat);
    if (listed.some((l) => cameraFormatFamily(l.preset.film_format) === family)) setFormatFilter(family);
  }, [selectedFilmFormat, listed.length]);

  const families = useMemo(
    () => [...new Set(presets.map((p) => p.film_format).filter((f): f is string => !!f).map(cameraFormatFamily))].sort(),
    [presets],
  );
  const sizeValues = useMemo(
    () => (formatFilter === ALL ? [] : sizeValuesOf(formatFilter, listed.map((l) => l.raw))),
    [formatFilter, listed],
  );

  const ordered = useMemo(
    () =>
      listed
        .filter(
          (l) =>
            (formatFilter === ALL || cameraFormatFamily(l.preset.film_format) === formatFilter) &&
            (sizeFilter === ALL || sizeValueOf(l.raw) === sizeFilter),
        )
        .map((l) => l.preset)
        .sort(byName),
    [listed, formatFilter, sizeFilter],
  );
  const listSearch = useDeferredValue(search);
  const sections = useSearchedSections(ordered, listSearch, cameraSearchFields, cameraPresetKey, usage, 'camera');

  const filterGroups: FilterGroup[] = [
    {
      label: 'Film Format',
      options: [{ value: ALL, label: 'All' }, ...families.map((f) => ({ value: f, label: familyLabel(f) }))],
      selectedValues: new Set([formatFilter]),
      onToggle: setFormatFilter,
    },
  ];
  if (formatFilter !== ALL && sizeValues.length > 0) {
    filterGroups.push({
      label: 'Size',
      options: [{ value: ALL, label: 'All' }, ...sizeValues.map((s) => ({ value: s, label: s }))],
      selectedValues: new Set([sizeFilter]),
      onToggle: setSizeFilter,
    });
  }

  return { presets, setListed, search, onSearchChange: setSearch, filterGroups, sections };
}
