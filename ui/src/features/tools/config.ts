// The managers' view of the current configuration: the film formats and
// stock types they offer, reloaded when the window comes back into view, and
// the frame sizes of a camera type.
import { useEffect, useState } from 'react';
import { logError, logInfo } from '../../lib/log';
import type { CatalogueOption, FilmFormatOption } from '../../lib/presets/built-in-tables';
import { getCurrentConfig } from '../../lib/presets/custom-config';
import { getFrameSizeOptions } from '../../lib/presets/frame-sizes';

export type Option = CatalogueOption;
export type FormatOption = FilmFormatOption;

function useConfigList<T extends Option>(
  component: string,
  enabled: boolean,
  pick: (config: Awaited<ReturnType<typeof getCurrentConfig>>) => T[],
  logLine: (n: number, labels: string) => string,
  reloadOnVisible: boolean,
): T[] {
  const [items, setItems] = useState<T[]>([]);
  useEffect(() => {
    if (!enabled) return;
    let live = true;
    const load = async () => {
      const config = await getCurrentConfig();
      if (!live) return;
      const list = pick(config);
      setItems(list);
      void logInfo(component, logLine(list.length, JSON.stringify(list.map((x) => x.label))));
    };
    void load();
    const onVisible = () => {
      if (document.visibilityState === 'visible') void load();
    };
    if (reloadOnVisible) document.addEventListener('visibilitychange', onVisible);
    return () => {
      live = false;
      document.removeEventListener('visibilitychange', onVisible);
    };
    // pick and logLine are fixed per caller.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [component, enabled, reloadOnVisible]);
  return items;
}

export function useFilmFormats(component: string, enabled: boolean): FormatOption[] {
  return useConfigList<FormatOption>(
    component,
    enabled,
    (c) => c.filmFormats as FormatOption[],
    (n, labels) => `Loaded ${n} film formats: ${labels}`,
    true,
  );
}

export function useFilmTypes(component: string, enabled: boolean): Option[] {
  return useConfigList<Option>(
    component,
    enabled,
    (c) => c.filmTypes as Option[],
    (n, labels) => `Loaded ${n} film types: ${labels}`,
    false,
  );
}

/** The frame sizes offered for a camera type: none before a type is chosen or when they cannot be read. */
export function useFrameSizeOptions(component: string, type: string): Option[] {
  const [options, setOptions] = useState<Option[]>([]);
  useEffect(() => {
    let live = true;
    if (type === '') {
      setOptions([]);
      return;
    }
    getFrameSizeOptions(type)
      .then((opts: Option[]) => {
        if (!live) return;
        setOptions(opts);
        void logInfo(component, `Loaded ${opts.length} frame size options for ${type}: ${JSON.stringify(opts.map((o) => o.value))}`);
      })
      .catch((error: unknown) => {
        if (!live) return;
        setOptions([]);
        void logError(component, `Failed to load frame size options: ${String(error)}`);
      });
    return () => {
      live = false;
    };
  }, [component, type]);
  return options;
}
