// Which lens each frame carries, and how that follows the batch lens list.
// Frames are keyed by their index in the batch, written in decimal.
import type { BatchLens, LensAssignments } from '../../types/wizard';
import { lensFocalMin, lensName } from './lens-text';

export const ASSIGNMENTS_STORAGE_KEY = 'filmstrip-lens-assignments';
export const AVAILABLE_LENSES_STORAGE_KEY = 'filmstrip-available-lenses';

export type FrameLenses = Record<string, BatchLens>;

/** The identity the list and the assignments share: the preset id when there is one, else the name. */
export function lensKey(lens: BatchLens): string {
  return typeof lens.id === 'string' && lens.id !== '' ? lens.id : lensName(lens);
}

/** A frame's lens for display: the assignment's own record, or the list entry an id names. */
export function resolveAssignment(value: BatchLens | string | undefined, list: readonly BatchLens[]): BatchLens | undefined {
  if (value === undefined || value === null) return undefined;
  if (typeof value === 'object') return value;
  return list.find((l) => l.id === value) ?? list.find((l) => lensName(l) === value);
}

/**
 * A click on a frame: with no active lens nothing changes; the active lens
 * on the frame comes off; any other lens is replaced by the active one.
 */
export function toggleFrame(assignments: LensAssignments, index: number, active: BatchLens | null): LensAssignments {
  if (!active) return assignments;
  const key = String(index);
  const next = { ...assignments };
  const current = resolveAssignment(next[key], []);
  if (current && lensName(current) === lensName(active)) {
    delete next[key];
  } else {
    next[key] = { ...active };
  }
  return next;
}

export function clearFrame(assignments: LensAssignments, index: number): LensAssignments {
  const key = String(index);
  if (!(key in assignments)) return assignments;
  const next = { ...assignments };
  delete next[key];
  return next;
}

/**
 * Keeps only the frames whose lens is still in the list, each holding the
 * list's entry. A frame's lens is found by its key; failing that, by its
 * name (and shortest focal length, where two entries share a name). The
 * ids differ while the same lenses are listed when the list came back from
 * the review ("lens-0", …) and the frames from the stored copy of the first
 * visit (the presets' file paths, or no id for a lens typed by hand).
 */
export function syncWithList(assignments: LensAssignments, list: readonly BatchLens[]): LensAssignments {
  const byKey = new Map<string, BatchLens>();
  const byName = new Map<string, BatchLens>();
  const byNameAndFocal = new Map<string, BatchLens>();
  for (const lens of list) {
    if (!byKey.has(lensKey(lens))) byKey.set(lensKey(lens), lens);
    const name = lensName(lens);
    if (!name) continue;
    if (!byName.has(name)) byName.set(name, lens);
    const withFocal = `${name}\u0000${lensFocalMin(lens)}`;
    if (!byNameAndFocal.has(withFocal)) byNameAndFocal.set(withFocal, lens);
  }
  const next: LensAssignments = {};
  for (const [frame, value] of Object.entries(assignments)) {
    let entry: BatchLens | undefined;
    if (typeof value === 'string') {
      entry = byKey.get(value) ?? byName.get(value);
    } else if (value) {
      const name = lensName(value);
      entry = byKey.get(lensKey(value)) ?? byNameAndFocal.get(`${name}\u0000${lensFocalMin(value)}`) ?? byName.get(name);
    }
    if (entry) next[frame] = { ...entry };
  }
  return next;
}

/** Takes a lens out of the list together with every frame that has a lens of that name. */
export function removeLens(
  list: readonly BatchLens[],
  assignments: LensAssignments,
  lens: BatchLens,
): { list: BatchLens[]; assignments: LensAssignments } {
  const name = lensName(lens);
  const nextList = list.filter((l) => l !== lens);
  const next: LensAssignments = {};
  for (const [frame, value] of Object.entries(assignments)) {
    const held = resolveAssignment(value, list);
    if (held && lensName(held) === name) continue;
    next[frame] = value;
  }
  return { list: nextList, assignments: next };
}

/** Every frame whose lens has `old`'s name and shortest focal length gets `update(lens)`. */
export function replaceMatching(
  assignments: LensAssignments,
  old: BatchLens,
  update: (lens: BatchLens) => BatchLens,
  list: readonly BatchLens[] = [],
): LensAssignments {
  const name = lensName(old);
  const focal = lensFocalMin(old);
  const next: LensAssignments = {};
  for (const [frame, value] of Object.entries(assignments)) {
    const held = resolveAssignment(value, list);
    next[frame] = held && lensName(held) === name && lensFocalMin(held) === focal ? update(held) : value;
  }
  return next;
}

export function assignedCount(assignments: LensAssignments): number {
  return Object.keys(assignments).length;
}

/** The stored copy, or null when it is missing or unreadable. */
export function readStoredAssignments(storage: Storage | null = safeStorage()): { text: string; value: LensAssignments } | null {
  if (!storage) return null;
  let text: string | null;
  try {
    text = storage.getItem(ASSIGNMENTS_STORAGE_KEY);
  } catch {
    return null;
  }
  if (text === null) return null;
  try {
    const value: unknown = JSON.parse(text);
    if (!value || typeof value !== 'object' || Array.isArray(value)) return null;
    for (const [k, v] of Object.entries(value)) {
      if (!/^\d+$/.test(k)) return null;
      if (typeof v !== 'string' && (typeof v !== 'object' || v === null || Array.isArray(v))) return null;
    }
    return { text, value: value as LensAssignments };
  } catch {
    return null;
  }
}

// Assignments are never changed in place, so each one's JSON text is made
// once: a roll of thousands of assigned frames is written on every click and
// compared with the stored copy twice a second.
const texts = new WeakMap<LensAssignments, string>();

/** The JSON text of `assignments`, as the stored copy holds it. */
export function assignmentsText(assignments: LensAssignments): string {
  let text = texts.get(assignments);
  if (text === undefined) {
    text = JSON.stringify(assignments);
    texts.set(assignments, text);
  }
  return text;
}

export function writeStoredAssignments(assignments: LensAssignments, storage: Storage | null = safeStorage()): void {
  try {
    storage?.setItem(ASSIGNMENTS_STORAGE_KEY, assignmentsText(assignments));
  } catch {
    // Storage refused (full or blocked): the screen's state still holds them.
  }
}

export function removeStoredLensItems(storage: Storage | null = safeStorage()): void {
  for (const key of [ASSIGNMENTS_STORAGE_KEY, AVAILABLE_LENSES_STORAGE_KEY]) {
    try {
      storage?.removeItem(key);
    } catch {
      // nothing to do
    }
  }
}

function safeStorage(): Storage | null {
  try {
    return typeof window === 'undefined' ? null : window.localStorage;
  } catch {
    return null;
  }
}
