// The page's model of the preset catalogue: the built-in film types, film
// formats and frame sizes, the user's additions kept in the custom
// configuration document, and the icon keys that presets carry.
import {
  loadCustomConfig as loadCustomConfigText,
  saveCustomConfig as saveCustomConfigText,
} from '../commands';
import { artwork, filmFormatIcons, lensIcons } from '../artwork';

export interface CatalogueOption {
  value: string;
  label: string;
}

export interface FilmFormatOption extends CatalogueOption {
  icon: string;
}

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

function same(value: string): CatalogueOption {
  return { value, label: value };
}

export const FILM_TYPES: readonly CatalogueOption[] = [
  same('Black & White (Standard)'),
  same('Chromogenic B&W (C-41)'),
  same('Orthochromatic B&W'),
  same('Infrared B&W'),
  same('Colour Negative (C-41)'),
  same('Colour Negative (ECN-2)'),
  same('Colour Reversal (Slide / E-6)'),
  same('Instant Film (Integral / Polaroid)'),
];

export const FILM_FORMATS: readonly FilmFormatOption[] = [
  { value: '35mm', label: '35mm', icon: 'films/35mm.svg' },
  { value: 'medium_format', label: 'Medium Format', icon: 'films/medium-format.svg' },
  { value: 'large_format', label: 'Large Format', icon: 'films/large-format.svg' },
  { value: 'instant', label: 'Instant', icon: 'films/instant.svg' },
  { value: 'aps', label: 'APS', icon: 'films/aps.svg' },
  { value: '110', label: '110 Film', icon: 'films/110.png' },
];

function sizes(...pairs: [string, string][]): CatalogueOption[] {
  return pairs.map(([value, label]) => ({ value, label }));
}

export const FRAME_SIZES: Readonly<Record<string, readonly CatalogueOption[]>> = {
  '35mm': sizes(['24x36', 'Full Frame'], ['18x24', 'Half Frame']),
  medium_format: sizes(
    ['6x6', '6×6'],
    ['6x7', '6×7'],
    ['6x9', '6×9'],
    ['6x4.5', '6×4.5'],
    ['6x8', '6×8'],
    ['6x12', '6×12'],
    ['6x17', '6×17'],
  ),
  large_format: sizes(['4x5', '4×5'], ['5x7', '5×7'], ['8x10', '8×10'], ['11x14', '11×14'], ['16x20', '16×20']),
  aps: sizes(['16x24', '16×24mm (H)'], ['16x30', '16×30mm (C)'], ['16x17', '16×17mm (P)']),
  instant: sizes(
    ['8.5x10.8', '8.5×10.8cm (Polaroid)'],
    ['7.3x9.5', '7.3×9.5cm (Instax Wide)'],
    ['6.2x9.9', '6.2×9.9cm (Instax Mini)'],
  ),
  '110': sizes(['13x17', '13×17mm']),
};

export const LENS_ICONS: readonly string[] = [
  'lens-ultrawide',
  'lens-wide',
  'compact-prime',
  'lens-prime',
  'lens-small',
  'lens-large',
  'super-telephoto',
  'tlr',
  'folding-camera-lens',
  'instant',
].map((name) => `lenses/${name}.svg`);

export const FILM_ICONS: readonly string[] = [
  '35mm.svg',
  'medium-format.svg',
  'large-format.svg',
  'instant.svg',
  'aps.svg',
  '110.png',
  'custom-film.svg',
].map((name) => `films/${name}`);

/** The generic film picture; a known key though not one of `FILM_ICONS`. */
export const GENERIC_FILM_ICON = 'films/film.svg';

function now(): string {
  return new Date().toISOString();
}

function isBuiltInFilmType(value: string): boolean {
  return FILM_TYPES.some((t) => t.value === value);
}

