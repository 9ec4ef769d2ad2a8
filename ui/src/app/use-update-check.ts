// The update check at start: its result feeds the update notice, and an
// offered release is noted in the debug log.
import { useCallback, useEffect } from 'react';
import { checkForUpdates, skipUpdateVersion } from '../lib/commands';
import { logInfo } from '../lib/log';
import type { RootStore } from './root-state';

export interface UpdateActions {
  onDismiss: () => void;
  onSkip: (version: string) => void;
}

export function useStartupUpdateCheck({ dispatch, mounted }: RootStore): UpdateActions {
  useEffect(() => {
    checkForUpdates(false)
      .then((result) => {
        if (!mounted.current) return;
        dispatch({ type: 'updateChecked', result });
        if (result?.update_available && result.latest) {
          void logInfo('Updates', `Version ${result.latest.version} is available (current ${result.current_version})`);
        }
      })
      .catch((error) => console.warn('Update check failed:', error));
  }, [dispatch, mounted]);

  const onDismiss = useCallback(() => dispatch({ type: 'updateDismissed' }), [dispatch]);
  const onSkip = useCallback(
    (version: string) => {
      skipUpdateVersion(version)
        .catch((error) => console.error('Failed to skip update version:', error))
        .finally(() => dispatch({ type: 'updateDismissed' }));
    },
    [dispatch],
  );
  return { onDismiss, onSkip };
}
