// The frame selector's assignments with their stored copy, the batch lens
// list and the active lens. Frame clicks and the stored copy's reading run
// between renders and must see the values of now, so the state keeps one
// ref to its latest value, updated as each action is dispatched; every
// change the screen makes to the assignments is written to the stored copy
// in the same step, so the copy never lags.
import { useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { askDialog, emitFilmstripLensAssignments } from '../../../lib/commands';
import type { BatchLens, LensAssignments } from '../../../types/wizard';
import {
  assignedCount,
  assignmentsText,
  clearFrame,
  readStoredAssignments,
  syncWithList,
  toggleFrame,
  writeStoredAssignments,
} from '../assignments';
import { filmstripLog as log } from './filmstrip-log';
import {
  frameSelectorReducer,
  initialFrameSelectorState,
  type FrameSelectorAction,
  type FrameSelectorState,
} from './frame-selector-state';

const STORAGE_POLL_MS = 500;

/** What the left pane asks of the batch lens list. */
export interface LensListOps {
  select: (lens: BatchLens | null) => void;
  append: (lens: BatchLens) => void;
  remove: (lens: BatchLens) => void;
  replace: (old: BatchLens, entry: BatchLens) => void;
  setIcon: (lens: BatchLens, icon: string) => void;
}

export function useAssignments(lensAssignments: LensAssignments, availableLenses: BatchLens[]) {
  const [state, setState] = useState<FrameSelectorState>(() => initialFrameSelectorState(lensAssignments, availableLenses));
  const latest = useRef(state);

  /** Applies `action`; assignments it changes are stored, and with `emit` announced. */
  const apply = useCallback((action: FrameSelectorAction, { store = true, emit = false } = {}) => {
    const before = latest.current;
    const next = frameSelectorReducer(before, action);
    if (next === before) return;
    latest.current = next;
    if (store && next.assignments !== before.assignments) {
      writeStoredAssignments(next.assignments);
      if (emit) emitFilmstripLensAssignments(next.assignments).catch((error) => console.error('Failed to emit lens assignments:', error));
    }
    setState(next);
  }, []);

  // New data from the caller replaces the screen's own.
  const firstProps = useRef(true);
  useEffect(() => {
    if (firstProps.current) {
      firstProps.current = false;
      return;
    }
    log(`Received ${availableLenses.length} lenses and ${assignedCount(lensAssignments)} assignments from the step.`);
    apply({ type: 'received', assignments: lensAssignments, lenses: availableLenses }, { store: false });
  }, [lensAssignments, availableLenses, apply]);

  // The assignments follow the list.
  const { lenses } = state;
  useEffect(() => {
    const held = latest.current.assignments;
    const next = syncWithList(held, lenses);
    if (assignmentsText(next) !== assignmentsText(held)) apply({ type: 'assigned', assignments: next });
    log(`Synced assignments with lenses. Remaining assignments=${assignedCount(next)}.`);
  }, [lenses, apply]);

  // The stored copy wins when it differs (another view of this batch wrote it).
  useEffect(() => {
    const timer = setInterval(() => {
      const stored = readStoredAssignments();
      if (!stored) return;
      if (stored.text === assignmentsText(latest.current.assignments)) return;
      apply({ type: 'assigned', assignments: stored.value }, { store: false });
      log(`Recovered ${assignedCount(stored.value)} lens assignments from localStorage.`);
    }, STORAGE_POLL_MS);
    return () => clearInterval(timer);
  }, [apply]);

  // Lens clicks on frames.
  const clickFrame = useCallback((index: number) => {
    const { assignments, active } = latest.current;
    apply({ type: 'assigned', assignments: toggleFrame(assignments, index, active) }, { emit: true });
  }, [apply]);
  const doubleClickFrame = useCallback((index: number) => {
    apply({ type: 'assigned', assignments: clearFrame(latest.current.assignments, index) }, { emit: true });
  }, [apply]);

  const clearAll = useCallback(async () => {
    const n = assignedCount(latest.current.assignments);
    if (n === 0) return;
    let yes = false;
    try {
      yes = await askDialog(`Remove lens assignments from all ${n} frame${n > 1 ? 's' : ''}?`, {
        title: 'Clear All Assignments',
        kind: 'warning',
      });
    } catch (error) {
      console.error('Clear all question failed:', error);
    }
    if (yes) apply({ type: 'assigned', assignments: {} }, { emit: true });
  }, [apply]);

  // Stable, so the memoised left pane is drawn again only when the list or the active lens changes.
  const lensOps = useMemo<LensListOps>(() => ({
    select: (lens) => apply({ type: 'selected', lens }),
    append: (lens) => apply({ type: 'lensAppended', lens }),
    remove: (lens) => apply({ type: 'lensRemoved', lens }),
    replace: (old, entry) => apply({ type: 'lensReplaced', old, entry }),
    setIcon: (lens, icon) => apply({ type: 'lensIcon', lens, icon }),
  }), [apply]);

  /** What "← Back" and "Continue →" hand on. */
  const result = useCallback(() => ({ assignments: latest.current.assignments, availableLenses: latest.current.lenses }), []);

  return { ...state, clickFrame, doubleClickFrame, clearAll, lensOps, result };
}
