// The usage view a preset list holds (pins, counts), and the record of the
// presets a finished batch used.
import { useCallback, useEffect, useRef, useState } from 'react';
import { getUsageStore, recordPresetUsage, setPresetPinned } from '../commands';
import type { PresetKind, UsageStore } from '../../types/backend';
import { cameraPresetKey, EMPTY_USAGE_STORE, filmPresetKey, lensPresetKey } from './search';

export {
  EMPTY_USAGE_STORE,
  FREQUENT_USAGE_LIMIT,
  MIN_USAGE_COUNT,
  RECENT_USAGE_LIMIT,
  buildPresetSections,
  presetUsageMarks,
} from './search';

export interface PresetUsageState {
  usage: UsageStore;
  togglePin: (kind: PresetKind, key: string) => Promise<void>;
  refresh: () => Promise<void>;
}

/**
 * One list's copy of the usage store: asked for once when the list first
 * shows, replaced by the store each pin change returns.
 */
export function usePresetUsageState(): PresetUsageState {
  const [usage, setUsage] = useState<UsageStore>(EMPTY_USAGE_STORE);
  const latest = useRef(usage);
  // A read that was sent before a pin change answered must not bring back
  // the store as it was before that change.
  const generation = useRef(0);

  const accept = useCallback((store: UsageStore) => {
    latest.current = store;
    setUsage(store);
  }, []);

  const refresh = useCallback(async () => {
    const asked = generation.current;
    try {
      const store = await getUsageStore();
      if (asked === generation.current) accept(store);
    } catch (error) {
      console.error('Failed to load usage store:', error);
    }
  }, [accept]);

  const togglePin = useCallback(
    async (kind: PresetKind, key: string) => {
      if (!key) return;
      const list = latest.current.pinned?.[kind];
      const pinned = !(Array.isArray(list) && list.includes(key));
      try {
        const store = await setPresetPinned(kind, key, pinned);
        generation.current += 1;
        accept(store);
      } catch (error) {
        console.error('Failed to update pin:', error);
      }
    },
    [accept],
  );

  useEffect(() => {
    void refresh();
  }, [refresh]);

  return { usage, togglePin, refresh };
}

type LensRecord = Record<string, unknown>;

function isRecord(value: unknown): value is LensRecord {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function lensEntriesOf(lensData: unknown): LensRecord[] {
  if (Array.isArray(lensData)) {
    return lensData.filter(isRecord).filter((e) => !(Array.isArray(e.photos) && e.photos.length === 0));
  }
  if (!isRecord(lensData)) return [];
  if (lensData.mode === 'single') return isRecord(lensData.singleLens) ? [lensData.singleLens] : [];
  if (lensData.mode === 'multiple' && isRecord(lensData.lensAssignments)) {
    const available = Array.isArray(lensData.availableLenses) ? lensData.availableLenses.filter(isRecord) : [];
    const out: LensRecord[] = [];
    for (const value of Object.values(lensData.lensAssignments)) {
      if (isRecord(value)) out.push(value);
      else if (typeof value === 'string') {
        const entry = available.find((l) => l.id === value);
        if (entry) out.push(entry);
      }
    }
    return out;
  }
  return [];
}

/** The usage record of a batch; null when it names no preset at all. */
export function batchUsageRecord(cameraData: unknown, filmData: unknown, lensData: unknown) {
  const cameraKey = isRecord(cameraData) ? cameraPresetKey(cameraData) : '';
  const filmKey = isRecord(filmData) ? filmPresetKey(filmData) : '';
  const lensKeys: string[] = [];
  for (const entry of lensEntriesOf(lensData)) {
    const key = lensPresetKey(entry);
    if (key && !lensKeys.includes(key)) lensKeys.push(key);
  }
  if (!cameraKey && !filmKey && lensKeys.length === 0) return null;
  return { camera_key: cameraKey || null, film_key: filmKey || null, lens_keys: lensKeys };
}

/**
 * Records the presets a batch used. Callers need not wait: the promise never
 * rejects, and a failure goes to the console only.
 */
export async function recordBatchUsage(cameraData: unknown, filmData: unknown, lensData: unknown): Promise<void> {
  const record = batchUsageRecord(cameraData, filmData, lensData);
  if (!record) return;
  try {
    await recordPresetUsage(record);
  } catch (error) {
    console.error('Failed to record preset usage:', error);
  }
}
