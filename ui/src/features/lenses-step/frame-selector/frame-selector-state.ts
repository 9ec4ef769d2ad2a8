// What the frame selector's lens work changes together: the assignments, the
// batch lens list and the active lens. Removing a lens or giving it another
// icon changes all three in one step.
import type { BatchLens, LensAssignments } from '../../../types/wizard';
import { lensKey, removeLens, replaceMatching } from '../assignments';

export interface FrameSelectorState {
  assignments: LensAssignments;
  lenses: BatchLens[];
  active: BatchLens | null;
}

export type FrameSelectorAction =
  /** The caller's data, which replaces the screen's own; the active lens stays. */
  | { type: 'received'; assignments: LensAssignments; lenses: BatchLens[] }
  /** A change of the assignments alone: a frame clicked, all cleared, the list followed, the stored copy taken over. */
  | { type: 'assigned'; assignments: LensAssignments }
  | { type: 'selected'; lens: BatchLens | null }
  | { type: 'lensAppended'; lens: BatchLens }
  | { type: 'lensRemoved'; lens: BatchLens }
  | { type: 'lensReplaced'; old: BatchLens; entry: BatchLens }
  | { type: 'lensIcon'; lens: BatchLens; icon: string };

export function initialFrameSelectorState(assignments: LensAssignments, lenses: BatchLens[]): FrameSelectorState {
  return { assignments, lenses, active: null };
}

/** The list with `old` replaced by `entry`, found by its key when it was replaced meanwhile (another icon). */
function replacedEntry(list: readonly BatchLens[], old: BatchLens, entry: BatchLens): BatchLens[] {
  let at = list.indexOf(old);
  if (at < 0) at = list.findIndex((x) => lensKey(x) === lensKey(old));
  if (at < 0) return [...list, entry];
  const next = [...list];
  next[at] = entry;
  return next;
}

export function frameSelectorReducer(state: FrameSelectorState, action: FrameSelectorAction): FrameSelectorState {
  switch (action.type) {
    case 'received':
      return { ...state, assignments: action.assignments, lenses: action.lenses };
    case 'assigned':
      return action.assignments === state.assignments ? state : { ...state, assignments: action.assignments };
    case 'selected':
      return action.lens === state.active ? state : { ...state, active: action.lens };
    case 'lensAppended':
      return { ...state, lenses: [...state.lenses, action.lens] };
    case 'lensRemoved': {
      const r = removeLens(state.lenses, state.assignments, action.lens);
      return { assignments: r.assignments, lenses: r.list, active: null };
    }
    case 'lensReplaced': {
      const { old, entry } = action;
      return {
        ...state,
        assignments: replaceMatching(state.assignments, old, () => ({ ...entry }), state.lenses),
        lenses: replacedEntry(state.lenses, old, entry),
      };
    }
    case 'lensIcon': {
      const { lens, icon } = action;
      const entry = { ...lens, icon };
      return {
        assignments: replaceMatching(state.assignments, lens, (held) => ({ ...held, icon }), state.lenses),
        lenses: state.lenses.map((x) => (x === lens ? entry : x)),
        active: state.active === lens ? entry : state.active,
      };
    }
  }
}
