// The user's additions to the catalogue, kept in the custom configuration
// document ("custom_config.json", through the back end): the document read,
// with the built-in tables before what it adds, written, and changed by the
// operations on custom film types and film formats. Its frame sizes are
// frame-sizes.ts's.
import {
  loadCustomConfig as loadCustomConfigText,
  saveCustomConfig as saveCustomConfigText,
} from '../commands';
import {
  FILM_FORMATS,
  FILM_TYPES,
  FRAME_SIZES,
  isBuiltInFilmFormat,
  isBuiltInFilmType,
  type CatalogueOption,
  type FilmFormatOption,
} from './built-in-tables';

/** Format value to the frame sizes the user added for it. */
export type UserFrameSizes = Record<string, CatalogueOption[]>;

export interface FrameSizeConfig {
  defaults: Record<string, CatalogueOption[]>;
  userCustom: UserFrameSizes;
  lastModified: string;
}

/** "custom_config.json" as the page writes it (keys in this order). */
export interface CustomConfig {
  customFilmTypes: CatalogueOption[];
  customFilmFormats: FilmFormatOption[];
  customFrameSizeConfig: { userCustom: UserFrameSizes; lastModified: string };
  lastModified: string;
}

/** A stored document as read: written by sync, backups or older pages, so any key may be missing. */
export type StoredCustomConfig = Partial<{
  customFilmTypes: CatalogueOption[];
  customFilmFormats: FilmFormatOption[];
  customFrameSizeConfig: Partial<{ userCustom: UserFrameSizes; lastModified: string }>;
  lastModified: string;
}>;

export interface CurrentConfig {
  filmTypes: CatalogueOption[];
  filmFormats: FilmFormatOption[];
  frameSizeConfig: FrameSizeConfig;
  lastModified: string | undefined;
}

/** The time of a change, as the document records it. */
export function now(): string {
  return new Date().toISOString();
}

// ---- The stored document ----

