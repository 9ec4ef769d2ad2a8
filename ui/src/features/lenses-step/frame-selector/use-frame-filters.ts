// The frame selector's two frame filters, show-assigned and show-unassigned,
// and the frames they let through. The two are never off together.
import { useCallback, useMemo, useState } from 'react';
import type { LensAssignments } from '../../../types/wizard';

export interface FrameFilters {
  showAssigned: boolean;
  showUnassigned: boolean;
}

const BOTH: FrameFilters = { showAssigned: true, showUnassigned: true };

/** Switching off the only filter that is still on switches both on. */
export function toggleFilter(f: FrameFilters, which: keyof FrameFilters): FrameFilters {
  const other: keyof FrameFilters = which === 'showAssigned' ? 'showUnassigned' : 'showAssigned';
  if (f[which] && !f[other]) return BOTH;
  return { ...f, [which]: !f[which] };
}

export function useFrameFilters(frameCount: number, assignments: LensAssignments) {
  const [filters, setFilters] = useState<FrameFilters>(BOTH);
  const { showAssigned, showUnassigned } = filters;
  const toggleAssigned = useCallback(() => setFilters((f) => toggleFilter(f, 'showAssigned')), []);
  const toggleUnassigned = useCallback(() => setFilters((f) => toggleFilter(f, 'showUnassigned')), []);
  const showAll = useCallback(() => setFilters(BOTH), []);

  // Which frames show. With both filters on that is every frame, whatever
  // the assignments: a click then leaves the list, and the rows, as they are.
  const everyFrame = useMemo(() => Array.from({ length: frameCount }, (_, i) => i), [frameCount]);
  const filtering = !(showAssigned && showUnassigned);
  const filtered = useMemo(() => {
    if (!filtering) return null;
    const out: number[] = [];
    for (let i = 0; i < frameCount; i += 1) {
      const has = String(i) in assignments;
      if ((has && showAssigned) || (!has && showUnassigned)) out.push(i);
    }
    return out;
  }, [filtering, frameCount, assignments, showAssigned, showUnassigned]);

  return { ...filters, toggleAssigned, toggleUnassigned, showAll, everyFrame, shown: filtered ?? everyFrame };
}

export type FrameFilterControl = ReturnType<typeof useFrameFilters>;
