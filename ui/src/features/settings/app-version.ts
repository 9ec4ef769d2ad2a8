// The version of the app, which three sections of the settings screen name.
import { useEffect, useState } from 'react';
import { getAppVersion } from '../../lib/commands';

/** The installed version; null until it is read, and when it cannot be. */
export function useAppVersion(): string | null {
  const [version, setVersion] = useState<string | null>(null);
  useEffect(() => {
    getAppVersion()
      .then(setVersion)
      .catch((error) => console.error('Failed to read app version:', error));
  }, []);
  return version;
}
