// The "My Lenses" drawer's state: open or not, widened or not, its search
// and chips, and the stored presets it offers (those not in the batch list
// yet, in sections by use). Search and chips stay while the drawer is shut.
import { useMemo, useState } from 'react';
import type { PresetUsageState } from '../../../lib/presets/usage';
import type { LensPreset } from '../../../types/backend';
import type { BatchLens, CameraData } from '../../../types/wizard';
import { drawerBand, NO_LENS_FILTER, seenTypesAndBands, type LensFilterState } from '../lens-filters';
import { lensPresetSections, presetInBatch } from '../lens-presets';

export function useLensDrawer(presets: readonly LensPreset[], lenses: readonly BatchLens[], usage: PresetUsageState, camera: CameraData | null) {
  const [open, setOpen] = useState(false);
  const [wide, setWide] = useState(false);
  const [search, setSearch] = useState('');
  const [filter, setFilter] = useState<LensFilterState>(NO_LENS_FILTER);
  const [hoverId, setHoverId] = useState<string | null>(null);

  const offered = useMemo(() => presets.filter((p) => !presetInBatch(p, lenses)), [presets, lenses]);
  const seen = useMemo(() => seenTypesAndBands(presets, drawerBand), [presets]);
  const sections = useMemo(
    () => lensPresetSections(offered, { search, filter, bandOf: drawerBand, usage: usage.usage, camera, sortByName: false }),
    [offered, search, filter, usage.usage, camera],
  );

  return {
    open,
    setOpen,
    wide,
    toggleWide: () => setWide((w) => !w),
    search,
    setSearch,
    filter,
    setFilter,
    hoverId,
    setHoverId,
    seen,
    sections,
    empty: sections.every((s) => s.items.length === 0),
  };
}

export type LensDrawerState = ReturnType<typeof useLensDrawer>;
