// The batch's manifest arrives by the "manifest-path" event and, in case
// the event went out before anyone listened, by polling `load_manifest`
// without a path.
import { useCallback, useEffect } from 'react';
import { loadManifest } from '../lib/commands';
import { errorMessage } from '../lib/errors';
import type { Manifest } from '../types/backend';
import { clearFrameSelectorState } from './batch-storage';
import { consumeManifestPaths } from './manifest-path-listener';
import { hasPhotos, POLL_MAX_ATTEMPTS, rawAlertUp, SCREEN_MODES, type RootStore } from './root-state';

export const POLL_FIRST_DELAY_MS = 500;
export const POLL_RETRY_DELAY_MS = 1_000;
export const NO_MANIFEST_PATH = 'No manifest path provided';

export type LoadBatch = (path: string | null) => Promise<Manifest>;

/** Loads the manifest (the given path, or the back end's fallback) into the root's state. */
export function useLoadBatch({ latest, dispatch, mounted }: RootStore): LoadBatch {
  return useCallback(
    async (path) => {
      dispatch({ type: 'loadStarted' });
      try {
        const m = await loadManifest(path);
        const startsBatch = !rawAlertUp(latest.current) && !SCREEN_MODES.has(m.mode ?? '') && hasPhotos(m);
        dispatch({ type: 'manifestLoaded', manifest: m });
        // A new batch must never see the previous batch's frames.
        if (startsBatch && mounted.current) clearFrameSelectorState();
        return m;
      } catch (error) {
        dispatch({ type: 'loadFailed', text: errorMessage(error) || 'Unknown error' });
        throw error;
      }
    },
    [latest, dispatch, mounted],
  );
}

export function useManifestArrival(store: RootStore, loadBatch: LoadBatch): void {
  const { latest, dispatch, mounted } = store;
  useEffect(() => {
    // The listener stays for the page's life, so a later event still loads
    // (and restarts) the batch.
    const stopConsuming = consumeManifestPaths((path) => {
      if (!mounted.current) return;
      dispatch({ type: 'eventPath', path });
      loadBatch(path).catch((error) => console.error('Manifest load from event failed:', error));
    });

    let timer: ReturnType<typeof setTimeout> | undefined;
    let attempts = 0;
    const attempt = async () => {
      timer = undefined;
      if (latest.current.stopPolling || !mounted.current) return;
      attempts += 1;
      try {
        await loadBatch(null);
      } catch (error) {
        if (!mounted.current) return;
        if (errorMessage(error).includes(NO_MANIFEST_PATH)) {
          dispatch({ type: 'pollingStopped', giveUp: false });
          return;
        }
      }
      if (latest.current.stopPolling || !mounted.current) return;
      if (attempts >= POLL_MAX_ATTEMPTS) {
        dispatch({ type: 'pollingStopped', giveUp: true });
        return;
      }
      timer = setTimeout(attempt, POLL_RETRY_DELAY_MS);
    };
    timer = setTimeout(attempt, POLL_FIRST_DELAY_MS);

    return () => {
      stopConsuming();
      clearTimeout(timer);
    };
  }, [latest, dispatch, mounted, loadBatch]);
}
