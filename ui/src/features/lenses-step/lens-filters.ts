// The chip filters of the two lens lists: the lenses step's "My Lenses"
// sidebar and the frame selector's drawer. Both sort stored presets by type
// and focal band; their bands meet at 35 and 85 mm on different sides.
import type { FilterGroup } from '../../components/FilterChipGroups';
import type { LensPreset } from '../../types/backend';
import { leadingNumber } from './lens-text';

export type LensTypeChoice = 'prime' | 'zoom';
export type FocalBand = 'wide' | 'standard' | 'telephoto';

export function isZoomPreset(p: Pick<LensPreset, 'focal_min' | 'focal_max'>): boolean {
  return !!p.focal_max && p.focal_max !== p.focal_min;
}

export function presetType(p: Pick<LensPreset, 'focal_min' | 'focal_max'>): LensTypeChoice {
  return isZoomPreset(p) ? 'zoom' : 'prime';
}

/** Sidebar bands: below 35, 35 up to 85, above 85. */
export function sidebarBand(focalMin: string | null | undefined): FocalBand | null {
  const f = leadingNumber(focalMin);
  if (f === null) return null;
  if (f < 35) return 'wide';
  if (f <= 85) return 'standard';
  return 'telephoto';
}

/** Drawer bands: above 0 up to 35, above 35 up to 85, above 85. */
export function drawerBand(focalMin: string | null | undefined): FocalBand | null {
  const f = leadingNumber(focalMin);
  if (f === null || f <= 0) return null;
  if (f <= 35) return 'wide';
  if (f <= 85) return 'standard';
  return 'telephoto';
}

export interface LensFilterState {
  type: LensTypeChoice | null;
  bands: ReadonlySet<FocalBand>;
}

export const NO_LENS_FILTER: LensFilterState = { type: null, bands: new Set() };

/** Choosing the chosen type again clears it. */
export function toggleType(state: LensFilterState, type: LensTypeChoice): LensFilterState {
  return { ...state, type: state.type === type ? null : type };
}

export function toggleBand(state: LensFilterState, band: FocalBand): LensFilterState {
  const bands = new Set(state.bands);
  if (bands.has(band)) bands.delete(band);
  else bands.add(band);
  return { ...state, bands };
}

export const withoutType = (state: LensFilterState): LensFilterState => ({ ...state, type: null });
export const withoutBands = (state: LensFilterState): LensFilterState => ({ ...state, bands: new Set() });

type FilterUpdate = (update: (state: LensFilterState) => LensFilterState) => void;

/** The chips of the types `types`, one choice at a time. */
export function typeChips(label: string, types: readonly LensTypeChoice[], names: Record<LensTypeChoice, string>, state: LensFilterState, update: FilterUpdate): FilterGroup<LensTypeChoice> {
  return {
    label,
    options: types.map((t) => ({ value: t, label: names[t] })),
    selectedValues: new Set(state.type ? [state.type] : []),
    onToggle: (v) => update((f) => toggleType(f, v)),
  };
}

/** The chips of the focal bands `bands`, any number at once. */
export function bandChips(label: string, bands: readonly FocalBand[], names: Record<FocalBand, string>, state: LensFilterState, update: FilterUpdate): FilterGroup<FocalBand> {
  return {
    label,
    options: bands.map((b) => ({ value: b, label: names[b] })),
    selectedValues: state.bands,
    onToggle: (v) => update((f) => toggleBand(f, v)),
    multiSelect: true,
  };
}

export function hasLensFilter(state: LensFilterState): boolean {
  return state.type !== null || state.bands.size > 0;
}

export function passesLensFilter(
  p: Pick<LensPreset, 'focal_min' | 'focal_max'>,
  state: LensFilterState,
  bandOf: (focal: string | null | undefined) => FocalBand | null,
): boolean {
  if (state.type && presetType(p) !== state.type) return false;
  if (state.bands.size > 0) {
    const band = bandOf(p.focal_min);
    if (!band || !state.bands.has(band)) return false;
  }
  return true;
}

/** The types and bands the presets show, in the order they first appear. */
export function seenTypesAndBands(
  presets: readonly Pick<LensPreset, 'focal_min' | 'focal_max'>[],
  bandOf: (focal: string | null | undefined) => FocalBand | null,
): { types: LensTypeChoice[]; bands: FocalBand[] } {
  const types: LensTypeChoice[] = [];
  const bands: FocalBand[] = [];
  for (const p of presets) {
    const t = presetType(p);
    if (!types.includes(t)) types.push(t);
    const b = bandOf(p.focal_min);
    if (b && !bands.includes(b)) bands.push(b);
  }
  return { types, bands };
}
