// The configuration the settings screen shows and edits: the film types and
// formats, and the frame sizes. The screen waits for it before it draws.
import { useCallback, useEffect, useState } from 'react';
import { getCurrentConfig, type CurrentConfig, type FrameSizeConfig } from '../../lib/presets/custom-config';
import { loadFrameSizeConfig } from '../../lib/presets/frame-sizes';

export interface SettingsConfig {
  loading: boolean;
  config: CurrentConfig | null;
  frameConfig: FrameSizeConfig | null;
  /** Loads the configuration again after a change that was saved. */
  reload: () => Promise<void>;
}

export function useSettingsConfig(): SettingsConfig {
  const [loading, setLoading] = useState(true);
  const [config, setConfig] = useState<CurrentConfig | null>(null);
  const [frameConfig, setFrameConfig] = useState<FrameSizeConfig | null>(null);

  const reload = useCallback(async () => {
    const current = await getCurrentConfig();
    const frames = await loadFrameSizeConfig();
    setConfig(current);
    // A copy: the lists show the configuration as it was loaded, apart from
    // the page-wide cache that later changes replace.
    setFrameConfig(structuredClone(frames));
    setLoading(false);
  }, []);

  useEffect(() => {
    void reload();
  }, [reload]);

  return { loading, config, frameConfig, reload };
}
