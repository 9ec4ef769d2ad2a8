// The frame sizes offered for each film format: the built-in ones and those
// the user added, which the custom configuration document keeps. The page
// holds them in one cache, loaded once and changed only by a save that
// worked.
import { frameSizesForFormat, type CatalogueOption } from './built-in-tables';
import {
  loadCustomConfig,
  now,
  saveCustomConfig,
  storedFrameSizeConfig,
  storedKeys,
  type CustomConfig,
  type FrameSizeConfig,
} from './custom-config';

/** The page-wide frame-size configuration; null until first loaded. */
export let frameSizeCache: FrameSizeConfig | null = null;

/** Forgets the cache, as a page reload does. */
export function clearFrameSizeCache(): void {
  frameSizeCache = null;
}

export async function loadFrameSizeConfig(): Promise<FrameSizeConfig> {
  try {
    frameSizeCache = storedFrameSizeConfig(storedKeys(await loadCustomConfig()));
  } catch (error) {
    console.error('Failed to load frame size config:', error);
    frameSizeCache = storedFrameSizeConfig({});
  }
  return frameSizeCache;
}

export async function saveFrameSizeConfig(config: FrameSizeConfig): Promise<void> {
  try {
    const stored = storedKeys(await loadCustomConfig());
    const doc: CustomConfig = {
      customFilmTypes: Array.isArray(stored.customFilmTypes) ? stored.customFilmTypes : [],
      customFilmFormats: Array.isArray(stored.customFilmFormats) ? stored.customFilmFormats : [],
      customFrameSizeConfig: { userCustom: config.userCustom, lastModified: config.lastModified },
      lastModified: now(),
    };
    await saveCustomConfig(doc);
    frameSizeCache = config;
  } catch (error) {
    console.error('Failed to save frame size config:', error);
    throw error;
  }
}

async function cache(): Promise<FrameSizeConfig> {
  return frameSizeCache ?? (await loadFrameSizeConfig());
}

/**
 * A copy of the cache to change: the cache takes the change only once it is
 * saved, so a failed save leaves no trace in what the page offers.
 */
async function draft(): Promise<FrameSizeConfig> {
  return structuredClone(await cache());
}

function userSizes(config: FrameSizeConfig, format: string): CatalogueOption[] | undefined {
  const list = Object.hasOwn(config.userCustom, format) ? config.userCustom[format] : undefined;
  return Array.isArray(list) ? list : undefined;
}

export async function getFrameSizeOptions(format: string): Promise<CatalogueOption[]> {
  const config = await cache();
  const builtIn = frameSizesForFormat(format);
  const added = (userSizes(config, format) ?? []).filter((o) => !builtIn.some((b) => b.value === o.value));
  return [...builtIn, ...added];
}

export async function addFrameSizeOption(format: string, option: CatalogueOption): Promise<void> {
  const config = await draft();
  if (frameSizesForFormat(format).some((o) => o.value === option.value)) {
    throw new Error('This frame size already exists in the default options');
  }
  const list = userSizes(config, format);
  if (list?.some((o) => o.value === option.value)) {
    throw new Error('This frame size already exists in your custom options');
  }
  if (list) list.push(option);
  else config.userCustom[format] = [option];
  config.lastModified = now();
  await saveFrameSizeConfig(config);
}

export async function removeFrameSizeOption(format: string, value: string): Promise<void> {
  const config = await draft();
  const list = userSizes(config, format);
  if (!list) return;
  const kept = list.filter((o) => o.value !== value);
  if (kept.length === 0) delete config.userCustom[format];
  else config.userCustom[format] = kept;
  config.lastModified = now();
  await saveFrameSizeConfig(config);
}

export async function updateFrameSizeOption(format: string, value: string, option: CatalogueOption): Promise<void> {
  const config = await draft();
  const list = userSizes(config, format);
  if (!list) return;
  const at = list.findIndex((o) => o.value === value);
  if (at < 0) throw new Error('Frame size option not found');
  list[at] = option;
  config.lastModified = now();
  await saveFrameSizeConfig(config);
}