function isBuiltInFilmFormat(value: string): boolean {
  return FILM_FORMATS.some((f) => f.value === value);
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
function storedKeys(doc: unknown): StoredCustomConfig {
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
    const frames = isObject(stored.customFrameSizeConfig) ? stored.customFrameSizeConfig : undefined;
    return {
      filmTypes: [...FILM_TYPES, ...catalogueEntries<CatalogueOption>(stored.customFilmTypes)],
      filmFormats: [...FILM_FORMATS, ...catalogueEntries<FilmFormatOption>(stored.customFilmFormats)],
      frameSizeConfig: {
        defaults: FRAME_SIZES as FrameSizeConfig['defaults'],
        userCustom: userFrameSizesOf(frames?.userCustom),
        lastModified: frames?.lastModified ?? now(),
      },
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

// ---- Frame sizes ----

/** The page-wide frame-size configuration; null until first loaded. */
export let frameSizeCache: FrameSizeConfig | null = null;

/** Forgets the cache, as a page reload does. */
export function clearFrameSizeCache(): void {
  frameSizeCache = null;
}

function freshFrameSizeConfig(userCustom: UserFrameSizes, lastModified: string): FrameSizeConfig {
  return { defaults: FRAME_SIZES as FrameSizeConfig['defaults'], userCustom, lastModified };
}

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

export async function loadFrameSizeConfig(): Promise<FrameSizeConfig> {
  try {
    const frames = storedKeys(await loadCustomConfig()).customFrameSizeConfig;
    frameSizeCache = isObject(frames)
      ? freshFrameSizeConfig(userFrameSizesOf(frames.userCustom), frames.lastModified ?? now())
      : freshFrameSizeConfig({}, now());
  } catch (error) {
    console.error('Failed to load frame size config:', error);
    frameSizeCache = freshFrameSizeConfig({}, now());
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

export function frameSizesForFormat(format: string | null | undefined): CatalogueOption[] {
  return [...((format && Object.hasOwn(FRAME_SIZES, format) ? FRAME_SIZES[format] : undefined) ?? [])];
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

const LEGACY_PREFIXES: [RegExp, (size: string) => string][] = [
  // "medium_format_6_4_5" and "medium_format_6x4.5"; "medium_format_6_7" and "medium_format_6x7"; ...
  [/^medium_format_6(?:_4_5|x4\.5)$/, () => '6x4.5'],
  [/^medium_format_6[_x](6|7|9|8|12|17)$/, (n) => `6x${n}`],
  [/^large_format_(4[_x]5|5[_x]7|8[_x]10|11[_x]14|16[_x]20)$/, (s) => s.replace('_', 'x')],
  [/^35mm_(24x36|18x24)$/, (s) => s],
  [/^aps_(16x24|16x30|16x17)$/, (s) => s],
];

/** The frame size held in an older camera preset's combined format id; other texts unchanged. */
export function frameSizeFromLegacyFormat(id: string): string {
  for (const [pattern, toSize] of LEGACY_PREFIXES) {
    const m = pattern.exec(id);
    if (m) return toSize(m[1] ?? '');
  }
  return id;
}

// ---- Labels ----

export function filmTypeLabel(value: string | null | undefined, types: readonly CatalogueOption[] = FILM_TYPES): string {
  const v = value ?? '';
  const entry = types.find((t) => t.value === v);
  if (entry) return entry.label;
  if (isBuiltInFilmType(v)) return v;
  return v ? `Unknown type (${v})` : '';
}

export function isKnownFilmType(value: string | null | undefined, types: readonly CatalogueOption[] = FILM_TYPES): boolean {
  return !!value && types.some((t) => t.value === value);
}

// ---- Icons ----

const HASH_PART = /^[A-Za-z0-9_-]{6,}$/;

export function normalizeIconKey(value: string | null | undefined, folder: 'lenses' | 'films'): string | null {
  if (value == null) return null;
  const trimmed = value.trim();
  if (!trimmed) return null;
  if (trimmed.startsWith('lenses/') || trimmed.startsWith('films/')) return trimmed;
  const segment = trimmed.slice(trimmed.lastIndexOf('/') + 1);
  if (segment.indexOf('.', 1) < 0) return null;
  const dot = segment.lastIndexOf('.');
  let stem = segment.slice(0, dot);
  const ext = segment.slice(dot + 1);
  if (trimmed.includes('/assets/')) {
    // Built asset names carry a content hash after their last "-".
    const dash = stem.lastIndexOf('-');
    if (dash > 0 && HASH_PART.test(stem.slice(dash + 1))) stem = stem.slice(0, dash);
  }
  return `${folder}/${stem}.${ext}`;
}

// A focal length's leading decimal number: digits with an optional fraction
// ("50mm" reads 50). Unlike parseFloat it reads no exponent ("1e3" is 1) and
// no "Infinity".
const LEADING_DECIMAL = /^\s*[+-]?(?:\d+(?:\.\d*)?|\.\d+)/;

export function lensIconKeyForFocal(focal: string | number | null | undefined): string {
  const m = LEADING_DECIMAL.exec(String(focal ?? ''));
  if (!m) return 'lenses/lens-prime.svg';
  const n = Number(m[0]);
  if (n <= 20) return 'lenses/lens-ultrawide.svg';
  if (n <= 35) return 'lenses/lens-wide.svg';
  if (n <= 70) return 'lenses/lens-prime.svg';
  if (n <= 135) return 'lenses/lens-small.svg';
  if (n <= 300) return 'lenses/lens-large.svg';
  return 'lenses/super-telephoto.svg';
}

/** The image of a known icon key ("films/film.svg" included), or null. */
export function iconImageForKey(key: string | null | undefined): string | null {
  if (!key) return null;
  if (key.startsWith('lenses/') && LENS_ICONS.includes(key)) {
    return lensIcons[key.slice('lenses/'.length) as keyof typeof lensIcons];
  }
  if (key === GENERIC_FILM_ICON) return artwork.film;
  if (key === 'films/custom-film.svg') return artwork.customFilm;
  if (key.startsWith('films/') && FILM_ICONS.includes(key)) {
    return filmFormatIcons[key.slice('films/'.length) as keyof typeof filmFormatIcons];
  }
  return null;
}

/** The image of a lens icon key of `LENS_ICONS`, or null (the lens manager's picker). */
export function lensIconImageForKey(key: string | null | undefined): string | null {
  return key && LENS_ICONS.includes(key) ? iconImageForKey(key) : null;
}

export function lensIconImage(icon: string | null | undefined, focal: string | number | null | undefined): string {
  return (
    lensIconImageForKey(normalizeIconKey(icon, 'lenses')) ??
    iconImageForKey(lensIconKeyForFocal(focal)) ??
    lensIcons['lens-prime.svg']
  );
}

export function filmIconKey(format: string | null | undefined, formats: readonly FilmFormatOption[] = FILM_FORMATS): string {
  const f = (format ?? '').trim();
  const builtIn = FILM_FORMATS.find((e) => e.value === f);
  if (builtIn) return builtIn.icon;
  const entry = formats.find((e) => e.value === f);
  if (entry) {
    const key = normalizeIconKey(entry.icon, 'films');
    return key && FILM_ICONS.includes(key) && key !== GENERIC_FILM_ICON ? key : 'films/custom-film.svg';
  }
  return f ? 'films/custom-film.svg' : 'films/35mm.svg';
}

export function filmIconImage(
  icon: string | null | undefined,
  format: string | null | undefined,
  formats: readonly FilmFormatOption[] = FILM_FORMATS,
): string {
  const key = normalizeIconKey(icon, 'films');
  const own = key?.startsWith('films/') ? iconImageForKey(key) : null;
  return own ?? iconImageForKey(filmIconKey(format, formats)) ?? artwork.film;
}
