// The lens manager's list rules: prime or zoom, the focal-length bands, the
// filter chips a list offers, and the search's debug line per lens.
import type { Dispatch, SetStateAction } from 'react';
import type { FilterGroup } from '../../components/FilterChipGroups';
import type { LensPreset } from '../../types/backend';
import { readWholeNumber } from './labels';

export type LensType = 'prime' | 'zoom';
type Band = 'wide' | 'standard' | 'telephoto';

const BANDS: { value: Band; label: string; test: (n: number) => boolean }[] = [
  { value: 'wide', label: 'Wide (< 35mm)', test: (n) => n < 35 },
  { value: 'standard', label: 'Standard (35-85mm)', test: (n) => n >= 35 && n <= 85 },
  { value: 'telephoto', label: 'Telephoto (> 85mm)', test: (n) => n > 85 },
];

export const isZoom = (p: Pick<LensPreset, 'focal_min' | 'focal_max'>) => !!p.focal_max && p.focal_max !== p.focal_min;

export interface LensFilters {
  type: 'all' | LensType;
  bands: Band[];
}

export const NO_FILTERS: LensFilters = { type: 'all', bands: [] };

export function passesFilters(p: LensPreset, { type, bands }: LensFilters): boolean {
  if (type === 'zoom' && !isZoom(p)) return false;
  if (type === 'prime' && isZoom(p)) return false;
  if (bands.length === 0) return true;
  const n = readWholeNumber(p.focal_min);
  return n !== null && BANDS.some((b) => bands.includes(b.value) && b.test(n));
}

/** The chips: a lens type or focal range only when some lens has it. */
export function lensFilterGroups(presets: LensPreset[], filters: LensFilters, setFilters: Dispatch<SetStateAction<LensFilters>>): FilterGroup[] {
  const typeOptions = [
    ...(presets.some((p) => !isZoom(p)) ? [{ value: 'prime', label: 'Prime' }] : []),
    ...(presets.some(isZoom) ? [{ value: 'zoom', label: 'Zoom' }] : []),
  ];
  const bandOptions = BANDS.filter((b) =>
    presets.some((p) => {
      const n = readWholeNumber(p.focal_min);
      return n !== null && b.test(n);
    }),
  ).map((b) => ({ value: b.value, label: b.label }));

  const filterGroups: FilterGroup[] = [];
  if (typeOptions.length > 0) {
    filterGroups.push({
      label: 'Lens Type',
      options: typeOptions,
      selectedValues: new Set(filters.type === 'all' ? [] : [filters.type]),
      onToggle: (v: string) => setFilters((cur) => ({ ...cur, type: cur.type === v ? 'all' : (v as LensType) })),
      multiSelect: false,
    });
  }
  if (bandOptions.length > 0) {
    filterGroups.push({
      label: 'Focal Length',
      options: bandOptions,
      selectedValues: new Set(filters.bands),
      onToggle: (v: string) =>
        setFilters((cur) => ({ ...cur, bands: cur.bands.includes(v as Band) ? cur.bands.filter((x) => x !== v) : [...cur.bands, v as Band] })),
      multiSelect: true,
    });
  }
  return filterGroups;
}

/** The search's debug line for a listed lens: a search for a band's name gives the lens's focal length against the band. */
export function bandLine(p: LensPreset, search: string): string {
  const focal = readWholeNumber(p.focal_min);
  // The search text as typed: " wide" is a text search, not the band.
  switch (search.toLowerCase()) {
    case 'wide':
      return `Preset "${p.name}" matches Wide filter (${focal}mm < 35mm)`;
    case 'standard':
      return `Preset "${p.name}" matches Standard filter (${focal}mm between 35-85mm)`;
    case 'telephoto':
      return `Preset "${p.name}" matches Telephoto filter (${focal}mm > 85mm)`;
    default:
      return `Preset "${p.name}" matches text filter "${search}"`;
  }
}