export function emptyCustomConfig(): CustomConfig {
  const stamp = now();
  return {
    customFilmTypes: [],
    customFilmFormats: [],
    customFrameSizeConfig: { userCustom: {}, lastModified: stamp },
    lastModified: stamp,
  };
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/**
 * The stored document as parsed, or null when there is none or it can't be
 * read. Any JSON value but null is a document, also one that is no object
 * ("5", "[]"): such a document holds no configuration, and the readers below
 * say so instead of taking it for a missing one.
 */
export async function loadCustomConfig(): Promise<unknown> {
  try {
    const text = await loadCustomConfigText();
    if (!text) return null;
    return JSON.parse(text) as unknown;
  } catch (error) {
    console.error('Failed to load custom config:', error);
    return null;
  }
}

/** A stored document's keys; a document that is no object has none. */
export function storedKeys(doc: unknown): StoredCustomConfig {
  return isObject(doc) ? (doc as StoredCustomConfig) : {};
}

export async function saveCustomConfig(config: CustomConfig | StoredCustomConfig): Promise<void> {
  try {
    await saveCustomConfigText(JSON.stringify(config));
  } catch (error) {
    console.error('Failed to save custom config:', error);
    throw error;
  }
}

// Entries of a stored list that aren't objects with a text value can't be
// shown or chosen; they are left out rather than breaking every screen.
function catalogueEntries<T extends CatalogueOption>(list: unknown[]): T[] {
  return list.filter((e): e is T => isObject(e) && typeof e.value === 'string');
}

function builtInConfig(): CurrentConfig {
  const stamp = now();
  return {
    filmTypes: [...FILM_TYPES],
    filmFormats: [...FILM_FORMATS],
    frameSizeConfig: { defaults: FRAME_SIZES as FrameSizeConfig['defaults'], userCustom: {}, lastModified: stamp },
    lastModified: stamp,
  };
}

export async function getCurrentConfig(): Promise<CurrentConfig> {
  try {
    const doc = await loadCustomConfig();
    if (doc === null) return builtInConfig();
    const stored = storedKeys(doc);
    if (!Array.isArray(stored.customFilmTypes) || !Array.isArray(stored.customFilmFormats)) {
      throw new Error('custom configuration lacks its film type or film format list');
    }
    return {
      filmTypes: [...FILM_TYPES, ...catalogueEntries<CatalogueOption>(stored.customFilmTypes)],
      filmFormats: [...FILM_FORMATS, ...catalogueEntries<FilmFormatOption>(stored.customFilmFormats)],
      frameSizeConfig: storedFrameSizeConfig(stored),
      lastModified: stored.lastModified,
    };
  } catch (error) {
    console.error('getCurrentConfig: Error occurred:', error);
    return builtInConfig();
  }
}

// ---- The six change operations ----

type Refusal = string;

async function changeStored(
  whenMissing: Refusal | 'start-empty',
  change: (doc: StoredCustomConfig) => void,
): Promise<void> {
  const stored = await loadCustomConfig();
  if (stored === null && whenMissing !== 'start-empty') throw new Error(whenMissing);
  // A document that is no object has nothing to keep: the change starts from
  // the empty document in its place, as it does where none is stored.
  const doc: StoredCustomConfig = isObject(stored) ? (stored as StoredCustomConfig) : emptyCustomConfig();
  change(doc);
  doc.lastModified = now();
  await saveCustomConfig(doc);
}

type CustomListKey = 'customFilmTypes' | 'customFilmFormats';

interface CustomListTexts {
  exists: string;
  updateDefault: string;
  nothingToUpdate: string;
  notFound: string;
  removeDefault: string;
  nothingToRemove: string;
}

// Film types and film formats are changed the same way, each in its own list
// of the document and with its own refusals.
function customListOperations<T extends CatalogueOption>(
  key: CustomListKey,
  isBuiltIn: (value: string) => boolean,
  current: (config: CurrentConfig) => readonly CatalogueOption[],
  texts: CustomListTexts,
) {
  const listOf = (doc: StoredCustomConfig) => (doc[key] ?? []) as T[];
  const setList = (doc: StoredCustomConfig, list: T[]) => {
    (doc as Record<CustomListKey, unknown>)[key] = list;
  };
  return {
    async add(entry: T): Promise<void> {
      if (current(await getCurrentConfig()).some((e) => e.value === entry.value)) throw new Error(texts.exists);
      await changeStored('start-empty', (doc) => setList(doc, [...listOf(doc), entry]));
    },
    async update(value: string, entry: T): Promise<void> {
      if (isBuiltIn(value)) throw new Error(texts.updateDefault);
      await changeStored(texts.nothingToUpdate, (doc) => {
        const list = listOf(doc);
        const at = list.findIndex((e) => e.value === value);
        if (at < 0) throw new Error(texts.notFound);
        setList(doc, list.map((e, i) => (i === at ? entry : e)));
      });
    },
    async remove(value: string): Promise<void> {
      if (isBuiltIn(value)) throw new Error(texts.removeDefault);
      await changeStored(texts.nothingToRemove, (doc) => setList(doc, listOf(doc).filter((e) => e.value !== value)));
    },
  };
}

const filmTypeOperations = customListOperations<CatalogueOption>('customFilmTypes', isBuiltInFilmType, (c) => c.filmTypes, {
  exists: 'Film type already exists',
  updateDefault: 'Cannot update default film type',
  nothingToUpdate: 'No custom film types to update',
  notFound: 'Film type not found',
  removeDefault: 'Cannot remove default film type',
  nothingToRemove: 'No custom film types to remove',
});

const filmFormatOperations = customListOperations<FilmFormatOption>('customFilmFormats', isBuiltInFilmFormat, (c) => c.filmFormats, {
  exists: 'Film format already exists',
  updateDefault: 'Cannot update default film format',
  nothingToUpdate: 'No custom film formats to update',
  notFound: 'Film format not found',
  removeDefault: 'Cannot remove default film format',
  nothingToRemove: 'No custom film formats to remove',
});

export const addCustomFilmType = (type: CatalogueOption) => filmTypeOperations.add(type);
export const updateCustomFilmType = (value: string, type: CatalogueOption) => filmTypeOperations.update(value, type);
export const removeCustomFilmType = (value: string) => filmTypeOperations.remove(value);
export const addCustomFilmFormat = (format: FilmFormatOption) => filmFormatOperations.add(format);
export const updateCustomFilmFormat = (value: string, format: FilmFormatOption) => filmFormatOperations.update(value, format);
export const removeCustomFilmFormat = (value: string) => filmFormatOperations.remove(value);

export function resetCustomConfig(): Promise<void> {
  return saveCustomConfig(emptyCustomConfig());
}

// ---- The user's frame sizes, as the document holds them ----

/**
 * The user's frame sizes of a stored document: a format's entry counts only
 * when it is a list, and of it only the entries with a text value.
 */
function userFrameSizesOf(value: unknown): UserFrameSizes {
  const out: UserFrameSizes = {};
  if (!isObject(value)) return out;
  for (const [format, list] of Object.entries(value)) {
    if (Array.isArray(list)) out[format] = catalogueEntries<CatalogueOption>(list);
  }
  return out;
}

/** The frame sizes of a stored document: the built-in ones, and the user's it holds. */
export function storedFrameSizeConfig(doc: StoredCustomConfig): FrameSizeConfig {
  const frames = isObject(doc.customFrameSizeConfig) ? doc.customFrameSizeConfig : undefined;
  return {
    defaults: FRAME_SIZES as FrameSizeConfig['defaults'],
    userCustom: userFrameSizesOf(frames?.userCustom),
    lastModified: frames?.lastModified ?? now(),
  };
}
