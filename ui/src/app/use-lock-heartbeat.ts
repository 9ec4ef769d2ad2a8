// The lock file tells the plug-in that this window still works on the
// batch: rewritten every few seconds until the lock is released.
import { useCallback, useEffect } from 'react';
import { removeLockFile, updateLockFile } from '../lib/commands';
import type { RootStore } from './root-state';

export const LOCK_HEARTBEAT_MS = 5_000;

/** Runs the heartbeat; returns the lock-release action. */
export function useLockHeartbeat({ state, latest, dispatch }: RootStore): () => Promise<void> {
  const lockFile = state.manifest?.lockFile ?? null;
  const released = state.lockReleased;

  useEffect(() => {
    if (!lockFile) return;
    if (released) {
      removeLockFile(lockFile).catch((error) => console.error('Failed to remove helper lock file:', error));
      return;
    }
    const beat = () => {
      // A beat must never rewrite a lock that is being released.
      if (latest.current.lockReleased) return;
      updateLockFile(lockFile).catch((error) => console.error('Failed to update helper lock file:', error));
    };
    beat();
    const timer = setInterval(beat, LOCK_HEARTBEAT_MS);
    return () => {
      clearInterval(timer);
      removeLockFile(lockFile).catch((error) => console.error('Failed to clean up helper lock file:', error));
    };
  }, [lockFile, released, latest]);

  return useCallback(async () => {
    if (latest.current.lockReleased) return;
    const path = latest.current.manifest?.lockFile;
    // Marked first, so that no beat and no second release gets in while
    // the removal is on its way.
    dispatch({ type: 'lockReleased' });
    if (!path) return;
    try {
      await removeLockFile(path);
    } catch (error) {
      console.error('Failed to remove helper lock file:', error);
    }
  }, [latest, dispatch]);
}
